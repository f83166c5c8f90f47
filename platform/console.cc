// The console of the platform model. The EFIAPI members at the top only
// unpack their arguments; the typed members below hold the behaviour.
#include "platform/console.h"

#include "platform/platform.h"
#include "formats/text_encoding.h"

namespace platform {
namespace {

// Kept as a CHAR16 constant; OutputString narrows it to char to compare it with converted text.
constexpr CHAR16 kCarriageReturn = 0x000D;

// ---- EFIAPI members ----

EFI_STATUS EFIAPI ResetEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN) {
  // The unnamed BOOLEAN argument has no effect on this console, so it is not passed on.
  return GuardedService([&](Platform &p) { return p.Console().Reset(self); });
}

EFI_STATUS EFIAPI OutputStringEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, CHAR16 *text) {
  return GuardedService([&](Platform &p) { return p.Console().OutputString(self, text); });
}

EFI_STATUS EFIAPI TestStringEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, CHAR16 *text) {
  return GuardedService([&](Platform &p) { return p.Console().TestString(self, text); });
}

EFI_STATUS EFIAPI QueryModeEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode, UINTN *columns,
                                 UINTN *rows) {
  return GuardedService(
      [&](Platform &p) { return p.Console().QueryMode(self, mode, columns, rows); });
}

EFI_STATUS EFIAPI SetModeEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode) {
  return GuardedService([&](Platform &p) { return p.Console().SetMode(self, mode); });
}

EFI_STATUS EFIAPI SetAttributeEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute) {
  return GuardedService([&](Platform &p) { return p.Console().SetAttribute(self, attribute); });
}

EFI_STATUS EFIAPI ClearScreenEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self) {
  return GuardedService([&](Platform &p) { return p.Console().ClearScreen(self); });
}

EFI_STATUS EFIAPI SetCursorPositionEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column,
                                         UINTN row) {
  return GuardedService(
      [&](Platform &p) { return p.Console().SetCursorPosition(self, column, row); });
}

EFI_STATUS EFIAPI EnableCursorEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible) {
  return GuardedService([&](Platform &p) { return p.Console().EnableCursor(self, visible); });
}

}  // namespace

ConsoleModel::ConsoleModel(Platform &owner) : owner_(owner) {
  protocol_.Reset = ResetEntry;
  protocol_.OutputString = OutputStringEntry;
  protocol_.TestString = TestStringEntry;
  protocol_.QueryMode = QueryModeEntry;
  protocol_.SetMode = SetModeEntry;
  protocol_.SetAttribute = SetAttributeEntry;
  protocol_.ClearScreen = ClearScreenEntry;
  protocol_.SetCursorPosition = SetCursorPositionEntry;
  protocol_.EnableCursor = EnableCursorEntry;
  // Images read the mode, attribute and cursor through this pointer, so changes the members make
  // to mode_ are visible at once. The pointer leads into this object, which must therefore outlive
  // its use and stay where it is.
  protocol_.Mode = &mode_;
  // One 80x25 text mode, light grey on black, cursor shown.
  mode_.MaxMode = 1;
  // Modes are numbered from zero, so with MaxMode at 1 the only valid number is 0. The cursor
  // starts at column 0, row 0 from the zeroed structure.
  mode_.Mode = 0;
  mode_.Attribute = 0x07;
  mode_.CursorVisible = TRUE;
}

// Each typed member passes through here before doing anything else. The call is recorded first, so
// one with a wrong This appears in the record as well as in the misuse reports.
bool ConsoleModel::Enter(const char *member, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self) {
  owner_.RecordCall(member);
  // Compares addresses, not contents: a copy of the protocol structure is refused, and so is a
  // null pointer.
  if (self == &protocol_) return true;
  owner_.ReportMisuse(std::string(member) + " called with a This that is not the console");
  return false;
}

EFI_STATUS ConsoleModel::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self) {
  if (!Enter("Reset", self)) return EFI_INVALID_PARAMETER;
  // Only the cursor goes home. The attribute, the cursor's visibility and the text collected so
  // far are kept.
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleModel::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text) {
  if (!Enter("OutputString", self)) return EFI_INVALID_PARAMETER;
  // A null string counts as misuse and is reported, unlike the null output pointers in QueryMode,
  // which only return an error.
  if (text == nullptr) {
    owner_.ReportMisuse("OutputString with a null string");
    return EFI_INVALID_PARAMETER;
  }
  // The log reads as lines: CR LF (what images write) becomes LF.
  for (char c : formats::Ucs2TextToUtf8(text)) {
    // Dropping single bytes is sound in UTF-8, where the value 0x0D never occurs inside a
    // multi-byte character. "A", CR, LF is stored as "A", LF; a CR with no LF after it disappears
    // too.
    if (c != char(kCarriageReturn)) text_.push_back(c);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleModel::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text) {
  if (!Enter("TestString", self)) return EFI_INVALID_PARAMETER;
  if (text == nullptr) {
    owner_.ReportMisuse("TestString with a null string");
    return EFI_INVALID_PARAMETER;
  }
  // Any non-null string counts as printable; its characters are not examined.
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleModel::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode,
                                   UINTN *columns, UINTN *rows) {
  if (!Enter("QueryMode", self)) return EFI_INVALID_PARAMETER;
  if (columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
  // MaxMode is a signed field, so it is converted for the unsigned comparison. Mode 0 passes and
  // mode 1 is unsupported; the output values are written only after this check.
  if (mode >= UINTN(mode_.MaxMode)) return EFI_UNSUPPORTED;
  *columns = kColumns;
  *rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleModel::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode) {
  if (!Enter("SetMode", self)) return EFI_INVALID_PARAMETER;
  if (mode >= UINTN(mode_.MaxMode)) return EFI_UNSUPPORTED;
  // The check above limits the value to the modes on offer, so narrowing it to INT32 loses
  // nothing. Setting the current mode again still sends the cursor home.
  mode_.Mode = INT32(mode);
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleModel::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute) {
  if (!Enter("SetAttribute", self)) return EFI_INVALID_PARAMETER;
  // Keeps the four foreground and three background bits and drops all higher ones without an
  // error, so 0x9F is stored as 0x1F.
  mode_.Attribute = INT32(attribute & 0x7F);
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleModel::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self) {
  if (!Enter("ClearScreen", self)) return EFI_INVALID_PARAMETER;
  // The collected text is a log of everything written, so clearing the screen moves the cursor but
  // erases nothing from it.
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleModel::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column,
                                           UINTN row) {
  if (!Enter("SetCursorPosition", self)) return EFI_INVALID_PARAMETER;
  // Positions count from zero: column 79, row 24 is the last one accepted, while column 80 or row
  // 25 is refused and leaves the cursor where it was.
  if (column >= kColumns || row >= kRows) return EFI_UNSUPPORTED;
  mode_.CursorColumn = INT32(column);
  mode_.CursorRow = INT32(row);
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleModel::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible) {
  if (!Enter("EnableCursor", self)) return EFI_INVALID_PARAMETER;
  // Any nonzero argument is stored as TRUE, so readers of the mode structure see just the two
  // BOOLEAN values.
  mode_.CursorVisible = visible != 0 ? TRUE : FALSE;
  return EFI_SUCCESS;
}

}  // namespace platform

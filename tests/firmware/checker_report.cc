/*
 * Builds the checker's console lines and keeps the pass and fail counts. A check function counts
 * its result first, then assembles a line through chained ReportLine calls, and Emit sends that
 * line to the console set by ReportBind. Counting doesn't depend on output, so FailedChecks holds
 * even when lines are dropped. The counts run across all groups, so ReportDone belongs after the
 * last check.
 */
#include "tests/firmware/checker_report.h"

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console;
UINTN Passed;
UINTN Failed;

struct StatusName {
  EFI_STATUS Value;
  const char *Name;
};

const StatusName StatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
};

}  // namespace

void ReportLine::Put(CHAR16 Unit) {
  // Units beyond Capacity are dropped silently. The array has three more places than Capacity, so
  // a full line of 200 still has room for Emit's CR, LF and null.
  if (Length < Capacity) {
    Units[Length++] = Unit;
  }
}

ReportLine &ReportLine::Text(const char *Ascii) {
  for (; *Ascii != 0; Ascii++) {
    // Going through UINT8 keeps a char above 0x7F from being sign-extended into a unit such as
    // 0xFFE9.
    Put((UINT8)*Ascii);
  }
  return *this;
}

ReportLine &ReportLine::Text(const CHAR16 *Wide) {
  for (; *Wide != 0; Wide++) {
    Put(*Wide);
  }
  return *this;
}

ReportLine &ReportLine::Hex(UINT64 Value) {
  Text("0x");
  bool Started = false;
  for (int Shift = 60; Shift >= 0; Shift -= 4) {
    UINT8 Digit = (UINT8)((Value >> Shift) & 0xF);
    // Leading zeros are skipped until the first nonzero digit. The test for Shift 0 forces the
    // last digit, so 0 prints as 0x0 and 0x105 keeps its inner zero.
    if (Digit != 0 || Started || Shift == 0) {
      Put((CHAR16)(Digit < 10 ? '0' + Digit : 'A' + Digit - 10));
      Started = true;
    }
  }
  return *this;
}

// Counts are small; repeated subtraction keeps IA-32 free of division helpers.
ReportLine &ReportLine::Decimal(UINTN Value) {
  static const UINTN Powers[] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                 10000u,      1000u,      100u,      10u,      1u};
  bool Started = false;
  for (UINTN Power : Powers) {
    UINT8 Digit = 0;
    while (Value >= Power) {
      Value -= Power;
      Digit++;
    }
    // For 305, three subtractions of 100 give 3, the tens print 0 because Started is set, and the
    // units give 5. The test for Power 1 makes a count of 0 print one digit.
    if (Digit != 0 || Started || Power == 1) {
      Put((CHAR16)('0' + Digit));
      Started = true;
    }
  }
  return *this;
}

ReportLine &ReportLine::Status(EFI_STATUS Value) {
  for (const StatusName &Known : StatusNames) {
    // A code outside the table prints as its bracketed hex value alone; success prints as
    // "EFI_SUCCESS (0x0)".
    if (Known.Value == Value) {
      Text(Known.Name).Text(" ");
      break;
    }
  }
  return Text("(").Hex(Value).Text(")");
}

ReportLine &ReportLine::Bytes(const VOID *Data, UINTN Size) {
  const UINT8 *Byte = (const UINT8 *)Data;
  for (UINTN Index = 0; Index < Size && Index < 32; Index++) {
    Put((CHAR16) "0123456789ABCDEF"[Byte[Index] >> 4]);
    Put((CHAR16) "0123456789ABCDEF"[Byte[Index] & 15]);
  }
  return *this;
}

void ReportLine::Emit() {
  // Every platform the checker runs on has a console; without one the line is dropped.
  if (Console == nullptr) {
    Length = 0;
    return;
  }
  Units[Length] = '\r';
  Units[Length + 1] = '\n';
  Units[Length + 2] = 0;
  Console->OutputString(Console, Units);
  Length = 0;
}

void ReportBind(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output) { Console = Output; }

namespace {

void Count(bool Holds) {
  if (Holds) {
    Passed++;
  } else {
    Failed++;
  }
}

}  // namespace

bool Check(bool Holds, const char *Group, const char *Name) {
  Count(Holds);
  ReportLine().Text(Holds ? "PASS " : "FAIL ").Text(Group).Text(": ").Text(Name).Emit();
  return Holds;
}

bool CheckStatus(EFI_STATUS Observed, EFI_STATUS Expected, const char *Group, const char *Name) {
  bool Holds = Observed == Expected;
  Count(Holds);
  ReportLine Line;
  Line.Text(Holds ? "PASS " : "FAIL ").Text(Group).Text(": ").Text(Name).Text(" returned ");
  Line.Status(Observed);
  if (!Holds) {
    Line.Text(", expected ").Status(Expected);
  }
  Line.Emit();
  return Holds;
}

bool CheckValue(UINT64 Observed, UINT64 Expected, const char *Group, const char *Name) {
  bool Holds = Observed == Expected;
  Count(Holds);
  ReportLine Line;
  Line.Text(Holds ? "PASS " : "FAIL ").Text(Group).Text(": ").Text(Name).Text(" = ");
  Line.Hex(Observed);
  if (!Holds) {
    Line.Text(", expected ").Hex(Expected);
  }
  Line.Emit();
  return Holds;
}

bool CheckBytes(const VOID *Observed, const VOID *Expected, UINTN Size, const char *Group,
                const char *Name) {
  // A null Observed fails without a byte being read, and the loop stops at the first mismatch
  // because Holds is part of its condition.
  bool Holds = Observed != nullptr;
  for (UINTN Index = 0; Holds && Index < Size; Index++) {
    Holds = ((const UINT8 *)Observed)[Index] == ((const UINT8 *)Expected)[Index];
  }
  Count(Holds);
  ReportLine Line;
  Line.Text(Holds ? "PASS " : "FAIL ").Text(Group).Text(": ").Text(Name);
  if (!Holds) {
    Line.Text(": observed ");
    if (Observed == nullptr) {
      Line.Text("a null pointer");
    } else {
      Line.Bytes(Observed, Size);
    }
    Line.Text(", expected ").Bytes(Expected, Size);
  }
  Line.Emit();
  return Holds;
}

void ReportDone() {
  ReportLine()
      .Text("FIRMWARE-CHECK DONE: ")
      .Decimal(Passed)
      .Text(" passed, ")
      .Decimal(Failed)
      .Text(" failed")
      .Emit();
}

UINTN FailedChecks() { return Failed; }

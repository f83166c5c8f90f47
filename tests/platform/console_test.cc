// The console behind ConOut and StdErr: what an image writes is kept as
// UTF-8 lines, and the other members answer as a plain 80x25 text console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/uefi/simple_text_output.h"

namespace {

using platform::Platform;

// A writable, terminated copy: OutputString takes a non-const string.
std::vector<CHAR16> Text(const std::u16string &text) {
  std::vector<CHAR16> units(text.begin(), text.end());
  units.push_back(0);
  return units;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut(Platform &p) {
  return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(p.SystemTable()->ConOut);
}

// CRC-32 (IEEE, reflected) of a table header, its own CRC field taken as zero.
UINT32 HeaderCrc(const EFI_TABLE_HEADER *header) {
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t *>(header),
                             reinterpret_cast<const uint8_t *>(header) + header->HeaderSize);
  for (size_t i = 0; i < 4; ++i) bytes[offsetof(EFI_TABLE_HEADER, CRC32) + i] = 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// One protocol instance serves both streams, which is why the later tests can write through either
// pointer and read a single log.
TEST(Console, SystemTableNamesOneConsoleForOutputAndErrors) {
  Platform p;
  EFI_SYSTEM_TABLE *st = p.SystemTable();
  ASSERT_NE(st->ConOut, nullptr);
  EXPECT_EQ(st->ConOut, p.Console().Protocol());
  EXPECT_EQ(st->StdErr, st->ConOut);
  EXPECT_NE(st->ConsoleOutHandle, nullptr);
  EXPECT_EQ(st->StandardErrorHandle, st->ConsoleOutHandle);
  EXPECT_EQ(st->ConIn, nullptr);
  // The console handle stays out of the handle database, which starts empty.
  EXPECT_TRUE(p.Boot().Handles().empty());
  // The header CRC covers the console members set last.
  EXPECT_EQ(st->Hdr.CRC32, HeaderCrc(&st->Hdr));
  EXPECT_EQ(st->BootServices->Hdr.CRC32, HeaderCrc(&st->BootServices->Hdr));
  EXPECT_EQ(st->RuntimeServices->Hdr.CRC32, HeaderCrc(&st->RuntimeServices->Hdr));
}

TEST(Console, OutputStringKeepsTheTextAsUtf8WithoutCarriageReturns) {
  struct Case {
    const char *What;
    std::u16string Written;
    std::string Kept;
  };
  // U+1F600 arrives as the two units D83D DE00 and must leave as one four-byte sequence. Half a
  // pair becomes U+FFFD, the bytes EF BF BD, and the text after it survives: D83D followed by x
  // gives those three bytes and then x.
  const Case cases[] = {
      {"a CR LF line", u"PASS one\r\n", "PASS one\n"},
      {"a lone CR", u"a\rb", "ab"},
      {"Latin-1", u"caf\u00E9", "caf\xC3\xA9"},
      {"three-byte UTF-8", u"\u20AC 5", "\xE2\x82\xAC 5"},
      {"a surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"a lone high surrogate", std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
      {"a lone low surrogate", std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
      {"an empty string", u"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // A new platform for each case keeps the log free of the text of earlier cases.
    Platform p;
    std::vector<CHAR16> text = Text(c.Written);
    EXPECT_EQ(ConOut(p)->OutputString(ConOut(p), text.data()), EFI_SUCCESS);
    EXPECT_EQ(p.ConsoleText(), c.Kept);
    // Replacing a lone surrogate is ordinary behaviour and is not recorded as misuse.
    EXPECT_TRUE(p.Misuse().empty());
  }
}

TEST(Console, WritesToOutputAndErrorsJoinOneLogInOrder) {
  Platform p;
  auto *err = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(p.SystemTable()->StdErr);
  // Only the second string ends a line, so the expected text also shows that switching streams
  // adds no break or separator.
  std::vector<CHAR16> first = Text(u"first "), second = Text(u"second\r\n"), third = Text(u"third");
  ConOut(p)->OutputString(ConOut(p), first.data());
  err->OutputString(err, second.data());
  ConOut(p)->OutputString(ConOut(p), third.data());
  EXPECT_EQ(p.ConsoleText(), "first second\nthird");
  // Three calls are logged, so the write through StdErr counts as well, under the same service
  // name.
  ASSERT_EQ(p.Calls().size(), 3u);
  EXPECT_EQ(p.Calls()[0].Service, "OutputString");
}

TEST(Console, RefusesAForeignThisAndANullString) {
  Platform p;
  // The copy holds the same function pointers and differs only in its address. As the string
  // passed with it is valid, the refusal can only come from the check of the This pointer.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL stray = *ConOut(p);
  std::vector<CHAR16> text = Text(u"lost");
  EXPECT_EQ(stray.OutputString(&stray, text.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConOut(p)->OutputString(ConOut(p), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConOut(p)->TestString(ConOut(p), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.ConsoleText(), "");
  // One misuse for each of the three refused calls.
  EXPECT_EQ(p.Misuse().size(), 3u);
}

TEST(Console, ModeMembersDescribeOne80By25Mode) {
  Platform p;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = ConOut(p);
  ASSERT_NE(out->Mode, nullptr);
  // MaxMode is a count, not the highest number: with one mode, 0 is valid and 1 is already out of
  // range.
  EXPECT_EQ(out->Mode->MaxMode, 1);
  EXPECT_EQ(out->Mode->Mode, 0);

  UINTN columns = 0, rows = 0;
  EXPECT_EQ(out->QueryMode(out, 0, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 80u);
  EXPECT_EQ(rows, 25u);
  EXPECT_EQ(out->QueryMode(out, 1, &columns, &rows), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetMode(out, 0), EFI_SUCCESS);
  EXPECT_EQ(out->SetMode(out, 1), EFI_UNSUPPORTED);

  EXPECT_EQ(out->SetAttribute(out, 0x1F), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Attribute, 0x1F);
  // Positions count from zero, so 79, 24 is the last cell of an 80 by 25 screen, and column 80 or
  // row 25 is just outside.
  EXPECT_EQ(out->SetCursorPosition(out, 79, 24), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 79);
  EXPECT_EQ(out->Mode->CursorRow, 24);
  EXPECT_EQ(out->SetCursorPosition(out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetCursorPosition(out, 0, 25), EFI_UNSUPPORTED);
  // The two refused moves must leave the cursor where the last accepted one put it.
  EXPECT_EQ(out->Mode->CursorColumn, 79);
  EXPECT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 0);
  EXPECT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorVisible, FALSE);

  std::vector<CHAR16> text = Text(u"\u00E9\u20AC");
  // TestString only says whether the text could be shown; the log must stay empty afterwards.
  EXPECT_EQ(out->TestString(out, text.data()), EFI_SUCCESS);
  EXPECT_EQ(out->Reset(out, TRUE), EFI_SUCCESS);
  EXPECT_EQ(p.ConsoleText(), "") << "only OutputString writes";
  // Asking for an unsupported mode or position is a legitimate question, unlike the bad pointers
  // of the test before, so it leaves no misuse behind.
  EXPECT_TRUE(p.Misuse().empty());
}

}  // namespace

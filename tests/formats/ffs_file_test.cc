// FFS files: the builder's bytes checked by independent sums, and the
// parser's verdicts on damaged files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "formats/error.h"
#include "formats/ffs.h"
#include "tests/platform/test_guids.h"

namespace {

using formats::BuildFfsFile;
using formats::FfsFile;
using formats::FfsSection;
using formats::ParseFfsFile;
using platform_test::kGuidA;
using testing::HasSubstr;
using testing::ThrowsMessage;

// Sums, sizes and header offsets written out here rather than taken from
// formats/bytes.h and runtime/uefi/ffs.h, which the builder uses: the oracle
// stays independent of the code under test.
uint8_t ByteSum(const std::vector<uint8_t> &bytes, size_t from, size_t to) {
  // Summed in a wider type over bytes from up to, but not including, to; the cast keeps the sum
  // modulo 256.
  unsigned sum = 0;
  for (size_t i = from; i < to; ++i) sum += bytes[i];
  return uint8_t(sum);
}

size_t Size24(const std::vector<uint8_t> &bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16;
}

// Data sizes of 5, 6 and 1 bytes make the first two sections end off a 4-byte boundary, so padding
// is needed between them. The tests below rely on these sizes for their offsets.
const std::vector<FfsSection> kSections = {
    {EFI_SECTION_RAW, {0x01, 0x02, 0x03, 0x04, 0x05}},
    {EFI_SECTION_USER_INTERFACE, formats::UserInterfaceSectionData("Ab")},
    {EFI_SECTION_RAW, {0xFF}},
};

TEST(FfsFile, HeaderAndChecksumsHoldByByteSums) {
  for (bool data_checksum : {true, false}) {
    SCOPED_TRACE(data_checksum);
    const std::vector<uint8_t> file =
        BuildFfsFile(kGuidA, EFI_FV_FILETYPE_DRIVER, kSections, data_checksum);
    ASSERT_GE(file.size(), 24u);
    EXPECT_EQ(std::memcmp(file.data(), &kGuidA, 16), 0);
    EXPECT_EQ(file[18], EFI_FV_FILETYPE_DRIVER);
    // The attribute bit 0x40 tells a reader whether byte 17 is a real sum over the data or the
    // fixed value.
    EXPECT_EQ(file[19], data_checksum ? 0x40 : 0x00);
    EXPECT_EQ(Size24(file, 20), file.size());
    EXPECT_EQ(file[23], 0x07);
    // The header sums to 0 with State and the file checksum counted as 0.
    EXPECT_EQ(uint8_t(ByteSum(file, 0, 24) - file[17] - file[23]), 0);
    if (data_checksum) {
      // The file checksum covers what follows the 24-byte header, padding between sections
      // included.
      EXPECT_EQ(uint8_t(ByteSum(file, 24, file.size()) + file[17]), 0);
    } else {
      EXPECT_EQ(file[17], 0xAA);
    }
  }
}

TEST(FfsFile, SectionsStartOnFourByteBoundaries) {
  const std::vector<uint8_t> file = BuildFfsFile(kGuidA, EFI_FV_FILETYPE_DRIVER, kSections);
  // RAW(4+5) at 24, UI(4+6) at 36, RAW(4+1) at 48; no padding after the last.
  const size_t expected_offsets[] = {24, 36, 48};
  for (size_t i = 0; i < 3; ++i) {
    const size_t at = expected_offsets[i];
    // A section's size field counts its own 4-byte header but not the padding after it.
    EXPECT_EQ(Size24(file, at), 4 + kSections[i].Data.size()) << i;
    EXPECT_EQ(file[at + 3], kSections[i].Type) << i;
  }
  EXPECT_EQ(file.size(), 53u);
  // The first section ends at 24 + 9 = 33, so bytes 33 to 35 are padding and must be zero.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 33, file.begin() + 36),
            (std::vector<uint8_t>{0, 0, 0}));
}

TEST(FfsFile, UserInterfaceDataIsUcs2WithNul) {
  EXPECT_EQ(formats::UserInterfaceSectionData("Ab"), (std::vector<uint8_t>{'A', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(formats::UserInterfaceSectionData(""), (std::vector<uint8_t>{0, 0}));
}

TEST(FfsFile, ParseGivesBackWhatWasBuilt) {
  FfsFile parsed;
  // Built without a data checksum, so the parser's fixed-value branch is taken; the file without
  // sections below uses the default.
  ASSERT_NO_THROW(parsed = ParseFfsFile(BuildFfsFile(kGuidA, 0x0B, kSections, false)));
  EXPECT_EQ(std::memcmp(&parsed.Name, &kGuidA, 16), 0);
  EXPECT_EQ(parsed.Type, 0x0B);
  EXPECT_EQ(parsed.State, 0x07);
  ASSERT_EQ(parsed.Sections.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed.Sections[i].Type, kSections[i].Type);
    EXPECT_EQ(parsed.Sections[i].Data, kSections[i].Data);
  }
  ASSERT_NO_THROW(parsed = ParseFfsFile(BuildFfsFile(kGuidA, 0x07, {})));
  EXPECT_TRUE(parsed.Sections.empty());
}

// Re-seals the header checksum after an edit, so only the intended fault remains.
void Reseal(std::vector<uint8_t> &file) {
  // The old checksum is cleared first because ByteSum reads it too. If the other header bytes sum
  // to 0x30, the new one is 0xD0; a sum of 0 gives 0x100, which the cast turns into 0.
  file[16] = 0;
  file[16] = uint8_t(0x100 - uint8_t(ByteSum(file, 0, 24) - file[17] - file[23]));
}

TEST(FfsFile, DamagedFilesAreRefusedWithAReason) {
  const std::vector<uint8_t> good = BuildFfsFile(kGuidA, EFI_FV_FILETYPE_DRIVER, kSections);
  struct Case {
    const char *What;
    std::function<void(std::vector<uint8_t> &)> Damage;
    const char *Reason;
  };
  // Each edit aims at one check. Flipping byte 30 alters data of the first section, not a size, so
  // the sections still line up. The state edit needs no reseal, because the header sum leaves
  // State out.
  const Case cases[] = {
      {"shorter than a header", [](std::vector<uint8_t> &f) { f.resize(20); }, "shorter"},
      {"size field disagrees", [](std::vector<uint8_t> &f) { f.push_back(0); }, "size field"},
      {"header checksum", [](std::vector<uint8_t> &f) { f[18] ^= 1; }, "header checksum"},
      {"data checksum", [](std::vector<uint8_t> &f) { f[30] ^= 1; }, "data checksum"},
      {"fixed checksum",
       [](std::vector<uint8_t> &f) {
         // Clearing the attributes makes the parser expect 0xAA in byte 17, which still holds the
         // data sum. The attributes are part of the header sum, hence the reseal.
         f[19] = 0;
         Reseal(f);
       },
       "fixed 0xAA"},
      {"unfinished state", [](std::vector<uint8_t> &f) { f[23] = 0x03; }, "state"},
      {"section past the end",
       [](std::vector<uint8_t> &f) {
         f[48] = 9;  // the last section claims 9 bytes where 5 remain
         // The size byte rose from 5 to 9, so the checksum drops by 4 to keep the data sum at
         // zero; otherwise the checksum would be wrong as well.
         f[17] = uint8_t(f[17] - 4);
       },
       "past the end"},
      {"section smaller than its header",
       [](std::vector<uint8_t> &f) {
         f[48] = 2;
         // Here the size byte fell from 5 to 2, so the checksum makes up the 3.
         f[17] = uint8_t(f[17] + 3);
       },
       "smaller than its header"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh copy for each case, so damage does not add up.
    std::vector<uint8_t> file = good;
    c.Damage(file);
    // The message is matched as well as the type, so a file refused for some other reason fails
    // the test.
    EXPECT_THAT([&] { ParseFfsFile(file); }, ThrowsMessage<formats::Error>(HasSubstr(c.Reason)));
  }
}

}  // namespace

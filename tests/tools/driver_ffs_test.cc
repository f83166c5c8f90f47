// The driver's firmware file, parsed back by the platform model and its
// checksums summed again here, byte by byte.
#include <gmock/gmock.h>

#include "pcd/pcd_protocols.h"
#include "formats/ffs.h"
#include "runtime/uefi/ffs.h"
#include "tests/tools/build_helpers.h"
#include "formats/bytes.h"

namespace {

// Summed here rather than with formats::Sum8, which the builder itself uses,
// so the checksums are checked independently of it.
uint8_t Sum(const std::vector<uint8_t> &bytes, size_t from, size_t to) {
  uint8_t sum = 0;
  for (size_t i = from; i < to; ++i) sum = uint8_t(sum + bytes[i]);
  return sum;
}

TEST(DriverFfs, SectionsAndChecksums) {
  std::vector<uint8_t> efi = {'M', 'Z', 1, 2, 3};  // odd length: the RAW section needs padding
  std::vector<uint8_t> dxe =
      pcdimage_test::MustBuild(
          pcdimage_test::OneSpace({{{"name", "P"}, {"type", "UINT8"}, {"value", 9}}}))
          .Dxe;
  std::vector<uint8_t> file = pcdimage::BuildDriverFfs(efi, dxe, "Tallyman");

  formats::FfsFile parsed;
  ASSERT_NO_THROW(parsed = formats::ParseFfsFile(file));
  EXPECT_TRUE(formats::GuidEqual(parsed.Name, PCD_DRIVER_FILE_GUID));
  EXPECT_EQ(parsed.Type, EFI_FV_FILETYPE_DRIVER);
  EXPECT_EQ(parsed.Attributes, FFS_ATTRIB_CHECKSUM);
  EXPECT_EQ(parsed.State, 0x07);
  ASSERT_EQ(parsed.Sections.size(), 3u);
  EXPECT_EQ(parsed.Sections[0].Type, EFI_SECTION_PE32);
  EXPECT_EQ(parsed.Sections[0].Data, efi);
  EXPECT_EQ(parsed.Sections[1].Type, EFI_SECTION_RAW);
  EXPECT_EQ(parsed.Sections[1].Data, dxe);
  EXPECT_EQ(parsed.Sections[2].Type, EFI_SECTION_USER_INTERFACE);
  std::vector<uint8_t> name = {'T', 0,   'a', 0,   'l', 0,   'l', 0, 'y',
                               0,   'm', 0,   'a', 0,   'n', 0,   0, 0};
  EXPECT_EQ(parsed.Sections[2].Data, name);

  // Header: 24 bytes summing to 0 with State and the file checksum taken as 0.
  ASSERT_GE(file.size(), FFS_FILE_HEADER_SIZE);
  const uint8_t data_checksum = file[FFS_FILE_DATA_CHECKSUM_OFFSET];
  EXPECT_EQ(uint8_t(Sum(file, 0, FFS_FILE_HEADER_SIZE) - data_checksum -
                    file[FFS_FILE_STATE_OFFSET]),
            0);
  // Data: the bytes after the header plus the file checksum sum to 0.
  EXPECT_EQ(uint8_t(Sum(file, FFS_FILE_HEADER_SIZE, file.size()) + data_checksum), 0);
  EXPECT_EQ(formats::LoadLe24(file, FFS_FILE_SIZE_OFFSET), file.size());
  // Sections on 4-byte boundaries: PE32 at 24, RAW at 24 + align4(4 + 5).
  EXPECT_EQ(file[24 + FFS_SECTION_TYPE_OFFSET], EFI_SECTION_PE32);
  EXPECT_EQ(file[36 + FFS_SECTION_TYPE_OFFSET], EFI_SECTION_RAW);
}

TEST(DriverFfs, TooLargeIsRefused) {
  std::vector<uint8_t> efi(0x1000000, 0);
  EXPECT_THAT([&] { pcdimage::BuildDriverFfs(efi, {}, "T"); },
              testing::ThrowsMessage<formats::Error>(testing::HasSubstr(
                  "the firmware file would be 16777256 bytes, more than the 16 MiB")));
}

}  // namespace

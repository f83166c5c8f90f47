// The firmware file `pcdimage ffs` writes: parsed back by the platform model
// section by section, and run by efihost as it stands.
#include <gtest/gtest.h>

#include <cstring>

#include "pcd/pcd_protocols.h"
#include "formats/ffs.h"
#include "tool_runner.h"

namespace efihost_test {
namespace {

// Turns file text into bytes for comparison with section data. The iterators cover the full
// length, so zero bytes inside an image are kept.
std::vector<uint8_t> Bytes(const std::string &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Builds the sample's database images and packs the IA32 driver with the DXE image before each
// test. The build must come first, since the packing step reads dxe.img; pei.img and vpd.bin from
// the same directory serve the run test.
class DriverFfs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("driver_ffs");
    ToolResult built = RunTool(PCDIMAGE_TOOL, {"build", Sample("platform.json"), "-o", dir_});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reads files that
    // were not produced.
    ASSERT_EQ(built.ExitCode, 0) << built.Err;
    ToolResult packed = RunTool(PCDIMAGE_TOOL, {"ffs", "--efi", Image("Tallyman.efi"), "--dxe",
                                                dir_ + "/dxe.img", "-o", dir_ + "/Tallyman.ffs"});
    ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
  }
  std::string dir_;
};

TEST_F(DriverFfs, ParsesBackIntoTheDriverAndItsDatabase) {
  formats::FfsFile file;
  ASSERT_NO_THROW(file = formats::ParseFfsFile(Bytes(ReadText(dir_ + "/Tallyman.ffs"))));
  // EFI_GUID is a plain C structure without an equality operator, hence the byte comparison.
  EXPECT_EQ(std::memcmp(&file.Name, &PCD_DRIVER_FILE_GUID, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(file.Type, EFI_FV_FILETYPE_DRIVER);
  // Masked, so that other attribute bits do not matter here.
  EXPECT_EQ(file.Attributes & FFS_ATTRIB_CHECKSUM, FFS_ATTRIB_CHECKSUM);
  // Header construction, header valid and data valid: 1 + 2 + 4.
  EXPECT_EQ(file.State, 0x07);
  // Guards the indexing below, which also fixes the order of the sections.
  ASSERT_EQ(file.Sections.size(), 3u);
  EXPECT_EQ(file.Sections[0].Type, EFI_SECTION_PE32);
  // Vector equality includes the length, so alignment padding must not end up in the section's
  // data.
  EXPECT_EQ(file.Sections[0].Data, Bytes(ReadText(Image("Tallyman.efi"))));
  EXPECT_EQ(file.Sections[1].Type, EFI_SECTION_RAW);
  EXPECT_EQ(file.Sections[1].Data, Bytes(ReadText(dir_ + "/dxe.img")));
  EXPECT_EQ(file.Sections[2].Type, EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(file.Sections[2].Data, formats::UserInterfaceSectionData("Tallyman"));
}

TEST_F(DriverFfs, EfihostRunsTheFileOfEitherTallymanImage) {
  for (const char *driver : {"Tallyman.efi", "TallymanX64.efi"}) {
    SCOPED_TRACE(driver);
    // Gives names such as Tallyman.efi.ffs, which do not collide with the Tallyman.ffs from SetUp.
    const std::string file = dir_ + "/" + driver + ".ffs";
    ToolResult packed = RunTool(PCDIMAGE_TOOL, {"ffs", "--efi", Image(driver), "--dxe",
                                                dir_ + "/dxe.img", "-o", file});
    ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
    // No --dxe-image is passed: the DXE database comes out of the file's RAW section. The PEI
    // image and the VPD region are still supplied separately.
    ToolResult result = RunTool(EFIHOST_TOOL,
                                {file, "--pei-image", dir_ + "/pei.img", "--vpd", dir_ + "/vpd.bin",
                                 "--vpd-address", "0x70000000", "--script", "-"},
                                "TokenGet8 1\nTokenGetPtr 10\nGetInfo - 5\n");
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Out.find("entry status: EFI_SUCCESS"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("TokenGet8 1 -> value=0x1\n"), std::string::npos) << result.Out;
    // PcdBoardSerial lives in the VPD region.
    EXPECT_NE(result.Out.find("TokenGetPtr 10 -> value=hex:5452483234302d30303432"),
              std::string::npos)
        << result.Out;
    // Local token 5 has to resolve to this name, so the name data survived the packing too.
    EXPECT_NE(result.Out.find("name=\"PlatformTokenSpace.PcdConsoleColumns\""), std::string::npos)
        << result.Out;
  }
}

}  // namespace
}  // namespace efihost_test

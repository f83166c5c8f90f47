// What efihost does with the database images it is given: it refuses only
// files that are no images at all or that the platform cannot deliver, runs
// the rest whatever their content, and never lets an image's claims make it
// crash, allocate without bound or print memory that is not the image's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/bytes.h"
#include "formats/ffs.h"
#include "pcd/image_format.h"
#include "pcd/pcd_protocols.h"
#include "runtime/uefi/ffs.h"
#include "tool_runner.h"
#include "tools/pcdimage/pcdimage.h"

namespace efihost_test {
namespace {

using Bytes = std::vector<uint8_t>;

void WriteBytes(const std::string &path, const Bytes &bytes) {
  WriteText(path, std::string(bytes.begin(), bytes.end()));
}

// Whether this build runs under AddressSanitizer, whose shadow memory needs
// more address space than any cap leaves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

// Caps the tool's address space, so that a request for gigabytes fails
// instead of succeeding slowly. Under AddressSanitizer the tool runs uncapped:
// the sanitizer reports an oversized allocation itself.
std::string Capped(const std::string &tool) {
  if (kUnderAsan) return tool;
  std::string script = ScratchDir("capped") + "/tool.sh";
  WriteText(script, "#!/bin/sh\nulimit -v 1048576\nexec '" + tool + "' \"$@\"\n");
  std::system(("chmod +x '" + script + "'").c_str());
  return script;
}

class ImageInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("image_inputs");
    pair_ = new pcdimage::ImagePair(pcdimage::BuildImagesFromFile(Sample("platform.json")));
    WriteBytes(dir_ + "/pei.img", pair_->Pei);
    WriteBytes(dir_ + "/dxe.img", pair_->Dxe);
    WriteBytes(dir_ + "/vpd.bin", pair_->Vpd->Bytes);
  }
  static void TearDownTestSuite() { delete pair_; }

  // The sample pair with `dxe` in place of its DXE image, run with a session.
  static ToolResult RunWithDxe(const Bytes &dxe, const std::string &script,
                               const std::vector<std::string> &extra = {}) {
    WriteBytes(dir_ + "/patched.img", dxe);
    std::vector<std::string> args = {Image("Tallyman.efi"),
                                     "--pei-image",
                                     dir_ + "/pei.img",
                                     "--dxe-image",
                                     dir_ + "/patched.img",
                                     "--vpd",
                                     dir_ + "/vpd.bin",
                                     "--vpd-address",
                                     "0x70000000",
                                     "--script",
                                     "-"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(EFIHOST_TOOL, args, script);
  }

  static nlohmann::json DxeToken(uint32_t number) {
    nlohmann::json dump = pcdimage::DumpImage(pair_->Dxe, {pair_->PeiTokenCount});
    for (const nlohmann::json &token : dump["tokens"])
      if (token["token_number"] == number) return token;
    return {};
  }

  static std::string dir_;
  static pcdimage::ImagePair *pair_;
};

std::string ImageInputs::dir_;
pcdimage::ImagePair *ImageInputs::pair_ = nullptr;

std::string Section(const std::string &report, const std::string &title) {
  size_t start = report.find(title);
  if (start == std::string::npos) return "";
  size_t end = report.find("\n== ", start + 1);
  return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST_F(ImageInputs, ExternalMapInAnyOrderAndNamingPlainTokensRuns) {
  const uint32_t map = formats::LoadLe32(pair_->Dxe, HDR_EXTERNAL_MAP_OFFSET);
  const uint32_t second = map + EXTERNAL_ENTRY_SIZE;
  Bytes swapped = pair_->Dxe;
  std::swap_ranges(swapped.begin() + map, swapped.begin() + second, swapped.begin() + second);
  Bytes plain = pair_->Dxe;
  // entry 0 names plain token 5 (PcdConsoleColumns)
  formats::StoreLe16(plain, map + EXTERNAL_ENTRY_LOCAL_TOKEN, 5);
  const std::string platform_space = "6F1E3C52-8A04-4D7B-9C35-2B7F1D0E4A91";
  const std::string board_space = "A3C95B17-2E60-4F8D-B1A4-7D0C6E2F9B53";
  struct Case {
    const char *Label;
    Bytes Dxe;
    std::string Line;
  } cases[] = {{"entries out of token order", swapped,
                "Get32 " + platform_space + " 0x12 -> value=0x8000004f"},
               {"an entry naming a plain token", plain,
                "Get16 " + board_space + " 0x20 -> value=0x50"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    ToolResult result =
        RunWithDxe(c.Dxe, "Get32 " + platform_space + " 0x12\nGet16 " + board_space + " 0x20\n");
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Out.find("entry status: EFI_SUCCESS"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find(c.Line), std::string::npos) << result.Out;
  }
}

TEST_F(ImageInputs, DxeImageOptionAndDescriptionGiveTheSameRun) {
  ToolResult built =
      RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--pcd", Sample("platform.json"), "--list"});
  ToolResult given =
      RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--pei-image", dir_ + "/pei.img", "--dxe-image",
                             dir_ + "/dxe.img", "--vpd", dir_ + "/vpd.bin", "--vpd-address",
                             "0x70000000", "--list"});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  ASSERT_EQ(given.ExitCode, 0) << given.Err;
  // The sample's PcdSkuMarker has no value for SKU 0; both paths run it.
  EXPECT_EQ(Section(built.Out, "== Tallyman.efi"), Section(given.Out, "== Tallyman.efi"));
  EXPECT_EQ(Section(built.Out, "== PCD database"), Section(given.Out, "== PCD database"));
}

TEST_F(ImageInputs, FilesThatAreNoImagesAreRefused) {
  WriteText(dir_ + "/short.img", std::string(10, '\x01'));
  Bytes wrong = pair_->Dxe;
  wrong[0] ^= 0xFF;
  WriteBytes(dir_ + "/unsigned.img", wrong);
  // The same bytes as the RAW section of Tallyman's firmware file: refused alike.
  std::string pe = ReadText(Image("Tallyman.efi"));
  WriteBytes(dir_ + "/unsigned.ffs",
             formats::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER,
                                   {{EFI_SECTION_PE32, Bytes(pe.begin(), pe.end())},
                                    {EFI_SECTION_RAW, wrong}}));
  ToolResult packaged = RunTool(EFIHOST_TOOL, {dir_ + "/unsigned.ffs"});
  EXPECT_EQ(packaged.ExitCode, 1);
  EXPECT_NE(packaged.Err.find("its RAW section: DXE image: not a database image"),
            std::string::npos)
      << packaged.Err;
  for (const char *option : {"--pei-image", "--dxe-image"}) {
    for (const char *file : {"/short.img", "/unsigned.img"}) {
      SCOPED_TRACE(std::string(option) + " " + file);
      ToolResult result = RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), option, dir_ + file});
      EXPECT_EQ(result.ExitCode, 1);
      EXPECT_NE(result.Err.find(std::string(file) + ": "), std::string::npos) << result.Err;
      EXPECT_NE(result.Err.find("not a database image"), std::string::npos) << result.Err;
      EXPECT_EQ(result.Out, "");
    }
  }
}

TEST_F(ImageInputs, VpdValuesOutsideTheMappedRegionStopTheRunByName) {
  ToolResult none = RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--pei-image", dir_ + "/pei.img",
                                           "--dxe-image", dir_ + "/dxe.img", "--list"});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_NE(none.Err.find("token 10 (BoardTokenSpace.PcdBoardSerial) reads its VPD value at "
                          "0x70000000 (16 bytes), but no VPD region is mapped"),
            std::string::npos)
      << none.Err;
  EXPECT_EQ(none.Out, "");
  ToolResult shifted =
      RunTool(EFIHOST_TOOL,
              {Image("Tallyman.efi"), "--pei-image", dir_ + "/pei.img", "--dxe-image",
               dir_ + "/dxe.img", "--vpd", dir_ + "/vpd.bin", "--vpd-address", "0x70000008"});
  EXPECT_EQ(shifted.ExitCode, 1);
  EXPECT_NE(shifted.Err.find("the VPD region covers 0x70000008.."), std::string::npos)
      << shifted.Err;
}

TEST_F(ImageInputs, PeiImageTooBigForItsHobIsRefusedByBothTools) {
  WriteText(dir_ + "/big.json",
            R"({"spaces": [{"name": "S", "guid": "6F0C5D2A-41B7-4E9A-9C3D-1A2B3C4D5E6F"}],
    "tokens": [{"name": "Big", "space": "S", "phase": "PEI", "type": "POINTER", "max_size": 65535}]})");
  ToolResult build = RunTool(PCDIMAGE_TOOL, {"build", dir_ + "/big.json", "-o", dir_ + "/big"});
  EXPECT_EQ(build.ExitCode, 1);
  EXPECT_NE(build.Err.find("a GUID HOB can carry"), std::string::npos) << build.Err;
  ToolResult run = RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--pcd", dir_ + "/big.json"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("a GUID HOB can carry"), std::string::npos) << run.Err;

  // A PEI image file claiming a zero-fill area of gigabytes.
  Bytes huge = pair_->Pei;
  formats::StoreLe32(huge, HDR_ZERO_FILL_LENGTH, 0xFFFFFF00);
  WriteBytes(dir_ + "/huge-pei.img", huge);
  ToolResult file =
      RunTool(Capped(EFIHOST_TOOL), {Image("Tallyman.efi"), "--pei-image", dir_ + "/huge-pei.img"});
  EXPECT_EQ(file.ExitCode, 1) << file.Err;
  EXPECT_NE(file.Err.find("huge-pei.img: the PEI image needs"), std::string::npos) << file.Err;
}

TEST_F(ImageInputs, HugeZeroFillCostsNothingToInspectOrHandOver) {
  Bytes huge = pair_->Dxe;
  formats::StoreLe32(huge, HDR_ZERO_FILL_LENGTH, 0xFFFFFF00);
  WriteBytes(dir_ + "/huge-dxe.img", huge);
  ToolResult dump = RunTool(Capped(PCDIMAGE_TOOL), {"dump", dir_ + "/huge-dxe.img"});
  EXPECT_NE(dump.Out.find("ZeroFillLength       0xFFFFFF00"), std::string::npos) << dump.Err;
  EXPECT_LT(dump.ExitCode, 4) << dump.Err;  // an answer, not an abort
  ToolResult run = RunWithDxe(huge, "TokenGet16 5\n");
  EXPECT_LT(run.ExitCode, 128) << run.Err;
  EXPECT_NE(run.Out.find("entry status: "), std::string::npos) << run.Out;
}

TEST_F(ImageInputs, LargePointerSizeReachesTheDriverWithoutABufferOfThatSize) {
  ToolResult result = RunTool(
      Capped(EFIHOST_TOOL),
      {Image("Tallyman.efi"), "--pcd", Sample("platform.json"), "--script", "-"},
      "TokenSetPtr 9 hex:01 0xFFFFFFF0\nSetPtr PlatformTokenSpace 0x11 ascii:x 0x7FFFFFFF\n");
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_NE(result.Out.find("TokenSetPtr 9 hex:01 0xFFFFFFF0 -> status=EFI_INVALID_PARAMETER"),
            std::string::npos)
      << result.Out;
  EXPECT_NE(result.Out.find("0x7FFFFFFF -> status=EFI_INVALID_PARAMETER"), std::string::npos)
      << result.Out;
}

TEST_F(ImageInputs, TheDriversRefusalIsShownInWordsOnEveryPath) {
  // The first pointer token's CurrentSize (the second 16-bit entry of its
  // size-table run) above its MaxSize.
  Bytes dxe = pair_->Dxe;
  formats::StoreLe16(dxe, formats::LoadLe32(dxe, HDR_SIZE_TABLE_OFFSET) + 2, 0xFFFF);
  WriteBytes(dir_ + "/oversized.img", dxe);
  const std::string refusal =
      "   entry status: EFI_VOLUME_CORRUPTED\n"
      "   refused by its start-up checks: EFI_VOLUME_CORRUPTED: DXE image: local token 3: a "
      "current size is above its maximum size\n";
  ToolResult given = RunWithDxe(dxe, "");
  EXPECT_EQ(given.ExitCode, 0) << given.Err;
  EXPECT_NE(given.Out.find(refusal), std::string::npos) << given.Out;

  ToolResult ffs = RunTool(PCDIMAGE_TOOL, {"ffs", "--efi", Image("Tallyman.efi"), "--dxe",
                                           dir_ + "/oversized.img", "-o", dir_ + "/oversized.ffs"});
  ASSERT_EQ(ffs.ExitCode, 0) << ffs.Err;
  ToolResult packaged =
      RunTool(EFIHOST_TOOL, {dir_ + "/oversized.ffs", "--pei-image", dir_ + "/pei.img"});
  EXPECT_EQ(packaged.ExitCode, 0) << packaged.Err;
  EXPECT_NE(packaged.Out.find(refusal), std::string::npos) << packaged.Out;

  ToolResult dump = RunTool(PCDIMAGE_TOOL, {"dump", dir_ + "/pei.img", dir_ + "/oversized.img"});
  EXPECT_EQ(dump.ExitCode, 3);
  EXPECT_NE(dump.Out.find("Driver start-up verdict on the pair: refused with "
                          "EFI_VOLUME_CORRUPTED: DXE image: token "),
            std::string::npos)
      << dump.Out;
  EXPECT_NE(dump.Out.find("(local index 3): a current size is above its maximum size"),
            std::string::npos)
      << dump.Out;
}

TEST_F(ImageInputs, DxeImageWithoutItsPeiImageIsRunWithAWarning) {
  ToolResult result =
      RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--dxe-image", dir_ + "/dxe.img", "--vpd",
                             dir_ + "/vpd.bin", "--vpd-address", "0x70000000"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_NE(result.Err.find("warning: the DXE image's external map numbers its tokens after at "
                            "least 4 PEI tokens, but no PEI image is given"),
            std::string::npos)
      << result.Err;
  ToolResult with_pei =
      RunTool(EFIHOST_TOOL,
              {Image("Tallyman.efi"), "--pei-image", dir_ + "/pei.img", "--dxe-image",
               dir_ + "/dxe.img", "--vpd", dir_ + "/vpd.bin", "--vpd-address", "0x70000000"});
  EXPECT_EQ(with_pei.Err, "");
}

}  // namespace
}  // namespace efihost_test

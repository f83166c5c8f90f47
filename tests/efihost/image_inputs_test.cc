// What efihost does with the database images it is given: it refuses only
// files that are no images at all or that the platform cannot deliver, runs
// the rest whatever their content, and never lets an image's claims make it
// crash, allocate without bound or print memory that is not the image's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
// Clang announces the sanitizer through __has_feature. The query sits in a nested #if because a
// preprocessor without __has_feature could not parse it on the same line as the defined() test.
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
// Neither way of detecting the sanitizer exists, so the build counts as uninstrumented and the cap
// applies.
constexpr bool kUnderAsan = false;
#endif

// Caps the tool's address space, so that a request for gigabytes fails
// instead of succeeding slowly. Under AddressSanitizer the tool runs uncapped:
// the sanitizer reports an oversized allocation itself.
std::string Capped(const std::string &tool) {
  if (kUnderAsan) return tool;
  // Returns the path of a wrapper script to run in place of the tool. ulimit -v counts in KiB, so
  // 1048576 is 1 GiB. exec replaces the shell with the tool, so the exit code a test sees is the
  // tool's own, and the quoted "$@" keeps each argument whole.
  std::string script = ScratchDir("capped") + "/tool.sh";
  WriteText(script, "#!/bin/sh\nulimit -v 1048576\nexec '" + tool + "' \"$@\"\n");
  std::system(("chmod +x '" + script + "'").c_str());
  return script;
}

// The images are built once for the whole suite and shared. Tests copy a member of pair_ before
// patching it and save the copy under another file name, because later tests still rely on the
// original images and files.
class ImageInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("image_inputs");
    pair_ = new pcdimage::ImagePair(pcdimage::BuildImagesFromFile(Sample("platform.json")));
    WriteBytes(dir_ + "/pei.img", pair_->Pei);
    WriteBytes(dir_ + "/dxe.img", pair_->Dxe);
    // Relies on the sample platform having VPD data; PcdBoardSerial is stored there.
    WriteBytes(dir_ + "/vpd.bin", pair_->Vpd->Bytes);
  }
  static void TearDownTestSuite() { delete pair_; }

  // The sample pair with `dxe` in place of its DXE image, run with a session.
  static ToolResult RunWithDxe(const Bytes &dxe, const std::string &script,
                               const std::vector<std::string> &extra = {}) {
    // The same file is overwritten on every call, so a run sees the image passed to it and nothing
    // from an earlier case.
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
  // Owned by the suite: valid from SetUpTestSuite until TearDownTestSuite deletes it.
  static pcdimage::ImagePair *pair_;
};

std::string ImageInputs::dir_;
pcdimage::ImagePair *ImageInputs::pair_ = nullptr;

// Returns the part of a report that starts at the title and ends before the newline of the next
// "== " heading. The last section runs to the end of the text, and a title that does not occur
// gives an empty string.
std::string Section(const std::string &report, const std::string &title) {
  size_t start = report.find(title);
  if (start == std::string::npos) return "";
  size_t end = report.find("\n== ", start + 1);
  return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Patches the external map in two ways that the driver must cope with at run time. Both cases run
// the same two reads, and each checks the line that its own patch affects.
TEST_F(ImageInputs, ExternalMapInAnyOrderAndNamingPlainTokensRuns) {
  // The map's position is read from the image header, so the test does not depend on where the
  // builder places it.
  const uint32_t map = formats::LoadLe32(pair_->Dxe, HDR_EXTERNAL_MAP_OFFSET);
  const uint32_t second = map + EXTERNAL_ENTRY_SIZE;
  Bytes swapped = pair_->Dxe;
  // Exchanges the first two entries in place, which puts them out of token order while the map
  // keeps its size and contents.
  std::swap_ranges(swapped.begin() + map, swapped.begin() + second, swapped.begin() + second);
  Bytes plain = pair_->Dxe;
  // entry 0 names plain token 5 (PcdConsoleColumns)
  formats::StoreLe16(plain, map + EXTERNAL_ENTRY_LOCAL_TOKEN, 5);
  const std::string platform_space = "6F1E3C52-8A04-4D7B-9C35-2B7F1D0E4A91";
  const std::string board_space = "A3C95B17-2E60-4F8D-B1A4-7D0C6E2F9B53";
  // In the second case entry 0 is the one found under the board space and 0x20. Once it names
  // local token 5, the read returns that token's 0x50, which is 80 columns.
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

// Runs the driver once on a database that efihost builds from the description and once on the
// image files. Just the driver and database sections are compared, since the inputs of the two
// runs differ.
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
  // Flipping every bit of the first byte changes it whatever its value was, which spoils the
  // signature and leaves the length intact.
  Bytes wrong = pair_->Dxe;
  wrong[0] ^= 0xFF;
  WriteBytes(dir_ + "/unsigned.img", wrong);
  // The same bytes as the RAW section of Tallyman's firmware file: refused alike.
  std::string pe = ReadText(Image("Tallyman.efi"));
  WriteBytes(dir_ + "/unsigned.ffs",
             formats::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER,
                                   {{EFI_SECTION_PE32, Bytes(pe.begin(), pe.end())},
                                    {EFI_SECTION_RAW, wrong}}));
  // The message has to point at the RAW section, since the file named on the command line is the
  // package and not the image.
  ToolResult packaged = RunTool(EFIHOST_TOOL, {dir_ + "/unsigned.ffs"});
  EXPECT_EQ(packaged.ExitCode, 1);
  EXPECT_NE(packaged.Err.find("its RAW section: DXE image: not a database image"),
            std::string::npos)
      << packaged.Err;
  // Four combinations: either option with a file that is too short or one with a spoiled
  // signature. Both options must name the file in the message.
  for (const char *option : {"--pei-image", "--dxe-image"}) {
    for (const char *file : {"/short.img", "/unsigned.img"}) {
      SCOPED_TRACE(std::string(option) + " " + file);
      ToolResult result = RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), option, dir_ + file});
      EXPECT_EQ(result.ExitCode, 1);
      EXPECT_NE(result.Err.find(std::string(file) + ": "), std::string::npos) << result.Err;
      EXPECT_NE(result.Err.find("not a database image"), std::string::npos) << result.Err;
      // The refusal comes before any report text is printed.
      EXPECT_EQ(result.Out, "");
    }
  }
}

TEST_F(ImageInputs, VpdValuesOutsideTheMappedRegionStopTheRunByName) {
  // The DXE image refers to its VPD value by absolute address. Without a mapped region the read
  // cannot be served, so efihost stops before running the driver and names the token, the address
  // and the size.
  ToolResult none = RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--pei-image", dir_ + "/pei.img",
                                           "--dxe-image", dir_ + "/dxe.img", "--list"});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_NE(none.Err.find("token 10 (BoardTokenSpace.PcdBoardSerial) reads its VPD value at "
                          "0x70000000 (16 bytes), but no VPD region is mapped"),
            std::string::npos)
      << none.Err;
  EXPECT_EQ(none.Out, "");
  // Mapped 8 bytes too high, the region starts at 0x70000008 while the value starts at 0x70000000,
  // so its first half lies outside.
  ToolResult shifted =
      RunTool(EFIHOST_TOOL,
              {Image("Tallyman.efi"), "--pei-image", dir_ + "/pei.img", "--dxe-image",
               dir_ + "/dxe.img", "--vpd", dir_ + "/vpd.bin", "--vpd-address", "0x70000008"});
  EXPECT_EQ(shifted.ExitCode, 1);
  EXPECT_NE(shifted.Err.find("the VPD region covers 0x70000008.."), std::string::npos)
      << shifted.Err;
}

// The length field of a HOB has 16 bits and covers the header as well as the data, so a single
// value of 65535 bytes already leaves no room. The image builder and efihost must both refuse,
// with the same wording.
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
  // Just under 4 GiB, claimed by a header field while the file keeps its small size.
  formats::StoreLe32(huge, HDR_ZERO_FILL_LENGTH, 0xFFFFFF00);
  WriteBytes(dir_ + "/huge-pei.img", huge);
  // Under the 1 GiB cap an attempt to allocate the claimed size would fail, so the orderly message
  // shows that the size is judged before memory is requested.
  ToolResult file =
      RunTool(Capped(EFIHOST_TOOL), {Image("Tallyman.efi"), "--pei-image", dir_ + "/huge-pei.img"});
  EXPECT_EQ(file.ExitCode, 1) << file.Err;
  EXPECT_NE(file.Err.find("huge-pei.img: the PEI image needs"), std::string::npos) << file.Err;
}

// The same claim in a DXE image. The tools may accept or refuse it, so the checks bound the exit
// codes instead of fixing one.
TEST_F(ImageInputs, HugeZeroFillCostsNothingToInspectOrHandOver) {
  Bytes huge = pair_->Dxe;
  formats::StoreLe32(huge, HDR_ZERO_FILL_LENGTH, 0xFFFFFF00);
  WriteBytes(dir_ + "/huge-dxe.img", huge);
  // The dump prints the field as it is found, which needs no memory for the area it describes.
  ToolResult dump = RunTool(Capped(PCDIMAGE_TOOL), {"dump", dir_ + "/huge-dxe.img"});
  EXPECT_NE(dump.Out.find("ZeroFillLength       0xFFFFFF00"), std::string::npos) << dump.Err;
  EXPECT_LT(dump.ExitCode, 4) << dump.Err;  // an answer, not an abort
  ToolResult run = RunWithDxe(huge, "TokenGet16 5\n");
  // Codes from 128 upwards are what a shell reports for a process ended by a signal. The driver's
  // verdict is left open, but an entry status must appear.
  EXPECT_LT(run.ExitCode, 128) << run.Err;
  EXPECT_NE(run.Out.find("entry status: "), std::string::npos) << run.Out;
}

TEST_F(ImageInputs, LargePointerSizeReachesTheDriverWithoutABufferOfThatSize) {
  // One byte of data goes with a stated size of 0xFFFFFFF0, and the second call states 0x7FFFFFFF.
  // The size must reach the driver as a number: a buffer of either size would not fit under the 1
  // GiB cap, and the test would not see the driver's own EFI_INVALID_PARAMETER.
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
  // A refused start-up is an entry that failed: exit 3 unless expected.
  ToolResult given = RunWithDxe(dxe, "");
  EXPECT_EQ(given.ExitCode, 3) << given.Err;
  EXPECT_NE(given.Out.find(refusal), std::string::npos) << given.Out;

  ToolResult ffs = RunTool(PCDIMAGE_TOOL, {"ffs", "--efi", Image("Tallyman.efi"), "--dxe",
                                           dir_ + "/oversized.img", "-o", dir_ + "/oversized.ffs"});
  ASSERT_EQ(ffs.ExitCode, 0) << ffs.Err;
  ToolResult packaged =
      RunTool(EFIHOST_TOOL, {dir_ + "/oversized.ffs", "--pei-image", dir_ + "/pei.img",
                             "--expect-entry", "EFI_VOLUME_CORRUPTED"});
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
  // A warning and not a refusal: the run goes ahead and ends normally.
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_NE(result.Err.find("warning: the DXE image's external map numbers its tokens after at "
                            "least 4 PEI tokens, but no PEI image is given"),
            std::string::npos)
      << result.Err;
  // The counterpart run adds the PEI image and must print nothing to the error output, which ties
  // the warning to the missing image.
  ToolResult with_pei =
      RunTool(EFIHOST_TOOL,
              {Image("Tallyman.efi"), "--pei-image", dir_ + "/pei.img", "--dxe-image",
               dir_ + "/dxe.img", "--vpd", dir_ + "/vpd.bin", "--vpd-address", "0x70000000"});
  EXPECT_EQ(with_pei.Err, "");
}

namespace shared_heads {

// A DXE image whose tokens all share one SKU head, one list of SKU elements
// whose variable heads all name one long variable name, and one long token
// name: small on disk, but every token leads to all of it. Tokens are
// UINT8 HII tokens, each element's default the same byte.
struct SharedHeadsShape {
  uint32_t Tokens;
  uint32_t Elements;
  uint32_t VariableNameUnits;
  uint32_t TokenNameLength;
};

uint32_t Align4(uint32_t offset) { return (offset + 3) & ~3u; }

Bytes SharedHeadsImage(const SharedHeadsShape &shape) {
  const uint32_t token_table = PCD_HEADER_SIZE;
  const uint32_t sku_head = token_table + 4 * shape.Tokens;
  const uint32_t sku_list = sku_head + SKU_HEAD_SIZE;
  const uint32_t variable_heads = Align4(sku_list + 1 + shape.Elements);
  const uint32_t guid_table = variable_heads + VARIABLE_HEAD_SIZE * shape.Elements;
  const uint32_t pool = guid_table + GUID_ENTRY_SIZE;
  const uint32_t space_name = 2 * shape.VariableNameUnits + 2;  // pool offsets
  const uint32_t token_name = space_name + 2;
  const uint32_t name_table = Align4(pool + token_name + shape.TokenNameLength + 1);
  const uint32_t value = name_table + NAME_ENTRY_SIZE * shape.Tokens;
  const uint32_t end = Align4(value + 1);
  Bytes image(end, 0);
  formats::StoreGuid(image, HDR_SIGNATURE, PCD_IMAGE_SIGNATURE_GUID);
  formats::StoreLe32(image, HDR_IMAGE_LENGTH, end);
  formats::StoreLe32(image, HDR_TOKEN_TABLE_OFFSET, token_table);
  formats::StoreLe32(image, HDR_EXTERNAL_MAP_OFFSET, end);
  formats::StoreLe32(image, HDR_SPACE_GUID_TABLE_OFFSET, guid_table);
  formats::StoreLe32(image, HDR_STRING_POOL_OFFSET, pool);
  formats::StoreLe32(image, HDR_SIZE_TABLE_OFFSET, end);
  formats::StoreLe32(image, HDR_NAME_TABLE_OFFSET, name_table);
  formats::StoreLe16(image, HDR_TOKEN_COUNT, static_cast<uint16_t>(shape.Tokens));
  formats::StoreLe16(image, HDR_SPACE_GUID_COUNT, 1);
  for (uint32_t t = 0; t < shape.Tokens; ++t) {
    formats::StoreLe32(image, token_table + 4 * t,
                       TOKEN_KIND_HII | TOKEN_KIND_SKU | TOKEN_WIDTH_8 | sku_head);
    formats::StoreLe32(image, name_table + NAME_ENTRY_SIZE * t + NAME_ENTRY_SPACE_NAME_OFFSET,
                       space_name);
    formats::StoreLe32(image, name_table + NAME_ENTRY_SIZE * t + NAME_ENTRY_TOKEN_NAME_OFFSET,
                       token_name);
  }
  formats::StoreLe32(image, sku_head + SKU_HEAD_DATA_START_OFFSET, variable_heads);
  formats::StoreLe32(image, sku_head + SKU_HEAD_SKU_LIST_OFFSET, sku_list);
  image[sku_list] = static_cast<uint8_t>(shape.Elements);
  for (uint32_t e = 0; e < shape.Elements; ++e) {
    image[sku_list + 1 + e] = static_cast<uint8_t>(e);
    const uint32_t head = variable_heads + VARIABLE_HEAD_SIZE * e;
    formats::StoreLe32(image, head + VARIABLE_HEAD_NAME_OFFSET, 0);
    formats::StoreLe32(image, head + VARIABLE_HEAD_DEFAULT_OFFSET, value);
  }
  formats::StoreGuid(image, guid_table,
                     EFI_GUID{0x5A5A0001, 0x1, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xA1}});
  for (uint32_t u = 0; u < shape.VariableNameUnits; ++u)
    formats::StoreLe16(image, pool + 2 * u, 'V');
  image[pool + space_name] = 'S';
  for (uint32_t c = 0; c < shape.TokenNameLength; ++c) image[pool + token_name + c] = 'T';
  image[value] = 0x5A;
  return image;
}

}  // namespace shared_heads

// Heads, SKU lists and names that many tokens share are read and printed
// once: the report and the listing stay proportional to the image, in
// bounded memory (the reader once decoded every element of every token).
TEST_F(ImageInputs, SharedHeadsKeepTheReportProportionalToTheImage) {
  const Bytes image = shared_heads::SharedHeadsImage({4000, 64, 1024, 1024});
  WriteBytes(dir_ + "/shared.img", image);
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> args = {Image("Tallyman.efi"), "--dxe-image", dir_ + "/shared.img",
                                     "--list"};
    if (json) args.push_back("--json");
    ToolResult result = RunTool(Capped(EFIHOST_TOOL), args);
    ASSERT_EQ(result.ExitCode, 0) << result.Err << result.Out.substr(0, 2000);
    EXPECT_LT(result.Out.size(), 40 * image.size());
    if (!json) {
      // The first token shows every SKU's value, the others refer to it; the
      // long name is cut with its length.
      EXPECT_NE(result.Out.find(" S." + std::string(126, 'T') + "...(1026)  UINT8  HII"),
                std::string::npos)
          << result.Out.substr(0, 3000);
      EXPECT_NE(result.Out.find(" 0x3f:0x5a\n"), std::string::npos);
      EXPECT_NE(result.Out.find("  as token 0x1\n"), std::string::npos);
      continue;
    }
    EXPECT_EQ(SchemaProblems(result.Out), "");
    nlohmann::json document = nlohmann::json::parse(result.Out);
    const nlohmann::json &list = document["list"];
    ASSERT_EQ(list.size(), 4000u);
    EXPECT_EQ(list[0]["skus"].size(), 64u);
    EXPECT_EQ(list[0]["skus"]["63"]["value"], 0x5A);
    EXPECT_EQ(list[0]["name_length"], 1026);
    EXPECT_EQ(list[3999]["skus_same_as_token"], 1);
    EXPECT_FALSE(list[3999].contains("skus"));
  }
}

}  // namespace
}  // namespace efihost_test

namespace efihost_test {
namespace {

// Running out of memory ends the run with a message and exit 1, never an
// abort: here a VPD region file larger than the address space allowed.
TEST_F(ImageInputs, OutOfMemoryIsAMessageNotAnAbort) {
  if (kUnderAsan) GTEST_SKIP() << "the cap that makes memory run out is off under ASan";
  const std::string big = dir_ + "/big-vpd.bin";
  ASSERT_EQ(std::system(("truncate -s 3G '" + big + "'").c_str()), 0);
  ToolResult result = RunTool(Capped(EFIHOST_TOOL), {Image("JotterX64.efi"), "--vpd", big,
                                                     "--vpd-address", "0x70000000"});
  std::remove(big.c_str());
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_NE(result.Err.find("efihost: out of memory:"), std::string::npos) << result.Err;
}

}  // namespace
}  // namespace efihost_test

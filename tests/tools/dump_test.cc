// The dump on images that are not what they claim: it reports, never reads
// past the bytes it has.
#include <functional>

#include "formats/bytes.h"
#include "pcd/image_format.h"
#include "tests/tools/build_helpers.h"

namespace {

using nlohmann::json;
using pcdimage_test::MustBuild;
using pcdimage_test::OneSpace;

bool HasProblem(const json &dump, const std::string &part) {
  for (const json &problem : dump["problems"])
    if (problem["message"].get<std::string>().find(part) != std::string::npos) return true;
  return false;
}

std::vector<uint8_t> SmallImage() {
  json tokens = {{{"name", "Num"}, {"type", "UINT32"}, {"value", 7}},
                 {{"name", "Str"}, {"type", "POINTER"}, {"kind", "string"}, {"value", "hi"}}};
  return MustBuild(OneSpace(tokens)).Dxe;
}

TEST(Dump, MalformedImages) {
  struct Case {
    const char *What;
    std::function<void(std::vector<uint8_t> &)> Break;
    const char *Problem;
  };
  const Case kCases[] = {
      {"shorter than a header", [](std::vector<uint8_t> &image) { image.resize(10); },
       "fewer than the 64-byte header"},
      {"truncated", [](std::vector<uint8_t> &image) { image.resize(image.size() - 8); },
       "fewer than ImageLength"},
      {"foreign signature", [](std::vector<uint8_t> &image) { image[0] ^= 0xFF; },
       "is not the database image signature"},
      {"storage beyond the image",
       [](std::vector<uint8_t> &image) {
         uint32_t table = formats::LoadLe32(image, HDR_TOKEN_TABLE_OFFSET);
         formats::StoreLe32(image, table, TOKEN_WIDTH_32 | 0xEFFF0);
       },
       "lies beyond the image"},
      {"kind outside the format",
       [](std::vector<uint8_t> &image) {
         uint32_t table = formats::LoadLe32(image, HDR_TOKEN_TABLE_OFFSET);
         formats::StoreLe32(image, table,
                            TOKEN_KIND_STRING | TOKEN_KIND_VPD | TOKEN_WIDTH_32 | 0x40);
       },
       "is not part of the format"},
      {"string head beyond the pool",
       [](std::vector<uint8_t> &image) {
         uint32_t table = formats::LoadLe32(image, HDR_TOKEN_TABLE_OFFSET);
         uint32_t head = formats::LoadLe32(image, table + 4) & TOKEN_OFFSET_MASK;
         formats::StoreLe32(image, head, 0x7FFFFFF0);
       },
       "lies beyond the image"},
      {"token table beyond the image",
       [](std::vector<uint8_t> &image) { formats::StoreLe16(image, HDR_TOKEN_COUNT, 0xFFFF); },
       "extends beyond the image"},
      {"name table beyond the image",
       [](std::vector<uint8_t> &image) {
         formats::StoreLe32(image, HDR_NAME_TABLE_OFFSET, 0x10000);
       },
       "lies beyond the image"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> image = SmallImage();
    c.Break(image);
    json dump = pcdimage::DumpImage(image);
    EXPECT_TRUE(HasProblem(dump, c.Problem)) << dump["problems"].dump();
    EXPECT_FALSE(pcdimage::DumpJsonToText(dump).empty());
  }
}

TEST(Dump, ClaimsPastTheInitialisedBytesAreOneProblemEach) {
  std::vector<uint8_t> image = SmallImage();
  formats::StoreLe16(image, HDR_TOKEN_COUNT, 0xFFFF);  // 65,535 tokens
  formats::StoreLe16(image, HDR_EXTERNAL_TOKEN_COUNT, 0xFFFF);
  formats::StoreLe32(image, HDR_ZERO_FILL_LENGTH, 0xEDFFFFFF);  // all of them "readable" as zeros
  json dump = pcdimage::DumpImage(image);
  EXPECT_LT(dump["tokens"].size(), 64u);
  EXPECT_LT(dump["external_map"].size(), 64u);
  EXPECT_LT(dump["problems"].size(), 16u) << dump["problems"].dump();
  EXPECT_TRUE(HasProblem(dump, "extends beyond the image's initialised bytes"));
}

TEST(Dump, AllZeroHeaderIsTheEmptyImage) {
  json dump = pcdimage::DumpImage(std::vector<uint8_t>(64, 0));
  EXPECT_EQ(dump["empty"], true);
  EXPECT_EQ(dump["problems"], json::array());
  EXPECT_NE(pcdimage::DumpJsonToText(dump).find("empty image"), std::string::npos);
}

TEST(Dump, NumberingOfADxeImage) {
  json tokens = {{{"name", "A"}, {"phase", "PEI"}, {"type", "UINT8"}},
                 {{"name", "B"}, {"phase", "PEI"}, {"type", "UINT8"}},
                 {{"name", "C"}, {"type", "UINT8"}}};
  pcdimage::ImagePair pair = MustBuild(OneSpace(tokens));
  // No external map to learn from: numbered as if no PEI tokens preceded it.
  json assumed = pcdimage::DumpImage(pair.Dxe);
  EXPECT_EQ(assumed["numbering"]["source"], "assumed");
  EXPECT_EQ(assumed["tokens"][0]["token_number"], 1);
  EXPECT_NE(pcdimage::DumpJsonToText(assumed).find("--pei-token-count"), std::string::npos);
  pcdimage::DumpOptions options;
  options.PeiTokenCount = 2;
  json given = pcdimage::DumpImage(pair.Dxe, options);
  EXPECT_EQ(given["tokens"][0]["token_number"], 3);
  EXPECT_EQ(given["tokens"][0]["local_index"], 0);
}

TEST(Dump, ExternalEntryNamingAnotherImagesToken) {
  json tokens = {{{"name", "A"}, {"type", "UINT8"}},
                 {{"name", "X"}, {"type", "UINT8"}, {"external", 1}}};
  std::vector<uint8_t> image = MustBuild(OneSpace(tokens)).Dxe;
  pcdimage::DumpOptions options;
  options.PeiTokenCount = 4;  // the map says token 2, which would be a PEI token
  json dump = pcdimage::DumpImage(image, options);
  EXPECT_TRUE(HasProblem(dump, "LocalToken 2 is not a token of this image (5..6)"))
      << dump["problems"].dump();
}

TEST(Dump, MapInAnyOrderAndNamingPlainTokensIsNoProblem) {
  json tokens = {{{"name", "A"}, {"type", "UINT8"}},
                 {{"name", "X"}, {"type", "UINT8"}, {"external", 1}},
                 {{"name", "Y"}, {"type", "UINT8"}, {"external", 2}}};
  std::vector<uint8_t> image = MustBuild(OneSpace(tokens)).Dxe;
  const uint32_t map = formats::LoadLe32(image, HDR_EXTERNAL_MAP_OFFSET);
  const uint32_t second = map + EXTERNAL_ENTRY_SIZE;
  std::swap_ranges(image.begin() + map, image.begin() + second, image.begin() + second);
  // the first entry now names plain token 1
  formats::StoreLe16(image, map + EXTERNAL_ENTRY_LOCAL_TOKEN, 1);
  json dump = pcdimage::DumpImage(image);
  EXPECT_EQ(dump["problems"], json::array());
  EXPECT_EQ(dump["numbering"]["pei_token_count"], 0);
  EXPECT_EQ(dump["tokens"][0]["external"][0]["ExternalToken"], 2);
}

TEST(Dump, TextShowsEveryHeaderField) {
  std::string text = pcdimage::DumpImageText(SmallImage());
  for (const char *field :
       {"Signature", "Reserved16", "ImageLength", "ZeroFillLength", "TokenTableOffset",
        "ExternalMapOffset", "SpaceGuidTableOffset", "StringPoolOffset", "SizeTableOffset",
        "Reserved48", "NameTableOffset", "TokenCount", "ExternalTokenCount", "SpaceGuidCount",
        "ActiveSkuId", "Reserved63"})
    EXPECT_NE(text.find(field), std::string::npos) << field;
  EXPECT_NE(text.find("gSp.Str"), std::string::npos);
  EXPECT_NE(text.find("text \"hi\""), std::string::npos);
  EXPECT_NE(text.find("value 0x7 (7)"), std::string::npos);
}

}  // namespace

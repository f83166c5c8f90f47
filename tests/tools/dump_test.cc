// The dump on images that are not what they claim: it reports, never reads
// past the bytes it has.
#include <functional>

#include <gmock/gmock.h>

#include "formats/bytes.h"
#include "pcd/image_format.h"
#include "tests/tools/build_helpers.h"

namespace {

using nlohmann::json;
using pcdimage_test::MustBuild;
using pcdimage_test::OneSpace;
using pcdimage_test::PointTablesAt;
using pcdimage_test::RawImage;

bool HasProblem(const json &dump, const std::string &part) {
  for (const json &problem : dump["problems"])
    if (problem["message"].get<std::string>().find(part) != std::string::npos) return true;
  return false;
}

// The order of the two tokens matters to the cases below: Num's descriptor is the first word of
// the token table and Str's the second, at table + 4.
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
    EXPECT_TRUE(pcdimage_test::MatchesSchema(dump, "pcdimage-dump"));
    EXPECT_FALSE(pcdimage::DumpJsonToText(dump).empty());
  }
}

TEST(Dump, ClaimsPastTheInitialisedBytesAreOneProblemEach) {
  std::vector<uint8_t> image = SmallImage();
  // 65,535 descriptors of 4 bytes would take 262,140 bytes, far more than the image holds.
  formats::StoreLe16(image, HDR_TOKEN_COUNT, 0xFFFF);  // 65,535 tokens
  formats::StoreLe16(image, HDR_EXTERNAL_TOKEN_COUNT, 0xFFFF);
  // With this length, a bound taken from ImageLength plus ZeroFillLength would let both tables
  // through. The limits below hold only if the dump stops at the bytes really present and reports
  // once per table, not once per entry.
  formats::StoreLe32(image, HDR_ZERO_FILL_LENGTH, 0xEDFFFFFF);  // all of them "readable" as zeros
  json dump = pcdimage::DumpImage(image);
  EXPECT_LT(dump["tokens"].size(), 64u);
  EXPECT_LT(dump["external_map"].size(), 64u);
  EXPECT_LT(dump["problems"].size(), 16u) << dump["problems"].dump();
  EXPECT_TRUE(HasProblem(dump, "extends beyond the image's initialised bytes"));
}

TEST(Dump, RefusalsNameHeaderFieldsAndTokenNumbers) {
  json tokens = {{{"name", "A"}, {"phase", "PEI"}, {"type", "UINT8"}},
                 {{"name", "B"}, {"phase", "PEI"}, {"type", "UINT8"}},
                 {{"name", "C"}, {"type", "UINT8"}},
                 {{"name", "D"}, {"type", "UINT32"}}};
  pcdimage::ImagePair pair = MustBuild(OneSpace(tokens));
  std::vector<uint8_t> table_outside = pair.Dxe;
  formats::StoreLe32(table_outside, HDR_TOKEN_TABLE_OFFSET, 0x7FFFFFF0);
  json verdict = pcdimage::DriverVerdict(&pair.Pei, table_outside);
  EXPECT_EQ(verdict["accepted"], false);
  EXPECT_EQ(verdict["field"], "TokenTableOffset");
  EXPECT_NE(verdict["reason"].get<std::string>().find("DXE image: header field TokenTableOffset: "),
            std::string::npos)
      << verdict.dump();

  // The DXE image's second token (token 4 after two PEI tokens) with its
  // value beyond the image.
  std::vector<uint8_t> value_outside = pair.Dxe;
  uint32_t table = formats::LoadLe32(value_outside, HDR_TOKEN_TABLE_OFFSET);
  formats::StoreLe32(value_outside, table + 4,
                     TOKEN_WIDTH_32 | (formats::LoadLe32(value_outside, HDR_IMAGE_LENGTH) - 2));
  verdict = pcdimage::DriverVerdict(&pair.Pei, value_outside);
  EXPECT_EQ(verdict["accepted"], false);
  EXPECT_EQ(verdict["token_number"], 4);
  EXPECT_NE(verdict["reason"].get<std::string>().find("DXE image: token 4 (local index 1): "),
            std::string::npos)
      << verdict.dump();
  EXPECT_EQ(verdict["reason"].get<std::string>().find("local token"), std::string::npos);
}

// 64 bytes are exactly one header. Its signature is zero as well, yet that must not be reported as
// a foreign one.
TEST(Dump, AllZeroHeaderIsTheEmptyImage) {
  json dump = pcdimage::DumpImage(std::vector<uint8_t>(64, 0));
  EXPECT_EQ(dump["empty"], true);
  EXPECT_EQ(dump["problems"], json::array());
  EXPECT_NE(pcdimage::DumpJsonToText(dump).find("empty image"), std::string::npos);
}

// C is the only token in the DXE image, at local index 0. Its number is the count of PEI tokens
// plus the local index plus 1: 0 + 0 + 1 = 1 when assumed, 2 + 0 + 1 = 3 when the count is given.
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

// Built without PEI tokens, so A is token 1, X is token 2 and the map holds LocalToken 2. A count
// of 4 renumbers the two tokens to 5 and 6, and the map no longer fits.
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

// A, X and Y are tokens 1, 2 and 3, and the map starts as 1 to 2, 2 to 3 (ExternalToken to
// LocalToken). After the swap and the store it reads 2 to 1, 1 to 2, so A carries ExternalToken 2.
// The base of 0 must still be found from this map.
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

// The last three checks cover a name joined from space and token, a string value and a number
// shown in both bases.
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

// `tokens` HII SKU tokens sharing one head of `skus` elements, every element
// naming one variable of `name_units` characters.
std::vector<uint8_t> SharedHiiHeads(uint32_t tokens, uint32_t skus, uint32_t name_units) {
  RawImage image;
  uint32_t table = image.Append(4ull * tokens);
  uint32_t guids = image.Append(16);
  uint32_t head = image.Append(SKU_HEAD_SIZE);
  uint32_t list = image.Append(1 + skus);
  uint32_t elements = image.Append(VARIABLE_HEAD_SIZE * skus);
  uint32_t value = image.Append(4);
  uint32_t pool = image.Append(2ull * name_units + 2);
  std::vector<uint8_t> &bytes = image.Bytes();
  for (uint32_t u = 0; u < name_units; ++u) formats::StoreLe16(bytes, pool + 2 * u, 'A' + u % 26);
  formats::StoreLe32(bytes, HDR_TOKEN_TABLE_OFFSET, table);
  formats::StoreLe32(bytes, HDR_EXTERNAL_MAP_OFFSET, guids);
  formats::StoreLe32(bytes, HDR_SPACE_GUID_TABLE_OFFSET, guids);
  formats::StoreLe32(bytes, HDR_STRING_POOL_OFFSET, pool);
  formats::StoreLe32(bytes, HDR_SIZE_TABLE_OFFSET, pool);
  bytes[guids] = 0x5A;
  formats::StoreLe32(bytes, head + SKU_HEAD_DATA_START_OFFSET, elements);
  formats::StoreLe32(bytes, head + SKU_HEAD_SKU_LIST_OFFSET, list);
  bytes[list] = static_cast<uint8_t>(skus);
  for (uint32_t i = 0; i < skus; ++i) {
    bytes[list + 1 + i] = static_cast<uint8_t>(i);
    uint32_t element = elements + VARIABLE_HEAD_SIZE * i;
    formats::StoreLe32(bytes, element + VARIABLE_HEAD_NAME_OFFSET, 0);
    formats::StoreLe32(bytes, element + VARIABLE_HEAD_DEFAULT_OFFSET, value);
  }
  for (uint32_t t = 0; t < tokens; ++t)
    formats::StoreLe32(bytes, table + 4 * t,
                       TOKEN_KIND_HII | TOKEN_KIND_SKU | TOKEN_WIDTH_8 | head);
  return image.Finish(tokens);
}

TEST(DumpSize, SharedHeadAndNameAreListedOnce) {
  // 274 KB: 65,535 tokens, one 255-element head, one 4,096-unit name.
  std::vector<uint8_t> image = SharedHiiHeads(65535, 255, 4096);
  ASSERT_LT(image.size(), 280000u);
  json dump = pcdimage::DumpImage(image);
  EXPECT_EQ(dump["problems"], json::array());
  ASSERT_EQ(dump["tokens"].size(), 65535u);
  EXPECT_EQ(dump["tokens"][0]["elements"].size(), 255u);
  EXPECT_EQ(dump["tokens"][65534]["same_as_token"], 1);
  EXPECT_FALSE(dump["tokens"][65534].contains("elements"));
  ASSERT_EQ(dump["variable_names"].size(), 1u);
  EXPECT_EQ(dump["variable_names"]["0"]["length"], 4096);
  std::string text = pcdimage::DumpJsonToText(dump);
  std::string json_text = dump.dump(2);
  // Both stay within a small multiple of the image, each name once.
  EXPECT_LT(text.size(), 100 * image.size());
  EXPECT_LT(json_text.size(), 100 * image.size());
  const std::string name_start = "L\"ABCDEFGH";
  EXPECT_EQ(text.find(name_start), text.rfind(name_start));
  EXPECT_NE(text.find(name_start), std::string::npos);
  // The same shape with a name no table shares: still one entry per offset.
  std::vector<uint8_t> small = SharedHiiHeads(4, 3, 8);
  EXPECT_TRUE(pcdimage_test::MatchesSchema(pcdimage::DumpImage(small), "pcdimage-dump"));
}

TEST(DumpSize, DiffComparesSharedElementsAsTheirOwn) {
  std::vector<uint8_t> shared = SharedHiiHeads(2, 3, 8);
  // The same database with token 2's elements a copy of token 1's, elsewhere.
  std::vector<uint8_t> copied = shared;
  uint32_t table = formats::LoadLe32(copied, HDR_TOKEN_TABLE_OFFSET);
  uint32_t head = formats::LoadLe32(copied, table) & TOKEN_OFFSET_MASK;
  uint32_t elements = formats::LoadLe32(copied, head + SKU_HEAD_DATA_START_OFFSET);
  uint32_t copy = static_cast<uint32_t>(copied.size());
  copied.insert(copied.end(), shared.begin() + head, shared.begin() + head + SKU_HEAD_SIZE);
  formats::StoreLe32(copied, copy + SKU_HEAD_DATA_START_OFFSET, copy + SKU_HEAD_SIZE);
  copied.insert(copied.end(), shared.begin() + elements,
                shared.begin() + elements + 3 * VARIABLE_HEAD_SIZE);
  copied.resize((copied.size() + 7) / 8 * 8, 0);
  formats::StoreLe32(copied, HDR_IMAGE_LENGTH, static_cast<uint32_t>(copied.size()));
  formats::StoreLe32(copied, table + 4, TOKEN_KIND_HII | TOKEN_KIND_SKU | TOKEN_WIDTH_8 | copy);
  json a = pcdimage::DumpImage(shared), b = pcdimage::DumpImage(copied);
  ASSERT_TRUE(a["tokens"][1].contains("same_as_token"));
  ASSERT_FALSE(b["tokens"][1].contains("same_as_token"));
  json diff = pcdimage::DiffDatabases({a}, {b});
  EXPECT_TRUE(pcdimage::DiffIsEmpty(diff)) << diff.dump();
}

TEST(DumpSize, LongValuesAreCappedWithTheirLength) {
  // One pointer SKU token, 255 elements of 65,535 bytes, all in the
  // zero-fill area: about 600 bytes of image.
  RawImage raw;
  uint32_t table = raw.Append(4);
  uint32_t head = raw.Append(SKU_HEAD_SIZE);
  uint32_t list = raw.Append(256);
  uint32_t sizes = raw.Append(2 * 256);
  std::vector<uint8_t> &bytes = raw.Bytes();
  PointTablesAt(bytes, table);
  formats::StoreLe32(bytes, HDR_SIZE_TABLE_OFFSET, sizes);
  formats::StoreLe32(bytes, table, TOKEN_KIND_SKU | TOKEN_WIDTH_PTR | head);
  uint32_t image_length = static_cast<uint32_t>((bytes.size() + 7) / 8 * 8);
  formats::StoreLe32(bytes, head + SKU_HEAD_DATA_START_OFFSET, image_length);
  formats::StoreLe32(bytes, head + SKU_HEAD_SKU_LIST_OFFSET, list);
  bytes[list] = 255;
  for (uint32_t i = 0; i < 256; ++i) {
    if (i < 255) bytes[list + 1 + i] = static_cast<uint8_t>(i);
    formats::StoreLe16(bytes, sizes + 2 * i, 0xFFFF);
  }
  std::vector<uint8_t> image = raw.Finish(1, 0, 255 * 0xFFFF);
  ASSERT_LT(image.size(), 1100u);
  json dump = pcdimage::DumpImage(image);
  EXPECT_EQ(dump["problems"], json::array());
  const json &value = dump["tokens"][0]["elements"]["254"]["storage"]["value"];
  EXPECT_EQ(value["length"], 0xFFFF);
  EXPECT_EQ(value["truncated"], true);
  EXPECT_EQ(value["bytes"].get<std::string>().size(), 64u * 3 - 1);
  std::string text = pcdimage::DumpJsonToText(dump);
  EXPECT_NE(text.find("(the first 64 of 65535 bytes)"), std::string::npos);
  EXPECT_LT(text.size(), 200 * image.size());
  EXPECT_LT(dump.dump().size(), 200 * image.size());
  EXPECT_TRUE(pcdimage_test::MatchesSchema(dump, "pcdimage-dump"));
}

TEST(DumpSize, UnsharedHeadsOverOneListStopAtTheBound) {
  // 2,000 heads over one 255-id list, each one byte further on: 510,000
  // elements from 26 KB of image.
  std::vector<uint8_t> image = pcdimage_test::UnsharedHeadsOverOneList(2000);
  EXPECT_THAT([&] { pcdimage::DumpImage(image); }, testing::ThrowsMessage<pcdimage::DumpLimitError>(
                                                       testing::HasSubstr("the dump stops after")));
  // Shared by fewer tokens, the same shape dumps in full.
  formats::StoreLe16(image, HDR_TOKEN_COUNT, 20);
  EXPECT_EQ(pcdimage::DumpImage(image)["tokens"].size(), 20u);
}

TEST(DumpSize, NamesSharingOneLongStringAreScannedOnce) {
  // Every name-table entry points into one 200,000-character name, each one
  // character further on: listed as their first 1,024 characters and length.
  json tokens = json::array();
  for (int i = 0; i < 3; ++i)
    tokens.push_back({{"name", "T" + std::to_string(i)}, {"type", "UINT8"}});
  std::vector<uint8_t> image = MustBuild(OneSpace(tokens)).Dxe;
  uint32_t names = formats::LoadLe32(image, HDR_NAME_TABLE_OFFSET);
  uint32_t pool_offset = formats::LoadLe32(image, HDR_STRING_POOL_OFFSET);
  uint32_t length = formats::LoadLe32(image, HDR_IMAGE_LENGTH);
  uint32_t long_name = length - pool_offset;
  image.resize(length + 200000, 'n');
  image.push_back(0);
  image.resize((image.size() + 7) / 8 * 8, 0);
  formats::StoreLe32(image, HDR_IMAGE_LENGTH, static_cast<uint32_t>(image.size()));
  for (uint32_t i = 0; i < 3; ++i) {
    formats::StoreLe32(image, names + NAME_ENTRY_SIZE * i + NAME_ENTRY_TOKEN_NAME_OFFSET,
                       long_name + i);
  }
  json dump = pcdimage::DumpImage(image);
  const json &names_of = dump["tokens"][2]["names"];
  EXPECT_EQ(names_of["token_length"], 199998);
  EXPECT_EQ(names_of["token"].get<std::string>().size(), 1024u);
  EXPECT_EQ(names_of["space"], "gSp");
}

}  // namespace

// Description options and value forms, read back through the dump.
#include "formats/bytes.h"
#include "pcd/image_format.h"
#include "tests/tools/build_helpers.h"

namespace {

using nlohmann::json;
using pcdimage_test::MustBuild;
using pcdimage_test::OneSpace;

// Builds small descriptions in memory and reads the resulting images back as JSON, so that encoder
// and dump check each other. DumpDxe passes on the number of PEI tokens, because DXE token numbers
// continue after them, and expects the dump to report no problems. Where the dump is not enough, a
// test reads header fields straight from the image bytes or uses the token listing that the build
// returns.
json DumpDxe(const pcdimage::ImagePair &pair) {
  pcdimage::DumpOptions options;
  options.PeiTokenCount = pair.PeiTokenCount;
  json dump = pcdimage::DumpImage(pair.Dxe, options);
  EXPECT_EQ(dump["problems"], json::array());
  return dump;
}

TEST(PointerValues, EachFormEncodes) {
  struct Case {
    json Value;
    const char *Bytes;
  };
  // Text gets a terminator of its character width: "ab" ends in one zero byte, while U+00E9
  // becomes E9 00 and is followed by 00 00. Byte lists get none, whether written under "bytes" or
  // as a plain array, and may mix numbers with hex text. An empty array is a value of no bytes.
  const Case kCases[] = {
      {"ab", "61 62 00"},
      {{{"ascii", "ab"}}, "61 62 00"},
      {{{"utf16", "a\xC3\xA9"}}, "61 00 E9 00 00 00"},  // U+00E9 from UTF-8
      {{{"bytes", {1, "0xFF"}}}, "01 FF"},
      {json::array({7}), "07"},
      {json::array(), ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.Value.dump());
    pcdimage::ImagePair pair =
        MustBuild(OneSpace({{{"name", "P"}, {"type", "POINTER"}, {"value", c.Value}}}));
    json token = DumpDxe(pair)["tokens"][0];
    // Without max_size the value's own size is the maximum.
    EXPECT_EQ(token["storage"]["value"]["bytes"], c.Bytes);
    // CurrentSize is a list with one entry per SKU; a token without SKUs has just entry 0.
    EXPECT_EQ(token["sizes"]["MaxSize"], token["sizes"]["CurrentSize"][0]);
  }
}

TEST(FixedValues, NumbersAndBooleans) {
  struct Case {
    const char *Type;
    json Value;
    uint64_t Number;
  };
  const Case kCases[] = {
      {"UINT8", 255, 255},
      {"UINT16", "0xBEEF", 0xBEEF},
      {"UINT32", "4000000000", 4000000000u},
      {"UINT64", "0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      {"UINT64", json(UINT64_MAX), UINT64_MAX},
      {"BOOLEAN", true, 1},
      {"BOOLEAN", 2, 2},  // stored as given; readers pass the byte on unchanged
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.Value.dump());
    pcdimage::ImagePair pair =
        MustBuild(OneSpace({{{"name", "P"}, {"type", c.Type}, {"value", c.Value}}}));
    EXPECT_EQ(DumpDxe(pair)["tokens"][0]["storage"]["value"]["value"], c.Number);
  }
}

TEST(SkuOptions, OrderAndMissingDefault) {
  json tokens = {
      {{"name", "Ordered"},
       {"type", "POINTER"},
       {"max_size", 4},
       {"skus", {{"0", "a"}, {"2", "bcd"}}},
       {"sku_order", {2, 0}}},
      {{"name", "NoDefault"},
       {"type", "UINT8"},
       {"skus", {{"1", 1}, {"2", 2}}},
       {"allow_missing_default_sku", true}},
  };
  json dump = pcdimage::DumpImage(MustBuild(OneSpace(tokens)).Dxe);
  // A list without id 0 is the description's choice, not a fault of the image.
  EXPECT_EQ(dump["problems"], json::array());
  EXPECT_EQ(dump["tokens"][1]["SkuIdList"], json({1, 2}));
  const json &ordered = dump["tokens"][0];
  EXPECT_EQ(ordered["SkuIdList"], json({2, 0}));
  EXPECT_EQ(ordered["sizes"]["CurrentSize"], json({4, 2}));  // in list order
  EXPECT_EQ(ordered["elements"]["2"]["storage"]["value"]["text"], "bcd");
  EXPECT_EQ(dump["tokens"][1]["SkuIdList"], json({1, 2}));
}

TEST(ImageOptions, NamesActiveSkuZeroFillExtraGuids) {
  json tokens = {
      {{"name", "Zero"}, {"type", "UINT32"}, {"value", 0}},
      {{"name", "KeptInline"}, {"type", "UINT32"}, {"value", 0}, {"zero_fill", false}},
      {{"name", "NonZero"}, {"type", "UINT32"}, {"value", 1}},
      {{"name", "PeiZero"}, {"phase", "PEI"}, {"type", "UINT8"}, {"value", 0}},
  };
  // Options are set per image, and a token's own "zero_fill" overrides the image's choice:
  // KeptInline stays out although its value is 0.
  json images = {{"pei", {{"names", false}, {"active_sku", 7}, {"zero_fill", false}}},
                 {"dxe",
                  {{"zero_fill", true},
                   {"extra_guids", {"gSp", "99999999-8888-7777-6666-555555555555"}}}}};
  pcdimage::ImagePair pair = MustBuild(OneSpace(tokens, images));
  EXPECT_EQ(formats::LoadLe32(pair.Pei, HDR_NAME_TABLE_OFFSET), 0u);
  EXPECT_NE(formats::LoadLe32(pair.Dxe, HDR_NAME_TABLE_OFFSET), 0u);
  EXPECT_EQ(pair.Pei[HDR_ACTIVE_SKU_ID], 7);
  // PeiZero would count here if its image had not switched zero fill off.
  EXPECT_EQ(formats::LoadLe32(pair.Pei, HDR_ZERO_FILL_LENGTH), 0u);
  // The 4 bytes are the UINT32 Zero alone; with KeptInline included it would be 8.
  EXPECT_EQ(formats::LoadLe32(pair.Dxe, HDR_ZERO_FILL_LENGTH), 4u);
  json dump = DumpDxe(pair);
  EXPECT_EQ(dump["tokens"][0]["in_zero_fill"], true);
  EXPECT_EQ(dump["tokens"][1]["in_zero_fill"], false);
  EXPECT_EQ(dump["tokens"][2]["in_zero_fill"], false);
  // A space with no external token here still gets a table entry on request.
  EXPECT_EQ(dump["guid_table"],
            json({"11111111-2222-3333-4444-555555555555", "99999999-8888-7777-6666-555555555555"}));
}

TEST(Numbering, PeiFirstPlainBeforeExternal) {
  // The declaration order is nearly the reverse of the expected numbering, so keeping it would
  // fail. A "number" does not assign anything: the builder refuses the description if it differs
  // from the number the token gets. External number 5 may appear twice because the two tokens are
  // in different phases.
  json tokens = {
      {{"name", "DxeExternal"}, {"external", 5}, {"type", "UINT8"}},
      {{"name", "DxePlain"}, {"type", "UINT8"}, {"number", 4}},
      {{"name", "PeiExternal"},
       {"phase", "PEI"},
       {"external", 5},
       {"type", "UINT8"},
       {"number", 3}},
      {{"name", "PeiPlain1"}, {"phase", "PEI"}, {"type", "UINT8"}, {"number", 1}},
      {{"name", "PeiPlain2"}, {"phase", "PEI"}, {"type", "UINT8"}},
  };
  pcdimage::ImagePair pair = MustBuild(OneSpace(tokens));
  std::vector<std::string> order;
  for (const pcdimage::TokenListing &token : pair.Tokens)
    order.push_back(std::to_string(token.Number) + " " + token.Name +
                    (token.External ? " ext" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"1 PeiPlain1", "2 PeiPlain2", "3 PeiExternal ext",
                                             "4 DxePlain", "5 DxeExternal ext"}));
  // The same space/number pair in both images: each map has its own entry.
  EXPECT_EQ(DumpDxe(pair)["external_map"][0]["LocalToken"], 5);
  // PEI numbers start at 1, so this dump needs no token count.
  EXPECT_EQ(pcdimage::DumpImage(pair.Pei)["external_map"][0]["LocalToken"], 3);
}

}  // namespace

// Builds the description with every kind, width and SKU form and reads every
// token back through the dump.
#include <fstream>

#include "formats/bytes.h"
#include "pcd/image_format.h"
#include "tests/tools/build_helpers.h"

namespace {

using nlohmann::json;

// One line per value: the number, the text, the leading bytes of the current
// size, the VPD address, or the variable with its default.
std::string Summary(const json &storage, const std::string &kind, size_t current,
                    const json &variable_names) {
  auto value_text = [&](const json &value) -> std::string {
    if (value.contains("value")) return std::to_string(value["value"].get<uint64_t>());
    if (value.contains("text"))
      return (value["encoding"] == "ASCII" ? "\"" : "L\"") + value["text"].get<std::string>() +
             "\"";
    std::string bytes = value["bytes"].get<std::string>();
    return "[" + bytes.substr(0, current == 0 ? 0 : current * 3 - 1) + "]";
  };
  if (kind == "DATA" || kind == "STRING") return value_text(storage["value"]);
  if (kind == "VPD") {
    char text[16];
    std::snprintf(text, sizeof(text), "vpd %08X", storage["VpdHead.Offset"].get<uint32_t>());
    return text;
  }
  return "var " +
         variable_names[std::to_string(storage["NameOffset"].get<uint64_t>())]["text"]
             .get<std::string>() +
         " " + storage["vendor_guid"].get<std::string>().substr(0, 8) + " +" +
         std::to_string(storage["ValueOffset"].get<int>()) + " = " + value_text(storage["default"]);
}

// One row per token, with Values in the form that Summary returns.
struct Expected {
  // Counted across both images: the DXE tokens go on where the PEI tokens stop.
  uint32_t Number;
  const char *Name;
  const char *Range;
  const char *Kind;
  const char *Type;
  bool Sku;
  // Empty for a token without SKUs, otherwise in the same order as Values.
  std::vector<int> SkuIds;
  std::vector<std::string> Values;  // one per element
  int External;                     // -1 for plain tokens
};

// Tokens 1 to 5 are in the PEI image and 6 to 24 in the DXE image, and within each image the
// external ones come last. Some numbers are easier to know in hex: 2147483714 is 0x80000042,
// 4886718345 is 0x123456789, and the two values of PcdSkuWide are sixteen 1s and sixteen 2s. VPD
// rows hold addresses only; VpdRegionHoldsTheValues looks at the contents.
const std::vector<Expected> &AllFormsTokens() {
  static const std::vector<Expected> kTokens = {
      {1, "PcdPeiDebugLevel", "plain", "DATA", "UINT32", false, {}, {"2147483714"}, -1},
      {2, "PcdPeiFastBoot", "plain", "DATA", "BOOLEAN", false, {}, {"1"}, -1},
      {3, "PcdPeiBoardRev", "plain", "DATA", "UINT8", true, {0, 2, 5}, {"1", "3", "7"}, -1},
      {4, "PcdPeiMemoryTop", "external", "DATA", "UINT64", false, {}, {"4886718345"}, 16},
      {5,
       "PcdPeiBoardName",
       "external",
       "STRING",
       "POINTER",
       true,
       {0, 2},
       {"\"Generic\"", "\"Pro\""},
       17},
      {6, "PcdBootTimeout", "plain", "DATA", "UINT16", false, {}, {"5"}, -1},
      {7, "PcdConsoleOn", "plain", "DATA", "BOOLEAN", false, {}, {"0"}, -1},
      {8, "PcdScratch", "plain", "DATA", "UINT64", false, {}, {"0"}, -1},
      {9, "PcdOemTable", "plain", "DATA", "POINTER", false, {}, {"[01 02 03 04]"}, -1},
      {10, "PcdFirmwareVendor", "plain", "STRING", "POINTER", false, {}, {"L\"Tallyman\""}, -1},
      {11, "PcdSerialNumber", "plain", "VPD", "POINTER", false, {}, {"vpd FFE00010"}, -1},
      {12, "PcdVpdFanCurve", "plain", "VPD", "UINT32", false, {}, {"vpd FFE00000"}, -1},
      {13,
       "PcdSetupTimeout",
       "plain",
       "HII",
       "UINT16",
       false,
       {},
       {"var Setup A1B2C3D4 +4 = 10"},
       -1},
      {14,
       "PcdSetupLanguage",
       "plain",
       "HII_STRING",
       "POINTER",
       false,
       {},
       {"var Setup 6F0C5D2A +8 = \"eng\""},
       -1},
      {15,
       "PcdSkuBuffer",
       "plain",
       "DATA",
       "POINTER",
       true,
       {0, 1, 3},
       {"[00 01]", "[01 01 01]", "[03 03 03 03]"},
       -1},
      {16,
       "PcdSkuVpd",
       "plain",
       "VPD",
       "UINT16",
       true,
       {0, 1},
       {"vpd FFE00004", "vpd FFE00080"},
       -1},
      {17,
       "PcdSkuHii",
       "plain",
       "HII",
       "UINT32",
       true,
       {0, 1},
       {"var Setup A1B2C3D4 +0 = 100", "var SetupSku1 A1B2C3D4 +2 = 200"},
       -1},
      {18,
       "PcdSkuHiiString",
       "plain",
       "HII_STRING",
       "POINTER",
       true,
       {0, 4},
       {"var Strings A1B2C3D4 +0 = \"zero\"", "var Strings A1B2C3D4 +0 = \"four!\""},
       -1},
      {19,
       "PcdSkuVpdPtr",
       "plain",
       "VPD",
       "POINTER",
       true,
       {0, 1},
       {"vpd FFE00008", "vpd FFE00020"},
       -1},
      {20,
       "PcdSkuWide",
       "plain",
       "DATA",
       "UINT64",
       true,
       {0, 2},
       {"1229782938247303441", "2459565876494606882"},
       -1},
      {21, "PcdSkuFlag", "plain", "DATA", "BOOLEAN", true, {0, 1}, {"0", "1"}, -1},
      {22, "PcdDxeMemoryTop", "external", "DATA", "UINT32", false, {}, {"4096"}, 16},
      {23, "PcdDxeWidth", "external", "DATA", "UINT16", true, {0, 1}, {"640", "800"}, 3},
      {24, "PcdDxeChipName", "external", "STRING", "POINTER", false, {}, {"\"Chip\""}, 32},
  };
  return kTokens;
}

class AllForms : public ::testing::Test {
 protected:
  void SetUp() override {
    pair_ = pcdimage::BuildImagesFromFile(TOOLS_TEST_DATA "/all_forms.json");
    pei_ = pcdimage::DumpImage(pair_.Pei);
    // The PEI count comes from the builder, so the numbering in dxe_ does not depend on what the
    // dump can work out from the external map.
    pcdimage::DumpOptions dxe_options;
    dxe_options.PeiTokenCount = pair_.PeiTokenCount;
    dxe_ = pcdimage::DumpImage(pair_.Dxe, dxe_options);
  }

  // Searches both dumps, which works because no number occurs in both. The pointer leads into pei_
  // or dxe_ and is good only while the fixture lives and those are left unchanged; a number that
  // is not found gives null.
  const json *FindToken(uint32_t number) const {
    for (const json *dump : {&pei_, &dxe_})
      for (const json &token : (*dump)["tokens"])
        if (token["token_number"] == number) return &token;
    return nullptr;
  }

  // The table of variable names of the image holding token `number`.
  const json &NamesOf(uint32_t number) const {
    return (number <= pair_.PeiTokenCount ? pei_ : dxe_)["variable_names"];
  }

  pcdimage::ImagePair pair_;
  json pei_;
  json dxe_;
};

TEST_F(AllForms, DumpsCleanly) {
  EXPECT_TRUE(pcdimage_test::MatchesSchema(pei_, "pcdimage-dump"));
  EXPECT_TRUE(pcdimage_test::MatchesSchema(dxe_, "pcdimage-dump"));
  EXPECT_TRUE(
      pcdimage_test::MatchesSchema(pcdimage::TokenListingJson(pair_.Tokens), "pcdimage-tokens"));
  EXPECT_EQ(pei_["problems"], json::array());
  EXPECT_EQ(dxe_["problems"], json::array());
  EXPECT_EQ(pair_.PeiTokenCount, 5u);
  EXPECT_EQ(pei_["header"]["ImageLength"], pair_.Pei.size());
  EXPECT_EQ(dxe_["header"]["ImageLength"], pair_.Dxe.size());
  EXPECT_EQ(pei_["header"]["ActiveSkuId"], 2);
  EXPECT_EQ(dxe_["header"]["ActiveSkuId"], 0);
  // The DXE map already counts the PEI tokens, so the dump finds the same base.
  EXPECT_EQ(pcdimage::DumpImage(pair_.Dxe)["numbering"]["pei_token_count"], 5);
}

TEST_F(AllForms, EveryTokenReadsBack) {
  ASSERT_EQ(pair_.Tokens.size(), AllFormsTokens().size());
  for (const Expected &want : AllFormsTokens()) {
    SCOPED_TRACE(want.Name);
    const json *token = FindToken(want.Number);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ((*token)["names"]["token"], want.Name);
    EXPECT_EQ((*token)["range"], want.Range);
    EXPECT_EQ((*token)["kind"], want.Kind);
    EXPECT_EQ((*token)["type"], want.Type);
    EXPECT_EQ((*token)["sku"], want.Sku);
    EXPECT_EQ((*token)["bool_flag"], std::string(want.Type) == "BOOLEAN");
    if (want.External >= 0) {
      ASSERT_TRUE(token->contains("external"));
      EXPECT_EQ((*token)["external"][0]["ExternalToken"], want.External);
      EXPECT_EQ((*token)["external"][0]["LocalToken"], want.Number);
    } else {
      EXPECT_FALSE(token->contains("external"));
    }
    std::vector<size_t> current;
    if (token->contains("sizes") && (*token)["sizes"].contains("CurrentSize"))
      current = (*token)["sizes"]["CurrentSize"].get<std::vector<size_t>>();
    std::vector<std::string> values;
    std::vector<int> ids;
    if (want.Sku) {
      ids = (*token)["SkuIdList"].get<std::vector<int>>();
      for (size_t i = 0; i < ids.size(); ++i)
        values.push_back(Summary((*token)["elements"][std::to_string(ids[i])]["storage"], want.Kind,
                                 current.empty() ? 0 : current[i], NamesOf(want.Number)));
    } else {
      values.push_back(Summary((*token)["storage"], want.Kind, current.empty() ? 0 : current[0],
                               NamesOf(want.Number)));
    }
    EXPECT_EQ(ids, want.SkuIds);
    EXPECT_EQ(values, want.Values);
  }
}

// Holds the builder's own listing against what the dump reads from the bytes. Number and local
// index differ in the DXE image, where token 6 has index 0.
TEST_F(AllForms, ListingMatchesTheImages) {
  for (const pcdimage::TokenListing &token : pair_.Tokens) {
    SCOPED_TRACE(token.Name);
    const json *dumped = FindToken(token.Number);
    ASSERT_NE(dumped, nullptr);
    EXPECT_EQ((*dumped)["local_index"], token.LocalIndex);
    EXPECT_EQ(token.Phase, token.Number <= 5 ? "PEI" : "DXE");
    EXPECT_EQ((*dumped)["names"]["space"], token.Space);
  }
}

// The pointer sizes as the driver walks them: one group per pointer token.
TEST_F(AllForms, SizeTableGroups) {
  // PcdPeiBoardName is the only pointer token here: MaxSize 16, then "Generic" and "Pro" with
  // their terminators, 8 and 4 bytes.
  EXPECT_EQ(pei_["size_table"], json({16, 8, 4}));
  // OemTable 8/4, FirmwareVendor 32/18, SerialNumber (VPD) 12/unused,
  // SetupLanguage 8/4, SkuBuffer 6 + three, SkuHiiString 10 + two,
  // SkuVpdPtr (VPD) 4/unused, DxeChipName 12/5.
  EXPECT_EQ(dxe_["size_table"],
            json({8, 4, 32, 18, 12, 0, 8, 4, 6, 2, 3, 4, 10, 5, 6, 4, 0, 12, 5}));
}

TEST_F(AllForms, ZeroFillHoldsTheAllZeroDataTokens) {
  // Zero-fill starts right at ImageLength, so an offset at or past this value refers to bytes that
  // are not stored.
  const uint32_t length = formats::LoadLe32(pair_.Dxe, HDR_IMAGE_LENGTH);
  EXPECT_EQ(formats::LoadLe32(pair_.Dxe, HDR_ZERO_FILL_LENGTH),
            16u);  // BOOLEAN at +0, UINT64 at +8
  // The BOOLEAN takes one byte, and seven are skipped to put the UINT64 at +8. That one ends at
  // 16, the ZeroFillLength.
  EXPECT_EQ((*FindToken(7))["offset"], length);
  EXPECT_EQ((*FindToken(8))["offset"], length + 8);
  EXPECT_EQ((*FindToken(7))["in_zero_fill"], true);
  // The run-time form is the stored image with its zero-fill added.
  EXPECT_EQ(pcdimage::RunTimeImage(pair_.Dxe).size(), length + 16);
}

// GUID tables: spaces of the external map first, then the variables' vendors,
// each once; the same GUID gets its own index in each image.
TEST_F(AllForms, GuidTablesPerImage) {
  EXPECT_EQ(pei_["guid_table"], json({"0E1D2C3B-4A59-4687-9586-A4B3C2D1E0F9"}));
  // A1B2C3D4 is the vendor of tokens 13, 17 and 18 and still has a single entry.
  EXPECT_EQ(dxe_["guid_table"],
            json({"0E1D2C3B-4A59-4687-9586-A4B3C2D1E0F9", "6F0C5D2A-41B7-4E9A-9C3D-1A2B3C4D5E6F",
                  "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF"}));
}

// The other half of the check on VPD tokens: the images hold only addresses, and an address less
// Base is the index into Bytes. PcdSkuVpd for SKU 1 is at FFE00080, hence 0x80.
TEST_F(AllForms, VpdRegionHoldsTheValues) {
  ASSERT_TRUE(pair_.Vpd.has_value());
  EXPECT_EQ(pair_.Vpd->Base, 0xFFE00000u);
  // An ASSERT, because the reads below index up to 0x81 without a check of their own.
  ASSERT_EQ(pair_.Vpd->Bytes.size(), 256u);
  const std::vector<uint8_t> &vpd = pair_.Vpd->Bytes;
  EXPECT_EQ(formats::LoadLe32(vpd, 0x00), 0x00C0FFEEu);  // PcdVpdFanCurve, placed first
  // 256 is 0x0100, which would read as 1 if the two bytes were swapped.
  EXPECT_EQ(formats::LoadLe16(vpd, 0x04), 256u);         // PcdSkuVpd SKU 0
  EXPECT_EQ(formats::LoadLe16(vpd, 0x80), 257u);         // PcdSkuVpd SKU 1, given
  EXPECT_EQ(std::string(vpd.begin() + 0x10, vpd.begin() + 0x17), "SN-0042");  // given
  // The terminator after the seven characters of the serial number.
  EXPECT_EQ(vpd[0x17], 0);
  EXPECT_EQ(vpd[0x08], 9);  // PcdSkuVpdPtr SKU 0
  EXPECT_EQ(vpd[0x20], 8);  // PcdSkuVpdPtr SKU 1, placed after the serial number
}

// Raw reads of the local token numbers: offsets never touch the BOOL bit, the
// BOOL flag marks exactly the BOOLEAN tokens.
TEST_F(AllForms, LocalTokenNumbersKeepTheirFieldsApart) {
  for (const std::vector<uint8_t> *image : {&pair_.Pei, &pair_.Dxe}) {
    uint32_t table = formats::LoadLe32(*image, HDR_TOKEN_TABLE_OFFSET);
    for (uint32_t i = 0; i < formats::LoadLe16(*image, HDR_TOKEN_COUNT); ++i) {
      // A descriptor packs kind, flags, width and offset into one word. In 0x011000D0 the width is
      // 0x01000000, the BOOL flag 0x00100000 and the offset 0xD0.
      uint32_t descriptor = formats::LoadLe32(*image, table + 4 * i);
      uint32_t offset = descriptor & TOKEN_OFFSET_MASK;
      // 0x100000 is the BOOL bit itself, so an offset that reached it would turn a plain token
      // into a BOOLEAN.
      EXPECT_LT(offset, 0x100000u);
      // A flagged token must be 8 bits wide. That the flag sits on the right tokens is compared by
      // name in EveryTokenReadsBack, through bool_flag.
      if (descriptor & TOKEN_FLAG_BOOL) {
        EXPECT_EQ(descriptor & TOKEN_WIDTH_MASK, TOKEN_WIDTH_8);
      }
    }
  }
}

}  // namespace

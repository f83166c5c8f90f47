// Hand-laid images that pin the format independently of the builder: the
// bytes below were written field by field from the layout, and both the
// builder's output and the dump are held against them.
#include "tests/tools/build_helpers.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

#define SIGNATURE \
  0x3C, 0x19, 0x7D, 0x3C, 0x2C, 0x68, 0x14, 0x4C, 0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E
// 01234567-89AB-CDEF-0123-456789ABCDEF
#define SPACE_GUID \
  0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF
// FEDCBA98-7654-3210-FEDC-BA9876543210
#define VENDOR_GUID \
  0x98, 0xBA, 0xDC, 0xFE, 0x54, 0x76, 0x10, 0x32, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10

// PEI image and DXE image of one build: two PEI tokens (one external), three
// DXE tokens (a zero-fill BOOLEAN, a SKU string, an external HII UINT16).
const json kPairDescription = json::parse(R"({
  "spaces": [{"name": "gSp", "guid": "01234567-89AB-CDEF-0123-456789ABCDEF"}],
  "images": {"pei": {"names": false}, "dxe": {"active_sku": 3, "zero_fill": true}},
  "tokens": [
    {"name": "PcdA", "space": "gSp", "phase": "PEI", "type": "UINT8", "value": "0x5A"},
    {"name": "PcdB", "space": "gSp", "phase": "PEI", "type": "UINT32", "external": 16, "value": "0x11223344"},
    {"name": "PcdE", "space": "gSp", "phase": "DXE", "type": "UINT16", "kind": "hii", "variable": "V",
     "vendor": "gSp", "value_offset": 2, "value": "0x0102", "external": 32},
    {"name": "PcdC", "space": "gSp", "phase": "DXE", "type": "BOOLEAN", "value": false},
    {"name": "PcdD", "space": "gSp", "phase": "DXE", "type": "POINTER", "kind": "string", "max_size": 4,
     "skus": {"0": "A", "3": "BC"}}
  ]})");

const Bytes kPairPei = {
    SIGNATURE, 0x00, 0x00, 0x00, 0x00,  // Reserved16
    0x68, 0x00, 0x00, 0x00,             // ImageLength
    0x00, 0x00, 0x00, 0x00,             // ZeroFillLength
    0x40, 0x00, 0x00, 0x00,             // TokenTableOffset
    0x48, 0x00, 0x00, 0x00,             // ExternalMapOffset
    0x50, 0x00, 0x00, 0x00,             // SpaceGuidTableOffset
    0x68, 0x00, 0x00, 0x00,             // StringPoolOffset: empty pool at the end
    0x60, 0x00, 0x00, 0x00,             // SizeTableOffset: no pointer tokens, no entries
    0x00, 0x00, 0x00, 0x00,             // Reserved48
    0x00, 0x00, 0x00, 0x00,             // NameTableOffset: no names
    0x02, 0x00,                         // TokenCount
    0x01, 0x00,                         // ExternalTokenCount
    0x01, 0x00,                         // SpaceGuidCount
    0x00,                               // ActiveSkuId
    0x00,                               // Reserved63
    // 0x40 token table
    0x60, 0x00, 0x00, 0x01,  // token 1 PcdA: DATA, width 8, value at 0x60
    0x64, 0x00, 0x00, 0x04,  // token 2 PcdB: DATA, width 32, value at 0x64
    // 0x48 external map
    0x10, 0x00, 0x00, 0x00,  // ExternalToken 0x10
    0x02, 0x00,              // LocalToken: token 2
    0x00, 0x00,              // GuidIndex 0
    // 0x50 GUID table
    SPACE_GUID,
    // 0x60 values
    0x5A, 0x00, 0x00, 0x00,  // PcdA, padding
    0x44, 0x33, 0x22, 0x11,  // PcdB
};

const Bytes kPairDxe = {
    SIGNATURE, 0x00, 0x00, 0x00, 0x00,  // Reserved16
    0xD0, 0x00, 0x00, 0x00,             // ImageLength
    0x01, 0x00, 0x00, 0x00,             // ZeroFillLength: PcdC
    0x40, 0x00, 0x00, 0x00,             // TokenTableOffset
    0x4C, 0x00, 0x00, 0x00,             // ExternalMapOffset
    0x54, 0x00, 0x00, 0x00,             // SpaceGuidTableOffset
    0xAA, 0x00, 0x00, 0x00,             // StringPoolOffset
    0x64, 0x00, 0x00, 0x00,             // SizeTableOffset
    0x00, 0x00, 0x00, 0x00,             // Reserved48
    0x6C, 0x00, 0x00, 0x00,             // NameTableOffset
    0x03, 0x00,                         // TokenCount
    0x01, 0x00,                         // ExternalTokenCount
    0x01, 0x00,                         // SpaceGuidCount: the space is also the variable's vendor
    0x03,                               // ActiveSkuId
    0x00,                               // Reserved63
    // 0x40 token table: plain tokens, then the external one
    0xD0, 0x00, 0x10, 0x01,  // token 3 PcdC: DATA, width 8, BOOL, at ImageLength (zero-fill)
    0x88, 0x00, 0x00, 0x30,  // token 4 PcdD: STRING|SKU, pointer, SkuHead at 0x88
    0x9C, 0x00, 0x00, 0x82,  // token 5 PcdE: HII, width 16, VariableHead at 0x9C
    // 0x4C external map
    0x20, 0x00, 0x00, 0x00,  // ExternalToken 0x20
    0x05, 0x00,              // LocalToken: token 5, counting the two PEI tokens
    0x00, 0x00,              // GuidIndex 0
    // 0x54 GUID table
    SPACE_GUID,
    // 0x64 size table: PcdD's group, MaxSize then one CurrentSize per SKU
    0x04, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00,  // padding
    // 0x6C name table: SpaceNameOffset, TokenNameOffset (string pool)
    0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // gSp.PcdC
    0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,  // gSp.PcdD
    0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00,  // gSp.PcdE
    0x00, 0x00, 0x00, 0x00,                          // padding
    // 0x88 PcdD SkuHead
    0x94, 0x00, 0x00, 0x00,  // DataStartOffset
    0x90, 0x00, 0x00, 0x00,  // SkuListOffset
    // 0x90 SkuIdList: Count 2, ids 0 and 3
    0x02, 0x00, 0x03,
    0x00,  // padding
    // 0x94 PcdD elements: one StringHead per SKU
    0x14, 0x00, 0x00, 0x00,  // SKU 0: pool offset 0x14
    0x18, 0x00, 0x00, 0x00,  // SKU 3: pool offset 0x18
    // 0x9C PcdE VariableHead
    0x1C, 0x00, 0x00, 0x00,  // NameOffset: pool 0x1C, L"V"
    0xA8, 0x00, 0x00, 0x00,  // DefaultOffset
    0x00, 0x00,              // GuidIndex 0
    0x02, 0x00,              // ValueOffset 2
    // 0xA8 PcdE default
    0x02, 0x01,
    // 0xAA string pool
    'g', 'S', 'p', 0x00,                 // pool 0x00
    'P', 'c', 'd', 'C', 0x00,            // pool 0x04
    'P', 'c', 'd', 'D', 0x00,            // pool 0x09
    'P', 'c', 'd', 'E', 0x00,            // pool 0x0E
    0x00,                                // padding
    'A', 0x00, 0x00, 0x00,               // pool 0x14: PcdD SKU 0, MaxSize bytes
    'B', 'C', 0x00, 0x00,                // pool 0x18: PcdD SKU 3
    'V', 0x00, 0x00, 0x00,               // pool 0x1C: UCS-2 L"V"
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // padding to ImageLength 0xD0
};

// Tables and values packed without alignment; a UINT64 at an odd offset, a
// VPD pointer, an HII pointer whose vendor is no token space. No PEI tokens.
const json kPackedDescription = json::parse(R"({
  "spaces": [{"name": "gSp", "guid": "01234567-89AB-CDEF-0123-456789ABCDEF"}],
  "images": {"dxe": {"names": false, "align": false}},
  "tokens": [
    {"name": "PcdF", "space": "gSp", "phase": "DXE", "type": "UINT8", "value": 1},
    {"name": "PcdG", "space": "gSp", "phase": "DXE", "type": "UINT64", "value": "0x0807060504030201"},
    {"name": "PcdH", "space": "gSp", "phase": "DXE", "type": "POINTER", "kind": "vpd", "max_size": 3,
     "vpd_offset": "0x1000"},
    {"name": "PcdI", "space": "gSp", "phase": "DXE", "type": "POINTER", "kind": "hii", "max_size": 2,
     "variable": "W", "vendor": "FEDCBA98-7654-3210-FEDC-BA9876543210", "value": [170, 187]}
  ]})");

// An image without tokens: every table at the end of the header; names are
// on by default, so NameTableOffset is not 0.
const Bytes kEmptyPei = {
    SIGNATURE, 0x00, 0x00, 0x00, 0x00,        // Reserved16
    0x40,      0x00, 0x00, 0x00,              // ImageLength
    0x00,      0x00, 0x00, 0x00,              // ZeroFillLength
    0x40,      0x00, 0x00, 0x00,              // TokenTableOffset
    0x40,      0x00, 0x00, 0x00,              // ExternalMapOffset
    0x40,      0x00, 0x00, 0x00,              // SpaceGuidTableOffset
    0x40,      0x00, 0x00, 0x00,              // StringPoolOffset
    0x40,      0x00, 0x00, 0x00,              // SizeTableOffset
    0x00,      0x00, 0x00, 0x00,              // Reserved48
    0x40,      0x00, 0x00, 0x00,              // NameTableOffset
    0x00,      0x00, 0x00, 0x00, 0x00, 0x00,  // TokenCount, ExternalTokenCount, SpaceGuidCount
    0x00,      0x00,                          // ActiveSkuId, Reserved63
};

const Bytes kPackedDxe = {
    SIGNATURE, 0x00, 0x00, 0x00, 0x00,  // Reserved16
    0x8B, 0x00, 0x00, 0x00,             // ImageLength
    0x00, 0x00, 0x00, 0x00,             // ZeroFillLength
    0x40, 0x00, 0x00, 0x00,             // TokenTableOffset
    0x50, 0x00, 0x00, 0x00,             // ExternalMapOffset (no entries)
    0x50, 0x00, 0x00, 0x00,             // SpaceGuidTableOffset
    0x85, 0x00, 0x00, 0x00,             // StringPoolOffset
    0x60, 0x00, 0x00, 0x00,             // SizeTableOffset
    0x00, 0x00, 0x00, 0x00,             // Reserved48
    0x00, 0x00, 0x00, 0x00,             // NameTableOffset: no names
    0x04, 0x00,                         // TokenCount
    0x00, 0x00,                         // ExternalTokenCount
    0x01, 0x00,                         // SpaceGuidCount: the vendor GUID only
    0x00, 0x00,                         // ActiveSkuId, Reserved63
    // 0x40 token table (token numbers 1..4: no PEI tokens)
    0x68, 0x00, 0x00, 0x01,  // PcdF: DATA, width 8, at 0x68
    0x69, 0x00, 0x00, 0x08,  // PcdG: DATA, width 64, at the odd offset 0x69
    0x71, 0x00, 0x00, 0x40,  // PcdH: VPD, pointer, VpdHead at 0x71
    0x75, 0x00, 0x00, 0x90,  // PcdI: HII_STRING, pointer, VariableHead at 0x75
    // 0x50 GUID table
    VENDOR_GUID,
    // 0x60 size table
    0x03, 0x00, 0x00, 0x00,  // PcdH: MaxSize 3, the entry no one reads
    0x02, 0x00, 0x02, 0x00,  // PcdI: MaxSize 2, CurrentSize 2
    // 0x68 values
    0x01,                                            // PcdF
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // PcdG
    0x00, 0x10, 0x00, 0x00,                          // PcdH VpdHead: address 0x1000
    0x02, 0x00, 0x00, 0x00,                          // PcdI NameOffset: pool 2
    0x81, 0x00, 0x00, 0x00,                          // PcdI DefaultOffset: the StringHead below
    0x00, 0x00,                                      // PcdI GuidIndex 0
    0x00, 0x00,                                      // PcdI ValueOffset 0
    0x00, 0x00, 0x00, 0x00,                          // 0x81 StringHead: pool 0
    // 0x85 string pool
    0xAA, 0xBB,             // pool 0: PcdI default
    'W', 0x00, 0x00, 0x00,  // pool 2: UCS-2 L"W"
};

TEST(HandLaidFixture, BuilderProducesTheBytes) {
  pcdimage::ImagePair pair = pcdimage_test::MustBuild(kPairDescription);
  EXPECT_EQ(pair.Pei, kPairPei);
  EXPECT_EQ(pair.Dxe, kPairDxe);
  EXPECT_EQ(pair.PeiTokenCount, 2u);

  pcdimage::ImagePair packed = pcdimage_test::MustBuild(kPackedDescription);
  EXPECT_EQ(packed.Pei, kEmptyPei);
  EXPECT_EQ(packed.Dxe, kPackedDxe);
}

TEST(HandLaidFixture, DumpDecodesTheBytes) {
  json pei = pcdimage::DumpImage(kPairPei);
  EXPECT_EQ(pei["problems"], json::array());
  EXPECT_EQ(pei["tokens"][0]["storage"]["value"]["value"], 0x5A);
  EXPECT_EQ(pei["tokens"][1]["external"][0]["ExternalToken"], 0x10);
  EXPECT_FALSE(pei["tokens"][0].contains("names"));

  json dxe = pcdimage::DumpImage(kPairDxe);  // numbering taken from the external map
  EXPECT_EQ(dxe["problems"], json::array());
  EXPECT_EQ(dxe["numbering"]["pei_token_count"], 2);
  const json &c = dxe["tokens"][0];
  EXPECT_EQ(c["token_number"], 3);
  EXPECT_EQ(c["type"], "BOOLEAN");
  EXPECT_EQ(c["in_zero_fill"], true);
  EXPECT_EQ(c["names"]["space"], "gSp");
  EXPECT_EQ(c["names"]["token"], "PcdC");
  const json &d = dxe["tokens"][1];
  EXPECT_EQ(d["kind"], "STRING");
  EXPECT_EQ(d["SkuIdList"], json({0, 3}));
  EXPECT_EQ(d["sizes"]["CurrentSize"], json({2, 3}));
  EXPECT_EQ(d["elements"]["3"]["storage"]["value"]["text"], "BC");
  const json &e = dxe["tokens"][2];
  EXPECT_EQ(e["range"], "external");
  EXPECT_EQ(
      dxe["variable_names"][std::to_string(e["storage"]["NameOffset"].get<uint64_t>())]["text"],
      "V");
  EXPECT_EQ(e["storage"]["ValueOffset"], 2);
  EXPECT_EQ(e["storage"]["default"]["value"], 0x0102);

  json packed = pcdimage::DumpImage(kPackedDxe);
  for (const json *dump : {&pei, &dxe, &packed})
    EXPECT_TRUE(pcdimage_test::MatchesSchema(*dump, "pcdimage-dump"));
  EXPECT_EQ(packed["problems"], json::array());
  EXPECT_EQ(packed["tokens"][1]["offset"], 0x69);
  EXPECT_EQ(packed["tokens"][1]["storage"]["value"]["value"], 0x0807060504030201ull);
  EXPECT_EQ(packed["tokens"][2]["storage"]["VpdHead.Offset"], 0x1000);
  EXPECT_EQ(packed["tokens"][3]["storage"]["vendor_guid"], "FEDCBA98-7654-3210-FEDC-BA9876543210");
  EXPECT_EQ(packed["tokens"][3]["storage"]["default"]["bytes"], "AA BB");
}

}  // namespace

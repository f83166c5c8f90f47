#include "tests/pcd/fixtures.h"

#include <cstdio>
#include <string>

namespace pcd_test {

// 5A5A0001-0001-4000-8000-0000000000A1
const EFI_GUID kSpaceA = {0x5A5A0001, 0x0001, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0xA1}};
// 5A5A0002-0002-4000-8000-0000000000B2
const EFI_GUID kSpaceB = {0x5A5A0002, 0x0002, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0xB2}};
// 7E7E0003-0003-4000-8000-0000000000C3
const EFI_GUID kVendor = {0x7E7E0003, 0x0003, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0xC3}};

nlohmann::json Catalogue() {
  return nlohmann::json::parse(R"({
    "spaces": [
      {"name": "SpaceA", "guid": "5A5A0001-0001-4000-8000-0000000000A1"},
      {"name": "SpaceB", "guid": "5A5A0002-0002-4000-8000-0000000000B2"}
    ],
    "images": {"pei": {"active_sku": 2, "align": false}, "dxe": {"zero_fill": true, "align": false}},
    "tokens": [
      {"name": "PeiU8", "space": "SpaceA", "phase": "PEI", "number": 1, "type": "UINT8", "value": 17},
      {"name": "PeiU32", "space": "SpaceA", "phase": "PEI", "number": 2, "type": "UINT32", "value": "0x44332211"},
      {"name": "PeiSku", "space": "SpaceA", "phase": "PEI", "number": 3, "type": "UINT16",
       "skus": {"0": 256, "3": 768}},
      {"name": "PeiExt32", "space": "SpaceA", "phase": "PEI", "number": 4, "type": "UINT32",
       "external": 16, "value": "0xA0A0A0A0"},
      {"name": "PeiExtStr", "space": "SpaceA", "phase": "PEI", "number": 5, "type": "POINTER",
       "kind": "string", "max_size": 8, "external": 17, "value": "pei"},
      {"name": "D8", "space": "SpaceA", "phase": "DXE", "number": 6, "type": "UINT8", "value": 90},
      {"name": "D16", "space": "SpaceA", "phase": "DXE", "number": 7, "type": "UINT16", "value": "0xBEEF"},
      {"name": "D32", "space": "SpaceA", "phase": "DXE", "number": 8, "type": "UINT32", "value": "0xDEADBEEF"},
      {"name": "D64", "space": "SpaceA", "phase": "DXE", "number": 9, "type": "UINT64",
       "value": "0x0123456789ABCDEF"},
      {"name": "DBool", "space": "SpaceA", "phase": "DXE", "number": 10, "type": "BOOLEAN", "value": true},
      {"name": "DPtr", "space": "SpaceA", "phase": "DXE", "number": 11, "type": "POINTER", "max_size": 8,
       "value": [1, 2, 3]},
      {"name": "DStr", "space": "SpaceA", "phase": "DXE", "number": 12, "type": "POINTER", "kind": "string",
       "max_size": 16, "value": "hello"},
      {"name": "DZero", "space": "SpaceA", "phase": "DXE", "number": 13, "type": "UINT32", "value": 0},
      {"name": "DSku32", "space": "SpaceA", "phase": "DXE", "number": 14, "type": "UINT32",
       "skus": {"0": 1, "2": 2, "5": 5}},
      {"name": "DSkuPtr", "space": "SpaceA", "phase": "DXE", "number": 15, "type": "POINTER", "max_size": 6,
       "skus": {"0": [0, 1], "2": [2, 2, 2]}, "sku_order": [2, 0]},
      {"name": "DSkuNoZero", "space": "SpaceA", "phase": "DXE", "number": 16, "type": "UINT32",
       "skus": {"2": 22, "5": 55}, "allow_missing_default_sku": true},
      {"name": "DExt16", "space": "SpaceA", "phase": "DXE", "number": 17, "type": "UINT16",
       "external": 32, "value": "0x1234"},
      {"name": "DExtPtr", "space": "SpaceB", "phase": "DXE", "number": 18, "type": "POINTER", "max_size": 4,
       "external": 33, "value": [9, 9]},
      {"name": "DExtDup", "space": "SpaceA", "phase": "DXE", "number": 19, "type": "UINT32",
       "external": 16, "value": "0x0D0D0D0D"}
    ]
  })");
}

nlohmann::json VariableCatalogue() {
  return nlohmann::json::parse(R"({
    "spaces": [{"name": "SpaceA", "guid": "5A5A0001-0001-4000-8000-0000000000A1"}],
    "guids": [{"name": "Vendor", "guid": "7E7E0003-0003-4000-8000-0000000000C3"}],
    "tokens": [
      {"name": "H8", "space": "SpaceA", "phase": "DXE", "number": 1, "type": "UINT8", "kind": "hii",
       "variable": "Eight", "vendor": "Vendor", "value_offset": 2, "value": 8},
      {"name": "H32", "space": "SpaceA", "phase": "DXE", "number": 2, "type": "UINT32", "kind": "hii",
       "variable": "Setup", "vendor": "Vendor", "value_offset": 4, "value": "0x32323232"},
      {"name": "HNext", "space": "SpaceA", "phase": "DXE", "number": 3, "type": "UINT32", "kind": "hii",
       "variable": "Setup", "vendor": "Vendor", "value_offset": 8, "value": "0x77777777"},
      {"name": "HPtr", "space": "SpaceA", "phase": "DXE", "number": 4, "type": "POINTER", "kind": "hii",
       "max_size": 6, "variable": "Blob", "vendor": "Vendor", "value_offset": 3, "value": [208, 209]},
      {"name": "HStr", "space": "SpaceA", "phase": "DXE", "number": 5, "type": "POINTER", "kind": "hii",
       "max_size": 8, "variable": "Text", "vendor": "Vendor", "value_offset": 0, "value": "abc"},
      {"name": "HSku", "space": "SpaceA", "phase": "DXE", "number": 6, "type": "UINT16", "kind": "hii",
       "vendor": "Vendor",
       "skus": {"0": {"value": 4096, "variable": "Sku0", "value_offset": 0},
                "2": {"value": 8192, "variable": "Sku2", "value_offset": 1}}}
    ]
  })");
}

nlohmann::json VpdCatalogue(uint32_t base) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", base);
  char second[16];
  std::snprintf(second, sizeof(second), "0x%08X", base + 8);
  nlohmann::json desc = nlohmann::json::parse(R"({
    "spaces": [{"name": "SpaceA", "guid": "5A5A0001-0001-4000-8000-0000000000A1"}],
    "tokens": [
      {"name": "V32", "space": "SpaceA", "phase": "DXE", "number": 1, "type": "UINT32", "kind": "vpd",
       "value": "0x76543210"},
      {"name": "VPtr", "space": "SpaceA", "phase": "DXE", "number": 2, "type": "POINTER", "kind": "vpd",
       "max_size": 4, "value": "vp"}
    ]
  })");
  desc["vpd_region"] = {{"base", text}, {"size", 16}};
  desc["tokens"][0]["vpd_offset"] = text;
  desc["tokens"][1]["vpd_offset"] = second;
  return desc;
}

// Laid out by hand, independently of the image builder, so that a layout
// misread shared by the builder and the driver cannot pass unnoticed.
//   token 1  DATA UINT32 0x11223344               (plain)
//   token 2  kind STRING|VPD, which the format has not (plain)
//   token 3  SKU DATA UINT8, ids {7} only: no element for SKU 0 (plain)
//   token 4  DATA UINT16 0xBEEF                   (external: SpaceA 0x40)
//   token 5  DATA POINTER max 4, current 2, [1,2] (external, in no map entry)
// The map's second entry (SpaceA 0x41) names plain token 1.
std::vector<uint8_t> HandLaidImage() {
  // clang-format off
  std::vector<uint8_t> image = {
      // 0x00 Signature 3C7D193C-682C-4C14-A68F-552DEA4F437E
      0x3C, 0x19, 0x7D, 0x3C, 0x2C, 0x68, 0x14, 0x4C, 0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E,
      0x00, 0x00, 0x00, 0x00,  // 0x10 Reserved16
      0x98, 0x00, 0x00, 0x00,  // 0x14 ImageLength 0x98
      0x00, 0x00, 0x00, 0x00,  // 0x18 ZeroFillLength
      0x40, 0x00, 0x00, 0x00,  // 0x1C TokenTableOffset
      0x54, 0x00, 0x00, 0x00,  // 0x20 ExternalMapOffset
      0x64, 0x00, 0x00, 0x00,  // 0x24 SpaceGuidTableOffset
      0x74, 0x00, 0x00, 0x00,  // 0x28 StringPoolOffset (empty pool)
      0x74, 0x00, 0x00, 0x00,  // 0x2C SizeTableOffset
      0x00, 0x00, 0x00, 0x00,  // 0x30 Reserved48
      0x00, 0x00, 0x00, 0x00,  // 0x34 NameTableOffset: no names
      0x05, 0x00,              // 0x38 TokenCount
      0x02, 0x00,              // 0x3A ExternalTokenCount
      0x01, 0x00,              // 0x3C SpaceGuidCount
      0x00,                    // 0x3E ActiveSkuId
      0x00,                    // 0x3F Reserved63
      // 0x40 token table
      0x78, 0x00, 0x00, 0x04,  // 1: width 32, offset 0x78
      0x7C, 0x00, 0x00, 0x54,  // 2: STRING|VPD, width 32, offset 0x7C
      0x80, 0x00, 0x00, 0x21,  // 3: SKU, width 8, SkuHead at 0x80
      0x92, 0x00, 0x00, 0x02,  // 4: width 16, offset 0x92
      0x94, 0x00, 0x00, 0x00,  // 5: pointer, offset 0x94
      // 0x54 external map: ExternalToken, LocalToken, GuidIndex
      0x40, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
      0x41, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      // 0x64 GUID table: SpaceA 5A5A0001-0001-4000-8000-0000000000A1
      0x01, 0x00, 0x5A, 0x5A, 0x01, 0x00, 0x00, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA1,
      // 0x74 size table: token 5's run (MaxSize 4, CurrentSize 2)
      0x04, 0x00, 0x02, 0x00,
      // 0x78 token 1's value
      0x44, 0x33, 0x22, 0x11,
      // 0x7C token 2's storage (never reached)
      0xEE, 0xEE, 0xEE, 0xEE,
      // 0x80 token 3's SkuHead: DataStartOffset 0x88, SkuListOffset 0x90
      0x88, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00,
      // 0x88 token 3's element for SKU 7, padding
      0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      // 0x90 token 3's SkuIdList: Count 1, id 7
      0x01, 0x07,
      // 0x92 token 4's value
      0xEF, 0xBE,
      // 0x94 token 5's value
      0x01, 0x02, 0x00, 0x00,
  };
  // clang-format on
  return image;
}

}  // namespace pcd_test

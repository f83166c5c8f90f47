// Database descriptions and hand-laid images shared by the Tallyman tests.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/uefi/base_types.h"

namespace pcd_test {

extern const EFI_GUID kSpaceA;  // token space "SpaceA"
extern const EFI_GUID kSpaceB;  // token space "SpaceB"
extern const EFI_GUID kVendor;  // vendor GUID of the test variables

// Every data and string form over both images (numbers fixed by "number"):
//   PEI  1 PeiU8 0x11 · 2 PeiU32 0x44332211 · 3 PeiSku UINT16 {0:0x100, 3:0x300}
//        4 PeiExt32 (SpaceA 0x10) 0xA0A0A0A0 · 5 PeiExtStr (SpaceA 0x11) string max 8 "pei"
//   DXE  6 D8 0x5A · 7 D16 0xBEEF · 8 D32 0xDEADBEEF · 9 D64 0x0123456789ABCDEF
//        10 DBool true · 11 DPtr max 8 [1,2,3] · 12 DStr string max 16 "hello"
//        13 DZero UINT32 in the zero-fill area · 14 DSku32 {0:1, 2:2, 5:5}
//        15 DSkuPtr max 6 {2:[2,2,2], 0:[0,1]} (id 2 first) · 16 DSkuNoZero UINT32 {2:22, 5:55}
//        17 DExt16 (SpaceA 0x20) 0x1234 · 18 DExtPtr (SpaceB 0x21) max 4 [9,9]
//        19 DExtDup (SpaceA 0x10, also in the PEI map) 0x0D0D0D0D
// The PEI image's active SKU is 2 (and so the DXE image's after start-up).
// Neither image aligns its values, so wide values sit at odd addresses.
nlohmann::json Catalogue();

// Variable-backed tokens, all DXE plain, vendor kVendor:
//   1 H8 UINT8 var "Eight" off 2 default 0x08 · 2 H32 UINT32 var "Setup" off 4 default 0x32323232
//   3 HNext UINT32 var "Setup" off 8 default 0x77777777 (right after H32 in the image)
//   4 HPtr POINTER max 6 var "Blob" off 3 default [0xD0, 0xD1]
//   5 HStr POINTER (string default) max 8 var "Text" off 0 default "abc"
//   6 HSku UINT16 {0: var "Sku0" off 0 = 0x1000, 2: var "Sku2" off 1 = 0x2000}
nlohmann::json VariableCatalogue();

// A two-token DXE image of VPD tokens whose values lie at `base`:
//   1 V32 UINT32 at base + 0 = 0x76543210 · 2 VPtr POINTER max 4 at base + 8 = "vp"
nlohmann::json VpdCatalogue(uint32_t base);

// Hand-laid DXE image: see fixtures.cc for its bytes.
std::vector<uint8_t> HandLaidImage();

}  // namespace pcd_test

// A description whose one external pair is in both maps, as builders may lay
// it out: a PEI token with SKUs and a DXE HII token of the same space and
// number. The driver answers the pair from the PEI map.
#pragma once

namespace efihost_test {

inline constexpr const char *kPairInBothMaps = R"({
    "spaces": [{"name": "SpaceA", "guid": "5A5A0001-0001-4000-8000-0000000000A1"}],
    "tokens": [
      {"name": "PeiSku", "space": "SpaceA", "phase": "PEI", "number": 1, "type": "UINT16",
       "external": 16, "skus": {"0": 256, "3": 768}},
      {"name": "DxeDup", "space": "SpaceA", "phase": "DXE", "number": 2, "type": "UINT32",
       "kind": "hii", "variable": "Setup", "vendor": "SpaceA", "value_offset": 0,
       "external": 16, "value": 5}]})";

}  // namespace efihost_test

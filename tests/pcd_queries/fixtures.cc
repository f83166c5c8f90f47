/*
 * Supplies the one PCD database description that the query tests start from, as JSON built anew on
 * each call. Tests adjust their own copy, for example by adding tokens or turning off a name
 * table, without affecting one another.
 */
#include "tests/pcd_queries/fixtures.h"

namespace pcd_test {

nlohmann::json WorkedDescription() {
  // Expected values in the tests are written out from these entries, so changing a number, width
  // or order here means changing them too. DxeSku holds 1 by default and 5 for SKU 2; extra_guids
  // puts Gamma into the PEI table without a PEI token.
  return nlohmann::json::parse(R"({
    "spaces": [
      {"name": "Alpha", "guid": "A1A1A1A1-0001-4000-8000-00000000000A"},
      {"name": "Beta", "guid": "B2B2B2B2-0002-4000-8000-00000000000B"},
      {"name": "Gamma", "guid": "C3C3C3C3-0003-4000-8000-00000000000C"}
    ],
    "images": {"pei": {"extra_guids": ["Gamma"]}},
    "tokens": [
      {"name": "Bit", "space": "Alpha", "phase": "PEI", "type": "UINT8", "value": 1, "number": 1},
      {"name": "PeiWord", "space": "Beta", "phase": "PEI", "type": "UINT16", "value": 2, "number": 2},
      {"name": "PeiFlag", "space": "Beta", "phase": "PEI", "type": "BOOLEAN", "value": true, "number": 3},
      {"name": "PeiExtA", "space": "Alpha", "phase": "PEI", "type": "UINT32", "external": 16, "number": 4},
      {"name": "PeiExtB", "space": "Beta", "phase": "PEI", "type": "UINT8", "external": 32, "number": 5},
      {"name": "DxeSku", "space": "Gamma", "phase": "DXE", "type": "UINT32", "skus": {"0": 1, "2": 5}, "number": 6},
      {"name": "DxeBuf", "space": "Gamma", "phase": "DXE", "type": "POINTER", "max_size": 8, "value": "abc", "number": 7},
      {"name": "DxeExtA", "space": "Alpha", "phase": "DXE", "type": "UINT8", "external": 17, "number": 8},
      {"name": "DxeExtG", "space": "Gamma", "phase": "DXE", "type": "UINT16", "external": 48, "number": 9},
      {"name": "DxeExtA2", "space": "Alpha", "phase": "DXE", "type": "UINT64", "external": 18, "number": 10},
      {"name": "DxeExtG2", "space": "Gamma", "phase": "DXE", "type": "UINT16", "external": 17, "number": 11}
    ]
  })");
}

}  // namespace pcd_test

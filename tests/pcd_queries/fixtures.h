// Database descriptions shared by the query tests.
#pragma once

#include <nlohmann/json.hpp>

namespace pcd_test {

// The worked numbering: PEI plain 1-3, PEI external 4-5, DXE plain 6-7,
// DXE external 8-11 (TotalTokenCount 11).
//   Alpha: PEI 16 (token 4); DXE 17 (8), 18 (10)
//   Beta:  PEI 32 (token 5)
//   Gamma: DXE 48 (9), 17 (11); its GUID is also in the PEI table, unused
// Space names: "Alpha" has 5 characters, token 1 is "Bit" (3).
nlohmann::json WorkedDescription();

}  // namespace pcd_test

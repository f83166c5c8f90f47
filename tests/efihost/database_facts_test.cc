// What efihost reads of the images itself: kinds, SKU lists, external pairs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/bytes.h"
#include "pcd/image_format.h"
#include "tests/efihost/pair_in_both_maps.h"
#include "tools/efihost/database_images.h"
#include "tools/pcdimage/pcdimage.h"

namespace efihost {
namespace {

// One pair in both external maps, as builders may lay it out: the driver
// answers it from the PEI map, so the PEI token's facts are the pair's.
TEST(DatabaseFacts, PairInBothMapsIsThePeiTokens) {
  pcdimage::ImagePair pair =
      pcdimage::BuildImages(nlohmann::json::parse(efihost_test::kPairInBothMaps));
  DatabaseFacts facts = ReadDatabaseFacts(pair.Pei, pair.Dxe);
  EXPECT_EQ(facts.Catalog.ExternalNumbers.at("5A5A0001-0001-4000-8000-0000000000A1/0x10"), 1u);
  const TokenFacts &pei = facts.Catalog.Tokens.at(1);
  EXPECT_EQ(pei.Kind, "data");
  ASSERT_TRUE(pei.Skus);
  EXPECT_EQ(*pei.Skus, (std::vector<uint8_t>{0, 3}));
  EXPECT_EQ(facts.Catalog.Tokens.at(2).Kind, "HII");
}

TEST(DatabaseFacts, KindsOutsideTheFormatAreLabelledSo) {
  pcdimage::ImagePair pair = pcdimage::BuildImages(nlohmann::json::parse(R"({
    "spaces": [{"name": "SpaceA", "guid": "5A5A0001-0001-4000-8000-0000000000A1"}],
    "tokens": [{"name": "D8", "space": "SpaceA", "phase": "DXE", "type": "UINT8", "value": 1}]
  })"));
  std::vector<uint8_t> dxe = pair.Dxe;
  const uint32_t table = formats::LoadLe32(dxe, HDR_TOKEN_TABLE_OFFSET);
  const uint32_t descriptor = formats::LoadLe32(dxe, table);
  for (uint32_t kind : {0x50000000u, 0x70000000u, 0xC0000000u, 0xF0000000u}) {
    formats::StoreLe32(dxe, table, (descriptor & ~TOKEN_KIND_MASK) | kind);
    DatabaseFacts facts = ReadDatabaseFacts({}, dxe);
    const uint32_t outside = kind & ~TOKEN_KIND_SKU;
    char expected[32];
    std::snprintf(expected, sizeof expected, "unknown(0x%x)", outside);
    EXPECT_EQ(facts.Catalog.Tokens.at(1).Kind, expected) << std::hex << kind;
  }
}

// The reader walks images nobody has proven: any byte of the sample pair
// changed to any of a few values is read within the image (checked under
// the sanitizers), with no more tokens than the header counts.
TEST(DatabaseFacts, AnyChangedByteIsReadWithinTheImage) {
  pcdimage::ImagePair pair =
      pcdimage::BuildImagesFromFile(std::string(SOURCE_DIR) + "/samples/platform.json");
  for (std::vector<uint8_t> *image : {&pair.Pei, &pair.Dxe}) {
    const std::vector<uint8_t> original = *image;
    for (size_t at = 0; at < original.size(); ++at) {
      for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        (*image)[at] = value;
        DatabaseFacts facts = ReadDatabaseFacts(pair.Pei, pair.Dxe);
        const size_t counted = formats::LoadLe16(pair.Pei, HDR_TOKEN_COUNT) +
                               formats::LoadLe16(pair.Dxe, HDR_TOKEN_COUNT);
        ASSERT_LE(facts.Catalog.Tokens.size(), counted) << at;
      }
      (*image)[at] = original[at];
    }
  }
}

}  // namespace
}  // namespace efihost

// --list: the whole database as a consumer sees it, walked through
// GetNextToken / GetNextTokenSpace and described by GetInfo.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tools/efihost/database_images.h"
#include "tools/efihost/pcd_client.h"

namespace efihost {

struct ListedToken {
  bool External = false;
  uint64_t Number = 0;  // token number, or external number in Space
  EFI_GUID SpaceGuid{};
  std::string SpaceName;  // from GetInfo(space, 0), empty when unnamed
  std::string Name;       // "-" without the information protocol or a name
  size_t NameLength = 0;  // set when Name was cut to kShownNameLength: the whole length
  std::string Type;       // UINT8 ... POINTER, "-" when unknown
  uint64_t Size = 0;
  std::vector<uint8_t> Value;  // the value's bytes, little-endian
  uint64_t PastEnd = 0;        // bytes of Size beyond the memory the value lies in
  uint64_t TokenNumber = 0;    // an external token's token number, 0 when unknown
  std::string Kind;            // data, string, VPD, HII ("-" when the images are unknown)
  // For a token with per-SKU values: each SKU id with its value, read under
  // that SKU (the active SKU is restored afterwards).
  struct SkuValue {
    uint8_t Sku = 0;
    uint64_t Size = 0;
    std::vector<uint8_t> Value;
    uint64_t PastEnd = 0;
  };
  std::vector<SkuValue> SkuValues;
  // Set instead of SkuValues when an earlier listed token has this one's
  // values by construction (same image, same descriptor): its token number.
  uint64_t SameSkuValuesAs = 0;
};

// How much of a value a listing shows: bytes of a value, characters of a
// text or a name. Longer ones are cut, with their whole length given.
constexpr size_t kShownValueBytes = 64;
constexpr size_t kShownTextLength = 64;
constexpr size_t kShownNameLength = 128;

// `readable` says how many bytes from an address lie in memory the images
// may hand out; a pointer value is read no further.
// `catalog` (may be null) adds what only the images say: kinds, SKU ids and
// external tokens' numbers.
std::vector<ListedToken> ListDatabase(platform::Platform &plat, const PcdProtocols &protocols,
                                      const std::function<size_t(const void *)> &readable,
                                      const ImageCatalog *catalog = nullptr);
std::string ListingTable(const std::vector<ListedToken> &tokens);
nlohmann::ordered_json ListingJson(const std::vector<ListedToken> &tokens);

}  // namespace efihost

// --list: the whole database as a consumer sees it, walked through
// GetNextToken / GetNextTokenSpace and described by GetInfo.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tools/efihost/pcd_client.h"

namespace efihost {

struct ListedToken {
  bool External = false;
  uint64_t Number = 0;  // token number, or external number in Space
  EFI_GUID SpaceGuid{};
  std::string SpaceName;  // from GetInfo(space, 0), empty when unnamed
  std::string Name;       // "-" without the information protocol or a name
  std::string Type;       // UINT8 ... POINTER, "-" when unknown
  uint64_t Size = 0;
  std::vector<uint8_t> Value;  // the value's bytes, little-endian
  uint64_t PastEnd = 0;        // bytes of Size beyond the memory the value lies in
};

// `readable` says how many bytes from an address lie in memory the images
// may hand out; a pointer value is read no further.
std::vector<ListedToken> ListDatabase(platform::Platform &plat, const PcdProtocols &protocols,
                                      const std::function<size_t(const void *)> &readable);
std::string ListingTable(const std::vector<ListedToken> &tokens);
nlohmann::ordered_json ListingJson(const std::vector<ListedToken> &tokens);

}  // namespace efihost

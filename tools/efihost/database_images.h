// The database images efihost hands to Tallyman. Whether their content is
// acceptable is the driver's own decision at start-up; efihost only makes
// sure a file is an image at all, that the platform can deliver it, and that
// what the images point at outside themselves (VPD values) is there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/uefi/base_types.h"

namespace efihost {

// Reads a database image file; throws formats::Error when it cannot be read
// or is no database image (shorter than the header, or neither the database
// signature nor the all-zero empty header). `which` is "PEI" or "DXE".
std::vector<uint8_t> ReadDatabaseImageFile(const std::string &path, const char *which);

// How many PEI tokens the DXE image was numbered after, at least: its
// external map holds system-wide numbers. Unset when the map implies none.
std::optional<uint32_t> ImpliedPeiTokenCount(const std::vector<uint8_t> &dxe);

// What efihost reads of the images itself, beside the driver: names, kinds,
// SKU lists and VPD addresses. The reader walks each token once and decodes
// a head, SKU list or name shared by many tokens once, so its time and
// memory stay proportional to the images, whatever the sharing; a name is
// read no further than kMaxNameLength characters. Anything it cannot read
// (the images are the driver's to judge) is left out.
constexpr size_t kMaxNameLength = 256;

// The names the images' own name tables give: token-space names (through the
// external map's GUIDs), token names as "Space.Token" and, when unique, bare,
// with their token numbers, and each external token's number in its space,
// keyed "SPACE-GUID/Name" (both name forms).
struct ImageNames {
  std::map<std::string, EFI_GUID> Spaces;
  std::map<std::string, uint64_t> Tokens;
  std::map<std::string, uint64_t> Externals;
};

// What the images say of each token that the protocols do not: its kind
// and its SKU ids, by token number; and the token number behind each
// external (space, number) pair, keyed "SPACE-GUID/0xNUMBER" (the PEI
// image's token where both maps hold the pair, as the driver looks the PEI
// map up first).
struct TokenFacts {
  std::string Kind;  // data, string, VPD, HII, or unknown(0x...) outside the format
  // Empty for a token without per-SKU values; shared by tokens of one list.
  std::shared_ptr<const std::vector<uint8_t>> Skus;
  // The first earlier token whose values are this one's by construction
  // (same image, same descriptor, fixed width): 0 when there is none.
  uint64_t SameValuesAs = 0;
};
struct ImageCatalog {
  std::map<uint64_t, TokenFacts> Tokens;
  std::map<std::string, uint64_t> ExternalNumbers;
};

// A VPD value one of the images reads from an absolute address. Tokens
// sharing a head share its uses: each distinct head is listed once, with the
// widest size a token reads there.
struct VpdUse {
  uint64_t TokenNumber = 0;
  std::string Name;  // "Space.Token", empty for an image without names
  std::optional<uint8_t> Sku;
  uint64_t Address = 0;
  uint64_t Size = 0;
};

struct DatabaseFacts {
  ImageNames Names;
  ImageCatalog Catalog;
  std::vector<VpdUse> VpdUses;
};

// The pair as the driver numbers it, PEI first; an empty image adds nothing.
DatabaseFacts ReadDatabaseFacts(const std::vector<uint8_t> &pei, const std::vector<uint8_t> &dxe);

// What Tallyman's start-up checks say to the pair as efihost delivers it
// (the PEI image, if any, in its HOB with its zero-fill area; the DXE image
// as its section): nothing when they accept it (or there is no DXE image),
// else the status and the reason, "EFI_VOLUME_CORRUPTED: DXE image: ...".
std::optional<std::string> DriverRefusal(const std::vector<uint8_t> &pei,
                                         const std::vector<uint8_t> &dxe);

// Throws formats::Error naming the first VPD value that the region
// [base, base + size) does not hold (size 0: no region mapped).
void CheckVpdCoverage(const std::vector<VpdUse> &uses, uint64_t base, uint64_t size);

}  // namespace efihost

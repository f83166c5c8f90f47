// A database image taken apart into what its builder decided (tokens with
// their kinds, widths, SKU lists, size runs, heads, names, external map and
// GUIDs), so that the structure-aware mutator can change an image where a
// builder would and lay it out again with every count, offset and run in
// agreement, or with one disagreement on purpose.
//
// Sharing is part of the model: a token may use an earlier token's storage
// (value or head) or SKU list, and equal names are laid out once, the way the
// image builder shares names.
#pragma once

#include <cstdint>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "runtime/uefi/base_types.h"

namespace fuzz_pcd {

// The model's containers take their memory from the default memory
// resource, which the mutator points at an arena for the length of one
// mutation: taking an image apart makes hundreds of small allocations, and
// the sanitizer's allocator would make them the larger part of a run.
template <typename T>
using Vec = std::pmr::vector<T>;
using Str = std::pmr::string;
template <typename K, typename V>
using Map = std::pmr::map<K, V>;

// One value of a token: its only one, or one SKU's.
struct Element {
  Vec<uint8_t> Value;  // the datum, string value or HII default (own size bytes)
  uint32_t Vpd = 0;    // VPD kind: the VpdHead's offset
  Vec<uint16_t> Name;  // HII kinds: the variable name, NUL not included
  uint16_t GuidIndex = 0;
  uint16_t ValueOffset = 0;
};

struct Token {
  uint32_t Kind = 0;   // TOKEN_KIND_MASK bits, the SKU bit included
  uint32_t Width = 1;  // the width field (0: pointer token)
  bool Boolean = false;
  uint16_t MaxSize = 0;     // pointer tokens
  Vec<uint16_t> Sizes;      // pointer tokens: the run's entries after MaxSize
  Vec<uint8_t> SkuIds;      // SKU tokens, in element order
  Vec<Element> Elements;    // one per SKU id, or one
  bool InZeroFill = false;  // a plain data value in the zero-fill area
  int ShareStorage = -1;    // an earlier token whose storage this one uses
  int ShareList = -1;       // an earlier SKU token whose SkuIdList this one uses
  Str SpaceName;
  Str TokenName;

  bool IsSku() const;
  uint32_t BaseKind() const;  // the kind without the SKU bit
  bool KindIsLegal() const;
  // The datum's own size: the width, or MaxSize for a pointer token.
  uint32_t OwnSize() const;
};

struct MapEntry {
  uint32_t ExternalToken = 0;
  uint16_t LocalToken = 0;
  uint16_t GuidIndex = 0;
};

// Where the areas go: a permutation of the seven areas, and whether tables
// and heads are aligned.
struct Layout {
  uint8_t Order[7] = {0, 1, 2, 3, 4, 5, 6};  // token table, map, GUIDs, sizes, names, values, pool
  bool Align = true;
};

struct Image {
  bool Empty = false;  // the all-zero header and nothing else
  uint32_t Reserved16 = 0;
  uint32_t Reserved48 = 0;
  uint8_t Reserved63 = 0;
  uint8_t ActiveSku = 0;
  uint32_t ExtraZeroFill = 0;  // zero-fill bytes no token uses
  bool Names = false;
  Vec<Token> Tokens;  // local-index order; the last Map.size() are external
  Vec<MapEntry> Map;
  Vec<EFI_GUID> Guids;
  Layout Placement;  // as decoded: the areas in the order of their offsets
};

// A field of structure in an encoded image (an offset, count, size or
// index), where a deliberate inconsistency may go.
struct Field {
  uint32_t At = 0;
  uint8_t Size = 0;  // 1, 2 or 4
};

// The image's parts, or nothing when the bytes do not hold together well
// enough to take apart (then only byte mutation applies).
std::optional<Image> Decode(const Vec<uint8_t> &bytes);

// Lays the model out; every run, count and offset agrees with the model.
// Fields, when given, collects the structure fields of the result. Token
// references that the model cannot honour (a share of a later token) are
// laid out as storage of the token's own.
Vec<uint8_t> Encode(const Image &image, const Layout &layout, Vec<Field> *fields = nullptr);

// The external map's LocalToken values as the image's builder numbers
// them: the token numbers of the external tokens, counted after `base`
// tokens of the images before it (0 for PEI, the PEI TokenCount for DXE).
void Renumber(Image &image, uint32_t base);

// Repairs what mutations leave inconsistent in the model alone: GUID indices
// within the table, a GUID where one is needed, element and run counts that
// match the SKU lists, current sizes within MaxSize, shares that name
// earlier tokens.
void Normalise(Image &image);

}  // namespace fuzz_pcd

// The validated form of a JSON database description: everything the layout
// needs, with values already encoded as little-endian bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/error.h"

#include "runtime/uefi/base_types.h"

namespace pcdimage {

enum class Phase { Pei, Dxe };
enum class DatumType { Uint8, Uint16, Uint32, Uint64, Boolean, Pointer };
enum class ValueKind { Data, String, Vpd, Hii };

// One value of a token: the only one of a plain token, or one SKU's.
struct ElementDesc {
  uint8_t SkuId = 0;
  std::vector<uint8_t> Value;  // width bytes, or the pointer value's bytes
  // HII kind.
  std::u16string VariableName;  // UCS-2, NUL included
  EFI_GUID Vendor{};
  std::string VendorName;  // when "vendor" named a space or a "guids" entry
  uint16_t ValueOffset = 0;
  // VPD kind: absolute address, unset when the layout assigns it.
  std::optional<uint32_t> VpdOffset;
};

struct TokenDesc {
  std::string Where;  // "tokens[3] (PcdFoo)", for messages
  std::string Name;
  size_t Space = 0;  // index into DescriptionModel::Spaces
  Phase TokenPhase = Phase::Dxe;
  bool External = false;
  uint32_t ExternalNumber = 0;
  std::optional<uint32_t> ExpectedNumber;
  DatumType Type = DatumType::Uint8;
  ValueKind Kind = ValueKind::Data;
  uint32_t MaxSize = 0;  // pointer tokens
  bool Sku = false;
  std::vector<ElementDesc> Elements;  // in element order; one unless Sku
  bool ZeroFillAllowed = true;
};

struct SpaceDesc {
  std::string Name;
  EFI_GUID Guid{};
};

struct ImageOptions {
  bool Names = true;
  uint8_t ActiveSku = 0;
  bool ZeroFill = false;
  bool Align = true;
  std::vector<EFI_GUID> ExtraGuids;  // listed in the GUID table after the used ones
};

struct DescriptionModel {
  std::vector<SpaceDesc> Spaces;
  ImageOptions Pei;
  ImageOptions Dxe;
  std::optional<uint64_t> VpdBase;
  uint32_t VpdSize = 0;
  std::vector<TokenDesc> Tokens;  // description order
};

// Width in bytes of a fixed-width type (0 for a pointer).
uint32_t DatumWidth(DatumType type);
const char *DatumTypeName(DatumType type);
const char *ValueKindName(ValueKind kind);

// Every fault of a description, each naming its JSON path and, for a token,
// its name ("tokens[3].value (PcdFoo): ..."); what() holds them one a line.
class DescriptionErrors : public formats::Error {
 public:
  explicit DescriptionErrors(std::vector<std::string> errors);
  const std::vector<std::string> &Errors() const { return errors_; }

 private:
  static std::string Joined(const std::vector<std::string> &errors);
  std::vector<std::string> errors_;
};

// Throws DescriptionErrors, or formats::Error naming the place.
DescriptionModel ParseDescription(const nlohmann::json &desc);

}  // namespace pcdimage

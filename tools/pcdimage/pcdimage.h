// pcdimage: builds a consistent PEI/DXE pair of PCD database images from a
// readable JSON description, decodes images for inspection, and packages the
// DXE image with the driver into a PI firmware file.
//
// The description format is documented in docs/pcdimage-description.md.
// Functions that can fail throw formats::Error with a message naming the
// place; the inspectors (DumpImage) report what they cannot read instead.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/error.h"
#include "runtime/uefi/base_types.h"

namespace pcdimage {

// Where one value of a token lies beyond the image: the only one of a plain
// token, or one SKU's.
struct ElementListing {
  uint8_t SkuId = 0;
  std::optional<uint32_t> VpdAddress;  // VPD kind: the address the builder chose or was given
  // HII kind: the UEFI variable and the value's place in it.
  std::string VariableName;  // UTF-8
  EFI_GUID VendorGuid{};
  std::string VendorName;  // the description's name for the GUID, if it used one
  uint16_t ValueOffset = 0;
};

// One token of a built pair, as the driver numbers it.
struct TokenListing {
  uint32_t Number = 0;      // system-wide token number, counted from 1, PEI first
  std::string Phase;        // "PEI" or "DXE"
  uint32_t LocalIndex = 0;  // position in its image's token table
  std::string Name;
  std::string Space;  // token-space name
  EFI_GUID SpaceGuid{};
  bool External = false;  // reached through the external map
  uint32_t ExternalNumber = 0;
  std::string Type;  // UINT8 UINT16 UINT32 UINT64 BOOLEAN POINTER
  std::string Kind;  // data string vpd hii
  bool Sku = false;
  uint32_t MaxSize = 0;                  // pointer tokens only
  std::vector<ElementListing> Elements;  // in element order; one unless Sku
};

// A VPD region image holding the build-time values of the VPD-kind tokens,
// present when the description declares "vpd_region".
struct VpdRegion {
  uint64_t Base = 0;  // absolute address of Bytes[0]
  std::vector<uint8_t> Bytes;
};

struct ImagePair {
  // The initialised bytes of each image (ImageLength of them). A platform
  // that hands the PEI image over in a HOB must append the image's
  // ZeroFillLength zero bytes, since the driver uses that image in place;
  // RunTimeImage() does this.
  std::vector<uint8_t> Pei;
  std::vector<uint8_t> Dxe;
  uint32_t PeiTokenCount = 0;
  std::vector<TokenListing> Tokens;  // in token-number order
  std::optional<VpdRegion> Vpd;
};

// Builds both images from a parsed description; throws formats::Error with
// a message naming the offending place ("tokens[3] (PcdFoo): ..."), also for
// a PEI image too big for its GUID HOB.
ImagePair BuildImages(const nlohmann::json &desc);
// Reads, parses and builds DESC; messages start with the file's path.
ImagePair BuildImagesFromFile(const std::string &path);
// Builds a description already read from `path` (formats::ReadJsonFile);
// messages start with the path, as BuildImagesFromFile's do.
ImagePair BuildImagesFromFileContents(const nlohmann::json &desc, const std::string &path);

// The listing as JSON (tokens.json): an array of objects with the
// TokenListing fields; docs/schemas/pcdimage-tokens.schema.json.
nlohmann::json TokenListingJson(const std::vector<TokenListing> &tokens);

// An image followed by its zero-fill bytes: what the driver sees at run time.
// Images shorter than a header are returned unchanged.
std::vector<uint8_t> RunTimeImage(const std::vector<uint8_t> &image);

// Throws formats::Error("not a database image: ...") for bytes that are no
// database image at all: shorter than the header, or with neither the
// signature nor the all-zero header of the empty image.
void CheckIsDatabaseImage(const std::vector<uint8_t> &bytes);

// The most bytes of image (initialised plus zero-fill) a GUID HOB can carry:
// a 16-bit HobLength, kept 8-byte aligned, less the 24-byte GUID HOB header.
constexpr uint32_t kMaxPeiHobImageSize = 0xFFF8 - 24;
// ImageLength (at least the header) + ZeroFillLength, as RunTimeImage sizes it.
uint64_t RunTimeImageSize(const std::vector<uint8_t> &image);
// Throws formats::Error when the PEI image is too big for its HOB.
void CheckPeiImageFitsHob(const std::vector<uint8_t> &pei);

struct DumpOptions {
  DumpOptions() = default;
  DumpOptions(std::optional<uint32_t> pei_token_count) : PeiTokenCount(pei_token_count) {}

  // The PEI image's TokenCount, for numbering the tokens of a DXE image
  // system-wide. Unset: taken from the external map when the image has one
  // (its LocalToken values already count the PEI tokens), else 0.
  std::optional<uint32_t> PeiTokenCount;
  // The VPD region the platform maps, to show VPD-kind values.
  std::optional<VpdRegion> Vpd;
};

// Thrown by DumpImage when an image would need more decoding than its size
// can justify (values and heads decoded beyond a bound set by the image's
// initialised bytes), so the dump cannot stay proportional to it.
class DumpLimitError : public formats::Error {
 public:
  using formats::Error::Error;
};

// Decodes every header field, table and token of an image (bounds-checked;
// anything inconsistent is listed under "problems" instead of being read).
// A SKU head that an earlier token shares is listed as "same_as_token";
// variable names are listed once, in "variable_names" by NameOffset. The
// form is docs/schemas/pcdimage-dump.schema.json.
nlohmann::json DumpImage(const std::vector<uint8_t> &image, const DumpOptions &options = {});
// The same content as readable text.
std::string DumpImageText(const std::vector<uint8_t> &image, const DumpOptions &options = {});
// Renders a DumpImage result as text.
std::string DumpJsonToText(const nlohmann::json &dump);

// Token-by-token differences of two databases, each given as the dumps of
// its images (one image, or PEI then DXE), matched by "Space.Token" name:
// {"only_in_a": [...], "only_in_b": [...], "changed": [{"token", "changes":
// [{"field", "a", "b"}]}]}. Where a token lies in its image is not compared.
nlohmann::json DiffDatabases(const std::vector<nlohmann::json> &a,
                             const std::vector<nlohmann::json> &b);
bool DiffIsEmpty(const nlohmann::json &diff);
// "no token differs", or the counts of each sort of difference.
std::string DiffSummary(const nlohmann::json &diff);
std::string DiffText(const nlohmann::json &diff);

// What Tallyman's start-up says to `dxe` as its DXE section, with `pei`
// (null: none) handed over in the PEI HOB: {"accepted": bool, "status":
// "EFI_...", "reason": the finding in words when refused}.
nlohmann::json DriverVerdict(const std::vector<uint8_t> *pei, const std::vector<uint8_t> &dxe);

// A PI firmware file of type driver named PCD_DRIVER_FILE_GUID: the driver
// image as its PE32 section, the DXE image as its RAW section and `ui_name`
// as its user-interface section, both checksums set. Throws formats::Error
// when a section or the file would exceed the 16 MiB that the 3-byte sizes
// can state.
std::vector<uint8_t> BuildDriverFfs(const std::vector<uint8_t> &efi_bytes,
                                    const std::vector<uint8_t> &dxe_image,
                                    const std::string &ui_name);

// What `pcdimage ffs` learns of a driver image. Throws formats::Error for
// bytes that are no PE image.
struct DriverImageFacts {
  uint16_t Machine = 0;
  std::string MachineName;    // empty: none Tallyman is built for
  bool TallymanMark = false;  // holds the GUIDs every Tallyman build carries
};
DriverImageFacts InspectDriverImage(const std::vector<uint8_t> &efi);
// Throws formats::Error unless the image is a Tallyman image of one of its
// architectures.
void CheckTallymanImage(const std::vector<uint8_t> &efi);

// GUID text in registry format, upper-case hex.
std::string FormatGuid(const EFI_GUID &guid);
bool ParseGuid(const std::string &text, EFI_GUID *out);

}  // namespace pcdimage

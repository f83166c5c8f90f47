// The driver's own start-up verdict on an image or a pair, for dump: the
// very checks Tallyman runs before it installs anything, with the place of
// a refusal named as the dump names it (header fields by name, tokens by
// token number).
#include <cstdio>
#include <regex>

#include "formats/bytes.h"
#include "pcd/image_format.h"
#include "pcd/verify_host.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {
namespace {

const char *VerdictStatusName(EFI_STATUS status) {
  if (status == EFI_SUCCESS) return "EFI_SUCCESS";
  if (status == EFI_VOLUME_CORRUPTED) return "EFI_VOLUME_CORRUPTED";
  if (status == EFI_INCOMPATIBLE_VERSION) return "EFI_INCOMPATIBLE_VERSION";
  if (status == EFI_OUT_OF_RESOURCES) return "EFI_OUT_OF_RESOURCES";
  return "EFI_STATUS";
}

// The header field at a byte offset of the header, or null.
const char *HeaderFieldName(uint32_t offset) {
  static const std::pair<uint32_t, const char *> kFields[] = {
      {HDR_SIGNATURE, "Signature"},
      {HDR_RESERVED16, "Reserved16"},
      {HDR_IMAGE_LENGTH, "ImageLength"},
      {HDR_ZERO_FILL_LENGTH, "ZeroFillLength"},
      {HDR_TOKEN_TABLE_OFFSET, "TokenTableOffset"},
      {HDR_EXTERNAL_MAP_OFFSET, "ExternalMapOffset"},
      {HDR_SPACE_GUID_TABLE_OFFSET, "SpaceGuidTableOffset"},
      {HDR_STRING_POOL_OFFSET, "StringPoolOffset"},
      {HDR_SIZE_TABLE_OFFSET, "SizeTableOffset"},
      {HDR_RESERVED48, "Reserved48"},
      {HDR_NAME_TABLE_OFFSET, "NameTableOffset"},
      {HDR_TOKEN_COUNT, "TokenCount"},
      {HDR_EXTERNAL_TOKEN_COUNT, "ExternalTokenCount"},
      {HDR_SPACE_GUID_COUNT, "SpaceGuidCount"},
      {HDR_ACTIVE_SKU_ID, "ActiveSkuId"},
      {HDR_RESERVED63, "Reserved63"}};
  for (const auto &field : kFields)
    if (field.first == offset) return field.second;
  return nullptr;
}

// The verifier's words for the finding, with its place said again in the
// dump's terms; a place of a kind not known here keeps the verifier's words.
void Explain(const VerifyFinding &finding, uint32_t base, nlohmann::json *verdict) {
  std::string text = VerifyFindingText(finding);
  static const std::regex kPlace("^(PEI|DXE) image: ([a-zA-Z ]+?) ([0-9]+): (.*)$");
  std::smatch match;
  if (!std::regex_match(text, match, kPlace)) {
    (*verdict)["reason"] = text;
    return;
  }
  const std::string image = match[1].str(), kind = match[2].str(), fault = match[4].str();
  const uint32_t where = static_cast<uint32_t>(std::stoul(match[3].str()));
  const uint32_t number = base + where + 1;
  const std::string token =
      "token " + std::to_string(number) + " (local index " + std::to_string(where) + ")";
  const char *field = HeaderFieldName(where);
  std::string place;
  if (kind == "local token") {
    place = token;
    (*verdict)["token_number"] = number;
  } else if (kind == "header field at offset" && field) {
    place = std::string("header field ") + field;
    (*verdict)["field"] = field;
  } else if (kind == "local token or header field") {
    place = field ? std::string("header field ") + field + ", or " + token : token;
  } else if (kind == "local token or map entry") {
    place = token + ", or external map entry " + std::to_string(where);
  } else {
    place = kind + " " + std::to_string(where);
  }
  (*verdict)["reason"] = image + " image: " + place + ": " + fault;
}

}  // namespace

nlohmann::json DriverVerdict(const std::vector<uint8_t> *pei, const std::vector<uint8_t> &dxe) {
  VerifyFinding finding{};
  EFI_STATUS status;
  if (pei != nullptr) {
    // The PEI image is used in place in its HOB, zero-fill area included.
    std::vector<uint8_t> delivered =
        RunTimeImageSize(*pei) <= kMaxPeiHobImageSize ? RunTimeImage(*pei) : *pei;
    status = DeliveryVerify(delivered.data(), delivered.size(), dxe.data(), dxe.size(), &finding);
  } else {
    status = DeliveryVerify(nullptr, 0, dxe.data(), dxe.size(), &finding);
  }
  nlohmann::json verdict = {{"accepted", !EFI_ERROR(status)},
                            {"status", VerdictStatusName(status)}};
  if (EFI_ERROR(status)) {
    // DXE tokens are numbered after the PEI image's.
    uint32_t base = finding.InDxe && pei != nullptr && pei->size() >= PCD_HEADER_SIZE
                        ? formats::LoadLe16(*pei, HDR_TOKEN_COUNT)
                        : 0;
    Explain(finding, base, &verdict);
  }
  return verdict;
}

}  // namespace pcdimage

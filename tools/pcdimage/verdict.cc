// The driver's own start-up verdict on an image or a pair, for dump: the
// very checks Tallyman runs before it installs anything.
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
  if (EFI_ERROR(status)) verdict["reason"] = VerifyFindingText(finding);
  return verdict;
}

}  // namespace pcdimage

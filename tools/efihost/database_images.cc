#include "tools/efihost/database_images.h"

#include <algorithm>

#include "formats/bytes.h"
#include "formats/error.h"
#include "pcd/image_format.h"
#include "pcd/verify_host.h"
#include "formats/file.h"
#include "tools/efihost/image_input.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"
#include "tools/pcdimage/pcdimage.h"

namespace efihost {
std::vector<uint8_t> ReadDatabaseImageFile(const std::string &path, const char *which) {
  std::vector<uint8_t> bytes;
  try {
    bytes = formats::ReadFile(path);
  } catch (const formats::Error &e) {
    throw formats::Error(path + ": cannot read the " + which + " database image: " + e.what());
  }
  try {
    pcdimage::CheckIsDatabaseImage(bytes);
  } catch (const formats::Error &e) {
    std::string hint = MistakenInputHint(bytes);
    if (!hint.empty())
      throw formats::Error(path + ": " + which + " image: not a database image but " + hint);
    throw formats::Error(path + ": " + which + " image: " + e.what());
  }
  return bytes;
}

std::optional<uint32_t> ImpliedPeiTokenCount(const std::vector<uint8_t> &dxe) {
  // Map entries hold system-wide numbers and every one names a token of
  // this image, so the largest, less TokenCount, is as many PEI tokens as
  // there must at least be.
  if (dxe.size() < PCD_HEADER_SIZE) return std::nullopt;
  const uint32_t count = formats::LoadLe16(dxe, HDR_TOKEN_COUNT);
  const uint32_t externals = formats::LoadLe16(dxe, HDR_EXTERNAL_TOKEN_COUNT);
  const uint64_t map = formats::LoadLe32(dxe, HDR_EXTERNAL_MAP_OFFSET);
  uint32_t largest = 0;
  for (uint32_t p = 0; p < externals; ++p) {
    const uint64_t entry = map + uint64_t{EXTERNAL_ENTRY_SIZE} * p;
    if (entry + EXTERNAL_ENTRY_SIZE > dxe.size()) break;
    largest = std::max<uint32_t>(
        largest, formats::LoadLe16(dxe, static_cast<size_t>(entry + EXTERNAL_ENTRY_LOCAL_TOKEN)));
  }
  if (largest <= count) return std::nullopt;
  return largest - count;
}

std::optional<std::string> DriverRefusal(const std::vector<uint8_t> &pei,
                                         const std::vector<uint8_t> &dxe) {
  if (dxe.empty()) return std::nullopt;
  VerifyFinding finding{};
  // The check runs on the run-time form of the PEI image, the same form HostRun::Prepare puts in
  // the HOB, so the verdict is about the bytes the driver will get.
  std::vector<uint8_t> delivered = pcdimage::RunTimeImage(pei);
  EFI_STATUS status = DeliveryVerify(pei.empty() ? nullptr : delivered.data(), delivered.size(),
                                     dxe.data(), dxe.size(), &finding);
  // EFI_ERROR looks at the top bit of the status, so a warning code counts as acceptance.
  if (!EFI_ERROR(status)) return std::nullopt;
  return StatusName(status) + ": " + VerifyFindingText(finding);
}

void CheckVpdCoverage(const std::vector<VpdUse> &uses, uint64_t base, uint64_t size) {
  for (const VpdUse &use : uses) {
    // The end may touch the end of the region: with base 0x1000 and size 0x100, 8 bytes at 0x10f8
    // end at 0x1100 and pass, while 9 bytes there do not.
    if (size != 0 && use.Address >= base && use.Address + use.Size <= base + size) continue;
    std::string token = "token " + std::to_string(use.TokenNumber);
    if (!use.Name.empty()) token += " (" + use.Name + ")";
    if (use.Sku) token += " SKU " + std::to_string(*use.Sku);
    // The region is shown with its last byte included, so the same example reads 0x1000..0x10ff.
    std::string where = size == 0
                            ? "no VPD region is mapped (give --vpd FILE --vpd-address ADDR)"
                            : "the VPD region covers " + Hex(base) + ".." + Hex(base + size - 1);
    throw formats::Error(token + " reads its VPD value at " + Hex(use.Address) + " (" +
                         std::to_string(use.Size) + " bytes), but " + where);
  }
}

}  // namespace efihost

// Names the place a pointer from the driver lands in: the PEI image in its
// HOB, the DXE working copy, the VPD region, or elsewhere. Transcripts show
// places and offsets, never addresses, so they compare across runs, widths
// and driver builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pcd_golden {

struct Place {
  std::string Name;  // "null", "pei", "dxe", "vpd", "pool", "elsewhere"
  size_t Offset = 0;
  size_t Room = 0;  // readable bytes from the pointer to the end of the place
};

class Places {
 public:
  // `pei` (may be null) and its run-time length; the DXE image as delivered,
  // whose working copy is found in the pool by its signature and length.
  void Learn(platform::Platform &plat, const uint8_t *pei, size_t pei_size,
             const std::vector<uint8_t> &dxe, uint64_t vpd_base, size_t vpd_size);
  Place Of(platform::Platform &plat, const void *pointer) const;
  // "dxe+0x1c" and friends.
  static std::string Text(const Place &place);

 private:
  const uint8_t *pei_ = nullptr;
  size_t pei_size_ = 0;
  const uint8_t *dxe_ = nullptr;
  size_t dxe_size_ = 0;
  uint64_t vpd_base_ = 0;
  size_t vpd_size_ = 0;
};

}  // namespace pcd_golden

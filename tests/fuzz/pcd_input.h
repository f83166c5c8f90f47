// Database images as the Tallyman targets take them from the input.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/bytes.h"
#include "pcd/image_format.h"

namespace fuzz_pcd {

// A zero-fill area of up to 16 MiB is valid, but clearing (and marking) one
// on every run would slow a target a hundredfold; the verifier's own tests
// cover the large extents, so here it stays below 64 KiB.
inline std::vector<uint8_t> WithSmallZeroFill(std::vector<uint8_t> image) {
  if (image.size() >= HDR_ZERO_FILL_LENGTH + 4) {
    uint8_t *zero_fill = image.data() + HDR_ZERO_FILL_LENGTH;
    formats::StoreLe32(zero_fill, formats::LoadLe32(zero_fill) % 0x10000);
  }
  return image;
}

// The bytes an image spans at run time as the targets deliver it: what the
// input holds plus its zero-fill area.
inline uint64_t RunTimeBytes(const std::vector<uint8_t> &image) {
  return image.size() + (image.size() >= HDR_ZERO_FILL_LENGTH + 4
                             ? formats::LoadLe32(image.data() + HDR_ZERO_FILL_LENGTH)
                             : 0);
}

// Start-up's work budget (resource_bounds.h counts it in code regions): a
// fixed part, and a part per byte of the images. A verifier that proves
// each byte a bounded number of times stays well inside it (the seed images
// take about a tenth); one that proves a shared head or name again for each
// of its users leaves it behind at a few kilobytes.
constexpr uint64_t kStartUpWorkBase = 20000;
constexpr uint64_t kStartUpWorkPerByte = 64;

inline uint64_t StartUpWorkBound(const std::vector<uint8_t> &pei, const std::vector<uint8_t> &dxe) {
  return kStartUpWorkBase + kStartUpWorkPerByte * (RunTimeBytes(pei) + RunTimeBytes(dxe));
}

}  // namespace fuzz_pcd

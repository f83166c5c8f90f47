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

}  // namespace fuzz_pcd

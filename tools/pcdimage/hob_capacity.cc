// How much PEI image a GUID HOB can carry. The platform hands the image over
// in place, zero-fill area included, and a HOB states its length in 16 bits.
#include <algorithm>

#include "formats/error.h"
#include "pcd/image_format.h"
#include "formats/bytes.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {

uint64_t RunTimeImageSize(const std::vector<uint8_t> &image) {
  if (image.size() < PCD_HEADER_SIZE) return image.size();
  return std::max<uint64_t>(formats::LoadLe32(image, HDR_IMAGE_LENGTH), PCD_HEADER_SIZE) +
         formats::LoadLe32(image, HDR_ZERO_FILL_LENGTH);
}

void CheckPeiImageFitsHob(const std::vector<uint8_t> &pei) {
  uint64_t size = RunTimeImageSize(pei);
  if (size > kMaxPeiHobImageSize)
    throw formats::Error("the PEI image needs " + std::to_string(size) +
                         " bytes at run time (ImageLength + ZeroFillLength), more than the " +
                         std::to_string(kMaxPeiHobImageSize) +
                         " a GUID HOB can carry (its length is 16 bits)");
}

}  // namespace pcdimage

#include "tests/pcd_golden/places.h"

#include <cstdio>
#include <cstring>

#include "formats/bytes.h"
#include "pcd/image_format.h"

namespace pcd_golden {
namespace {

// The header bytes a working copy shares with its delivered image: the
// signature up to and including ZeroFillLength.
constexpr size_t kSharedHeader = HDR_ZERO_FILL_LENGTH + 4;

bool Inside(const void *pointer, const void *start, size_t size) {
  auto p = reinterpret_cast<uintptr_t>(pointer);
  auto s = reinterpret_cast<uintptr_t>(start);
  return start != nullptr && p >= s && p - s < size;
}

}  // namespace

// The working copy is the pool block that starts with the delivered image's
// signature and first header words and holds at least its initialised bytes;
// a block of exactly ImageLength + ZeroFillLength bytes wins over others.
void Places::Learn(platform::Platform &plat, const uint8_t *pei, size_t pei_size,
                   const std::vector<uint8_t> &dxe, uint64_t vpd_base, size_t vpd_size) {
  pei_ = pei;
  pei_size_ = pei_size;
  vpd_base_ = vpd_base;
  vpd_size_ = vpd_size;
  dxe_ = nullptr;
  dxe_size_ = 0;
  if (dxe.size() < kSharedHeader) return;
  size_t length = formats::LoadLe32(dxe, HDR_IMAGE_LENGTH);
  size_t full = length + formats::LoadLe32(dxe, HDR_ZERO_FILL_LENGTH);
  for (const auto &[address, block] : plat.Boot().Blocks()) {
    const auto *bytes = static_cast<const uint8_t *>(address);
    if (block.Size < length || std::memcmp(bytes, dxe.data(), kSharedHeader) != 0) continue;
    if (dxe_ == nullptr || block.Size == full) {
      dxe_ = bytes;
      dxe_size_ = block.Size;
    }
  }
}

Place Places::Of(platform::Platform &plat, const void *pointer) const {
  Place place;
  auto p = reinterpret_cast<uintptr_t>(pointer);
  if (pointer == nullptr) {
    place.Name = "null";
  } else if (Inside(pointer, pei_, pei_size_)) {
    place = {"pei", p - reinterpret_cast<uintptr_t>(pei_), 0};
    place.Room = pei_size_ - place.Offset;
  } else if (Inside(pointer, dxe_, dxe_size_)) {
    place = {"dxe", p - reinterpret_cast<uintptr_t>(dxe_), 0};
    place.Room = dxe_size_ - place.Offset;
  } else if (vpd_size_ != 0 && p >= vpd_base_ && p - vpd_base_ < vpd_size_) {
    place = {"vpd", static_cast<size_t>(p - vpd_base_), 0};
    place.Room = vpd_size_ - place.Offset;
  } else {
    place.Name = "elsewhere";
    for (const auto &[address, block] : plat.Boot().Blocks()) {
      if (Inside(pointer, address, block.Size)) {
        place.Name = "pool";
        place.Room = block.Size - (p - reinterpret_cast<uintptr_t>(address));
      }
    }
  }
  return place;
}

std::string Places::Text(const Place &place) {
  if (place.Name != "pei" && place.Name != "dxe" && place.Name != "vpd") return place.Name;
  char offset[24];
  std::snprintf(offset, sizeof offset, "+0x%zx", place.Offset);
  return place.Name + offset;
}

}  // namespace pcd_golden

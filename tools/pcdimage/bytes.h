// Little-endian stores and loads on byte vectors, one byte at a time, so the
// image layout never depends on the host's alignment or byte order.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/uefi/base_types.h"

namespace pcdimage {

inline void Store16(std::vector<uint8_t> &bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void Store32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t Load16(const std::vector<uint8_t> &bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline uint32_t Load32(const std::vector<uint8_t> &bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + i];
  return value;
}

inline uint64_t Load64(const std::vector<uint8_t> &bytes, size_t offset) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[offset + i];
  return value;
}

// The 16 bytes of a GUID as it lies in memory (three little-endian fields,
// then eight bytes).
void StoreGuid(std::vector<uint8_t> &bytes, size_t offset, const EFI_GUID &guid);
EFI_GUID LoadGuid(const std::vector<uint8_t> &bytes, size_t offset);
bool GuidEqual(const EFI_GUID &a, const EFI_GUID &b);

}  // namespace pcdimage

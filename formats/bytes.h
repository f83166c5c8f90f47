// Little-endian fields at any alignment, and the 8-bit sums of firmware
// headers. The pointer form leaves the bounds to the caller; the vector form
// checks them and throws Error, so a short file is a message, not a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/error.h"
#include "runtime/uefi/base_types.h"

namespace formats {

namespace detail {
inline uint64_t LoadLeBytes(const uint8_t *p, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | p[i];
  return value;
}
template <size_t Width>
uint64_t LoadLe(const uint8_t *p) {
  return LoadLeBytes(p, Width);
}
template <size_t Width>
void StoreLe(uint8_t *p, uint64_t value) {
  for (size_t i = 0; i < Width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
// Throws Error unless `width` bytes at `offset` lie within `size`.
void CheckField(size_t size, size_t offset, size_t width);
template <size_t Width>
uint64_t LoadLeAt(const std::vector<uint8_t> &bytes, size_t offset) {
  CheckField(bytes.size(), offset, Width);
  return LoadLe<Width>(bytes.data() + offset);
}
template <size_t Width>
void StoreLeAt(std::vector<uint8_t> &bytes, size_t offset, uint64_t value) {
  CheckField(bytes.size(), offset, Width);
  StoreLe<Width>(bytes.data() + offset, value);
}
}  // namespace detail

inline uint16_t LoadLe16(const uint8_t *p) { return static_cast<uint16_t>(detail::LoadLe<2>(p)); }
inline uint32_t LoadLe24(const uint8_t *p) { return static_cast<uint32_t>(detail::LoadLe<3>(p)); }
inline uint32_t LoadLe32(const uint8_t *p) { return static_cast<uint32_t>(detail::LoadLe<4>(p)); }
inline uint64_t LoadLe64(const uint8_t *p) { return detail::LoadLe<8>(p); }
// A number whose width is known only at run time (a token's 1 to 8 bytes);
// only the first eight bytes are read.
inline uint64_t LoadLeN(const uint8_t *p, size_t width) {
  return detail::LoadLeBytes(p, width < 8 ? width : 8);
}
inline void StoreLe16(uint8_t *p, uint16_t value) { detail::StoreLe<2>(p, value); }
inline void StoreLe24(uint8_t *p, uint32_t value) { detail::StoreLe<3>(p, value); }
inline void StoreLe32(uint8_t *p, uint32_t value) { detail::StoreLe<4>(p, value); }
inline void StoreLe64(uint8_t *p, uint64_t value) { detail::StoreLe<8>(p, value); }

inline uint16_t LoadLe16(const std::vector<uint8_t> &bytes, size_t offset) {
  return static_cast<uint16_t>(detail::LoadLeAt<2>(bytes, offset));
}
inline uint32_t LoadLe24(const std::vector<uint8_t> &bytes, size_t offset) {
  return static_cast<uint32_t>(detail::LoadLeAt<3>(bytes, offset));
}
inline uint32_t LoadLe32(const std::vector<uint8_t> &bytes, size_t offset) {
  return static_cast<uint32_t>(detail::LoadLeAt<4>(bytes, offset));
}
inline uint64_t LoadLe64(const std::vector<uint8_t> &bytes, size_t offset) {
  return detail::LoadLeAt<8>(bytes, offset);
}
inline void StoreLe16(std::vector<uint8_t> &bytes, size_t offset, uint16_t value) {
  detail::StoreLeAt<2>(bytes, offset, value);
}
inline void StoreLe24(std::vector<uint8_t> &bytes, size_t offset, uint32_t value) {
  detail::StoreLeAt<3>(bytes, offset, value);
}
inline void StoreLe32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value) {
  detail::StoreLeAt<4>(bytes, offset, value);
}
inline void StoreLe64(std::vector<uint8_t> &bytes, size_t offset, uint64_t value) {
  detail::StoreLeAt<8>(bytes, offset, value);
}

// A GUID as it lies in memory: three little-endian fields, then eight bytes.
constexpr size_t GUID_SIZE = 16;
EFI_GUID LoadGuid(const uint8_t *p);
void StoreGuid(uint8_t *p, const EFI_GUID &guid);
EFI_GUID LoadGuid(const std::vector<uint8_t> &bytes, size_t offset);
void StoreGuid(std::vector<uint8_t> &bytes, size_t offset, const EFI_GUID &guid);
// Byte for byte, so a GUID a driver hands over at any alignment compares.
bool GuidEqual(const EFI_GUID &a, const EFI_GUID &b);

// The 8-bit sum of `size` bytes; a header is intact when its sum is 0.
uint8_t Sum8(const uint8_t *p, size_t size);
// The byte that makes the sum of `size` bytes 0.
inline uint8_t Checksum8(const uint8_t *p, size_t size) {
  return static_cast<uint8_t>(0x100 - Sum8(p, size));
}

}  // namespace formats

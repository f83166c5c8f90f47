/*
 * Converts GUIDs between raw bytes and EFI_GUID, sums bytes modulo 256, and supplies the bounds
 * check behind the vector overloads. Those overloads call CheckField first and then pass a raw
 * pointer to the pointer overloads, which rely on their caller for the length.
 */
#include "formats/bytes.h"

#include <cstring>
#include <string>

#include "formats/error.h"
#include "formats/hex.h"

namespace formats {

void detail::CheckField(size_t size, size_t offset, size_t width) {
  // Subtracting instead of adding keeps a huge offset + width from wrapping past the test; the
  // first condition makes size - offset valid. Size 16, offset 14, width 4: 4 > 2 throws.
  if (offset > size || width > size - offset) {
    throw Error("a " + std::to_string(width) + "-byte field at offset " + Hex(offset) +
                " lies beyond the end of " + Hex(size) + " bytes");
  }
}

EFI_GUID LoadGuid(const uint8_t *p) {
  EFI_GUID guid;
  guid.Data1 = LoadLe32(p);
  guid.Data2 = LoadLe16(p + 4);
  guid.Data3 = LoadLe16(p + 6);
  // Data4 is a plain byte array, so it has no byte order to convert.
  std::memcpy(guid.Data4, p + 8, sizeof guid.Data4);
  return guid;
}

void StoreGuid(uint8_t *p, const EFI_GUID &guid) {
  StoreLe32(p, guid.Data1);
  StoreLe16(p + 4, guid.Data2);
  StoreLe16(p + 6, guid.Data3);
  std::memcpy(p + 8, guid.Data4, sizeof guid.Data4);
}

EFI_GUID LoadGuid(const std::vector<uint8_t> &bytes, size_t offset) {
  detail::CheckField(bytes.size(), offset, GUID_SIZE);
  return LoadGuid(bytes.data() + offset);
}

void StoreGuid(std::vector<uint8_t> &bytes, size_t offset, const EFI_GUID &guid) {
  detail::CheckField(bytes.size(), offset, GUID_SIZE);
  StoreGuid(bytes.data() + offset, guid);
}

bool GuidEqual(const EFI_GUID &a, const EFI_GUID &b) {
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}

uint8_t Sum8(const uint8_t *p, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  return sum;
}

}  // namespace formats

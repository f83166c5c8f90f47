// Reading an SMBIOS structure table: each structure's header and strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/error.h"

namespace formats {

struct SmbiosStructureView {
  uint8_t Type;
  uint8_t Length;
  uint16_t Handle;
  std::vector<std::string> Strings;
  size_t Size;  // formatted area and string-set
};

// One structure starting at `record`, of at most `size` bytes; throws Error
// for a structure that breaks the format.
SmbiosStructureView DecodeSmbiosStructure(const uint8_t *record, size_t size);
// Walks a structure table (bounded by its size) up to and including the
// End-of-Table structure; throws Error naming the offset of a bad structure.
std::vector<SmbiosStructureView> DecodeSmbiosStructures(const uint8_t *table, size_t size);

}  // namespace formats

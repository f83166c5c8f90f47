// PI firmware files (FFS): building one with both checksums, and parsing and
// verifying one into its sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/error.h"
#include "runtime/uefi/ffs.h"

namespace formats {

struct FfsSection {
  uint8_t Type;
  std::vector<uint8_t> Data;  // contents without the 4-byte header
};

// A complete FFS file (header with both checksums, State 0x07, sections each
// on a 4-byte boundary). Throws Error for a section or file too large for a
// 3-byte size.
std::vector<uint8_t> BuildFfsFile(const EFI_GUID &name, uint8_t file_type,
                                  const std::vector<FfsSection> &sections,
                                  bool data_checksum = true);
// A user-interface section's data for `name` (UCS-2 with NUL).
std::vector<uint8_t> UserInterfaceSectionData(const std::string &name);

struct FfsFile {
  EFI_GUID Name;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t State;
  std::vector<FfsSection> Sections;
};
// Parses and verifies one FFS file (size, both checksums, state, section
// sizes); throws Error for a malformed file.
FfsFile ParseFfsFile(const std::vector<uint8_t> &bytes);

}  // namespace formats

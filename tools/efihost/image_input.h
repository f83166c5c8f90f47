// One image argument: a PE image (.efi) or a PI firmware file holding one in
// its PE32 section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/ffs.h"

namespace efihost {

struct ImageInput {
  std::string Path;
  std::string Label;        // the file name, for reports
  std::vector<uint8_t> Pe;  // the PE image itself
  bool FromFfs = false;
  std::vector<uint8_t> Ffs;  // the whole firmware file, when given as one
  formats::FfsFile Parsed;   // its parsed form
  uint16_t Machine = 0;
};

// Reads and checks the file: a PE image, or a firmware file with exactly one
// PE32 section that is one. Throws formats::Error naming the file otherwise.
ImageInput ReadImageInput(const std::string &path);

// What a file given in the wrong place is and where it belongs ("a PCD
// database image: give it with --dxe-image FILE ..."), for a PE image, a
// description, a variable store, tokens.json, a database image or an SMBIOS
// table; empty for anything else.
std::string MistakenInputHint(const std::vector<uint8_t> &bytes);

// True when the firmware file has a section of `type`.
bool HasSection(const formats::FfsFile &file, uint8_t type);

}  // namespace efihost

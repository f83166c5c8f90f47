// A small, valid PE32 or PE32+ driver image made byte by byte, for tests that
// break one field at a time. Layout (file offset / RVA):
//   headers  0x000 / 0x0000  (SizeOfHeaders 0x200)
//   .text    0x200 / 0x1000  "mov eax, 42; ret", VirtualSize 0x10, raw 0x200 (0xCC filler)
//   .data    0x400 / 0x2000  a pointer slot at 0x2000 to the marker at 0x2010,
//                            raw 0x200, VirtualSize 0x1000
//   .reloc   0x600 / 0x3000  one block for page 0x2000: the slot, then ABSOLUTE padding
// SizeOfImage 0x4000, entry 0x1000, subsystem 11.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/pe_image.h"

namespace loader_test {

constexpr uint32_t CRAFTED_ENTRY_STATUS = 42;
constexpr uint32_t CRAFTED_SLOT_RVA = 0x2000;
constexpr uint32_t CRAFTED_MARKER_RVA = 0x2010;
constexpr uint32_t CRAFTED_MARKER = 0x4B52414D;
constexpr uint32_t CRAFTED_RELOC_RVA = 0x3000;
constexpr uint8_t CRAFTED_CERTIFICATE_FILL = 0xA5;

struct CraftedPe {
  std::vector<uint8_t> Bytes;
  size_t Coff;          // COFF header (Machine at +0)
  size_t Optional;      // optional header (Magic at +0)
  size_t Directories;   // data directory 0
  size_t SectionTable;  // section header 0
  size_t RelocBlock;    // file offset of the relocation block
  size_t CopiedEnd;     // a file shorter than this cannot be loaded
  uint64_t ImageBase;

  void Put16(size_t at, uint16_t v);
  void Put32(size_t at, uint32_t v);
  // File offsets of optional-header fields, data directories and relocations.
  size_t SubsystemAt() const { return Optional + formats::OPTIONAL_SUBSYSTEM_OFFSET; }
  size_t SizeOfImageAt() const { return Optional + formats::OPTIONAL_SIZE_OF_IMAGE_OFFSET; }
  size_t EntryAt() const { return Optional + formats::OPTIONAL_ENTRY_POINT_OFFSET; }
  size_t DirectoryAt(unsigned index) const {
    return Directories + index * formats::DATA_DIRECTORY_SIZE;
  }
  size_t DirectorySizeAt(unsigned index) const {
    return DirectoryAt(index) + formats::DATA_DIRECTORY_SIZE_FIELD_OFFSET;
  }
  // Signs the image in form: a certificate table of `size` bytes (one
  // WIN_CERTIFICATE of PKCS#7 type, its content CRAFTED_CERTIFICATE_FILL)
  // appended at the file's end, named by the security directory.
  void AppendCertificateTable(uint32_t size);
  // The relocation block's size field and its first entry.
  size_t RelocBlockSizeAt() const { return RelocBlock + formats::RELOCATION_BLOCK_SIZE_OFFSET; }
  size_t FirstRelocAt() const { return RelocBlock + formats::RELOCATION_BLOCK_HEADER_SIZE; }
};

// `machine` goes into the COFF header, `plus` selects the PE32+ layout.
CraftedPe CraftPe(uint16_t machine, bool plus);
// The image this process can run.
CraftedPe CraftHostPe();

}  // namespace loader_test

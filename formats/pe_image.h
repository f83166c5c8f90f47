// PE/COFF image headers (PE32 and PE32+): the layout constants and a parser
// that reads and checks the DOS, COFF and optional headers and the section
// table of an image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/error.h"

namespace formats {

constexpr uint16_t PE_MACHINE_IA32 = 0x014C;
constexpr uint16_t PE_MACHINE_X64 = 0x8664;

constexpr uint16_t PE_SUBSYSTEM_EFI_APPLICATION = 10;
constexpr uint16_t PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr uint16_t PE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

constexpr uint16_t PE_DOS_MAGIC = 0x5A4D;  // "MZ"
constexpr size_t PE_DOS_HEADER_SIZE = 0x40;
constexpr size_t PE_DOS_LFANEW_OFFSET = 0x3C;
constexpr uint32_t PE_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr size_t PE_SIGNATURE_SIZE = 4;

// COFF file header, from the end of the signature.
constexpr size_t COFF_HEADER_SIZE = 20;
constexpr size_t COFF_MACHINE_OFFSET = 0;
constexpr size_t COFF_SECTION_COUNT_OFFSET = 2;
constexpr size_t COFF_OPTIONAL_HEADER_SIZE_OFFSET = 16;
constexpr size_t COFF_CHARACTERISTICS_OFFSET = 18;

// Optional header, from its start; the fixed part ends with the number of
// data directories, and the directories (8 bytes each) follow.
constexpr uint16_t PE32_MAGIC = 0x10B;
constexpr uint16_t PE32_PLUS_MAGIC = 0x20B;
constexpr size_t PE32_FIXED_OPTIONAL_SIZE = 96;
constexpr size_t PE32_PLUS_FIXED_OPTIONAL_SIZE = 112;
constexpr size_t OPTIONAL_MAGIC_OFFSET = 0;
constexpr size_t OPTIONAL_ENTRY_POINT_OFFSET = 16;
constexpr size_t PE32_IMAGE_BASE_OFFSET = 28;       // 4 bytes
constexpr size_t PE32_PLUS_IMAGE_BASE_OFFSET = 24;  // 8 bytes
constexpr size_t OPTIONAL_SECTION_ALIGNMENT_OFFSET = 32;
constexpr size_t OPTIONAL_FILE_ALIGNMENT_OFFSET = 36;
constexpr size_t OPTIONAL_SIZE_OF_IMAGE_OFFSET = 56;
constexpr size_t OPTIONAL_SIZE_OF_HEADERS_OFFSET = 60;
constexpr size_t OPTIONAL_SUBSYSTEM_OFFSET = 68;
constexpr size_t DATA_DIRECTORY_SIZE = 8;
constexpr size_t DATA_DIRECTORY_SIZE_FIELD_OFFSET = 4;  // after its RVA
constexpr uint32_t DIRECTORY_IMPORT = 1;
constexpr uint32_t DIRECTORY_SECURITY = 4;  // the certificate table: a file offset, not an RVA
constexpr uint32_t DIRECTORY_BASE_RELOCATION = 5;

// Section header.
constexpr size_t SECTION_HEADER_SIZE = 40;
constexpr size_t SECTION_NAME_SIZE = 8;
constexpr size_t SECTION_VIRTUAL_SIZE_OFFSET = 8;
constexpr size_t SECTION_VIRTUAL_ADDRESS_OFFSET = 12;
constexpr size_t SECTION_RAW_SIZE_OFFSET = 16;
constexpr size_t SECTION_RAW_POINTER_OFFSET = 20;
constexpr size_t SECTION_CHARACTERISTICS_OFFSET = 36;
constexpr uint32_t SCN_CNT_CODE = 0x00000020;
constexpr uint32_t SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr uint32_t SCN_MEM_DISCARDABLE = 0x02000000;
constexpr uint32_t SCN_MEM_EXECUTE = 0x20000000;
constexpr uint32_t SCN_MEM_READ = 0x40000000;
constexpr uint32_t SCN_MEM_WRITE = 0x80000000;

// Base relocation blocks: page RVA and block size, then 16-bit entries of a
// 4-bit type and a 12-bit offset.
constexpr size_t RELOCATION_BLOCK_HEADER_SIZE = 8;
constexpr size_t RELOCATION_BLOCK_SIZE_OFFSET = 4;  // after the page RVA
constexpr uint16_t REL_BASED_ABSOLUTE = 0;
constexpr uint16_t REL_BASED_HIGHLOW = 3;
constexpr uint16_t REL_BASED_DIR64 = 10;

// "IA-32", "x86-64", or "unknown".
const char *PeMachineName(uint16_t machine);
const char *PeRelocationTypeName(uint16_t type);

struct PeDataDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

struct PeSection {
  std::string Name;
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t Characteristics;
  // Bytes taken from the file, and bytes the section spans in memory.
  uint32_t CopySize() const {
    return VirtualSize != 0 && VirtualSize < SizeOfRawData ? VirtualSize : SizeOfRawData;
  }
  uint32_t MemorySize() const { return VirtualSize != 0 ? VirtualSize : SizeOfRawData; }
};

struct PeHeaders {
  uint16_t Machine = 0;
  uint16_t Magic = 0;
  uint32_t EntryRva = 0;
  uint64_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint16_t Subsystem = 0;
  PeDataDirectory Imports;
  PeDataDirectory Relocations;
  // The signatures of a signed image, appended to the file after the
  // sections. Certificates.Rva holds a file offset: the table is never
  // loaded, and only a verifier reads it.
  PeDataDirectory Certificates;
  std::vector<PeSection> Sections;
};

// Reads and checks every header of `file`: each lies within the file, the
// sizes are plausible, every section lies within SizeOfImage behind the
// headers, a certificate table lies within the file apart from the headers
// and the sections' data. Throws Error naming what is wrong.
PeHeaders ParsePeHeaders(const std::vector<uint8_t> &file);

// Whether `file` starts with the DOS header's "MZ": the mark by which the
// tools tell an image from other input before parsing it.
bool HasDosMagic(const std::vector<uint8_t> &file);

// The COFF machine of an image, from its DOS and PE headers only; throws
// Error when the bytes are not a PE image.
uint16_t PeImageMachine(const std::vector<uint8_t> &file);

}  // namespace formats

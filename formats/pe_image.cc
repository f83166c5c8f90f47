#include "formats/pe_image.h"

#include <cstring>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hex.h"

namespace formats {
namespace {

// Far above any driver; keeps a corrupt SizeOfImage from asking for gigabytes.
constexpr uint32_t MAX_IMAGE_SIZE = 256u << 20;

std::string FileSize(const std::vector<uint8_t> &file) {
  return std::to_string(file.size()) + " bytes";
}

// Finds the COFF header behind the DOS stub; returns its file offset.
size_t LocateCoffHeader(const std::vector<uint8_t> &file) {
  // Covers the two loads below, of the signature and of the PE header's offset.
  if (file.size() < PE_DOS_HEADER_SIZE)
    throw Error("truncated: " + FileSize(file) + " is too short for a DOS header (64 bytes)");
  if (LoadLe16(file.data()) != PE_DOS_MAGIC)
    throw Error("not a PE image: no MZ signature at offset 0");
  // Held in 64 bits so that an offset such as 0xFFFFFFFF plus the header sizes fails the next test
  // instead of wrapping to a small number.
  const uint64_t pe_offset = LoadLe32(file.data() + PE_DOS_LFANEW_OFFSET);
  if (pe_offset + PE_SIGNATURE_SIZE + COFF_HEADER_SIZE > file.size())
    throw Error("truncated: the PE signature and COFF header at " + Hex(pe_offset) +
                " run past the end of the file (" + FileSize(file) + ")");
  if (LoadLe32(file.data() + pe_offset) != PE_SIGNATURE)
    throw Error("not a PE image: no PE signature at offset " + Hex(pe_offset));
  return static_cast<size_t>(pe_offset + PE_SIGNATURE_SIZE);
}

PeSection ReadSection(const uint8_t *s) {
  PeSection sec;
  // A name that fills its field has no NUL, so the length is capped at the field's size.
  sec.Name.assign(reinterpret_cast<const char *>(s),
                  strnlen(reinterpret_cast<const char *>(s), SECTION_NAME_SIZE));
  sec.VirtualSize = LoadLe32(s + SECTION_VIRTUAL_SIZE_OFFSET);
  sec.VirtualAddress = LoadLe32(s + SECTION_VIRTUAL_ADDRESS_OFFSET);
  sec.SizeOfRawData = LoadLe32(s + SECTION_RAW_SIZE_OFFSET);
  sec.PointerToRawData = LoadLe32(s + SECTION_RAW_POINTER_OFFSET);
  sec.Characteristics = LoadLe32(s + SECTION_CHARACTERISTICS_OFFSET);
  return sec;
}

void ParseSectionTable(const std::vector<uint8_t> &file, uint64_t table, uint16_t count,
                       PeHeaders *h) {
  // Checking the whole table once covers the reads in the loop. A count of 0 passes and leaves
  // Sections empty.
  if (table + uint64_t{count} * SECTION_HEADER_SIZE > file.size())
    throw Error("truncated: the section table (" + std::to_string(count) + " entries at " +
                Hex(table) + ") runs past the end of the file (" + FileSize(file) + ")");
  for (uint16_t i = 0; i < count; ++i) {
    const PeSection sec = ReadSection(file.data() + table + uint64_t{i} * SECTION_HEADER_SIZE);
    const std::string what = "section " + std::to_string(i) + " '" + sec.Name + "'";
    // Both ends are computed in 64 bits: 0xFFFFF000 + 0x2000 is 0x100001000, where 32 bits would
    // wrap to 0x1000 and pass the checks.
    const uint64_t raw_end = uint64_t{sec.PointerToRawData} + sec.CopySize();
    const uint64_t memory_end = uint64_t{sec.VirtualAddress} + sec.MemorySize();
    // A section with nothing to copy, such as uninitialised data, may carry any raw pointer, so
    // its end is not tested.
    if (sec.CopySize() != 0 && raw_end > file.size())
      throw Error("truncated: " + what + " raw data [" + Hex(sec.PointerToRawData) + ", " +
                  Hex(raw_end) + ") runs past the end of the file (" + FileSize(file) + ")");
    // The ends are exclusive, so a section may finish exactly at SizeOfImage.
    if (memory_end > h->SizeOfImage)
      throw Error(what + " [" + Hex(sec.VirtualAddress) + ", " + Hex(memory_end) +
                  ") lies outside SizeOfImage " + Hex(h->SizeOfImage));
    // A section that takes no memory cannot overlap the headers and may sit at any address up to
    // SizeOfImage.
    if (sec.MemorySize() != 0 && sec.VirtualAddress < h->SizeOfHeaders)
      throw Error(what + " at RVA " + Hex(sec.VirtualAddress) +
                  " overlaps the headers (SizeOfHeaders " + Hex(h->SizeOfHeaders) + ")");
    h->Sections.push_back(sec);
  }
}

size_t FixedOptionalSize(uint16_t magic) {
  // The fixed part is what comes before the data directories; its size differs between the two
  // formats, so the magic has to be known first.
  if (magic == PE32_MAGIC) return PE32_FIXED_OPTIONAL_SIZE;
  if (magic == PE32_PLUS_MAGIC) return PE32_PLUS_FIXED_OPTIONAL_SIZE;
  throw Error("unknown optional header magic " + Hex(magic) +
              " (expected 0x10B for PE32 or 0x20B for PE32+)");
}

void CheckSizes(const PeHeaders &h, const std::vector<uint8_t> &file, uint64_t headers_end) {
  if (h.SizeOfImage == 0 || h.SizeOfImage > MAX_IMAGE_SIZE)
    throw Error("SizeOfImage " + Hex(h.SizeOfImage) + " is not a plausible image size");
  // A power of two shares no bit with the number below it: 0x1000 & 0xFFF is 0, while 0x1800 &
  // 0x17FF is 0x1000. Zero would pass that test and is refused on its own.
  if (h.SectionAlignment == 0 || (h.SectionAlignment & (h.SectionAlignment - 1)) != 0)
    throw Error("SectionAlignment " + Hex(h.SectionAlignment) + " is not a power of two");
  // `headers_end` includes the section table, so SizeOfHeaders has to reach past its last entry
  // while staying within both the file and the image.
  if (h.SizeOfHeaders > file.size() || h.SizeOfHeaders > h.SizeOfImage ||
      h.SizeOfHeaders < headers_end)
    throw Error("truncated: SizeOfHeaders " + Hex(h.SizeOfHeaders) +
                " does not cover the headers (" + Hex(headers_end) + " bytes) within the file (" +
                FileSize(file) + ") and the image");
}

// The certificate table is excluded from the signed digest, so it must not
// share bytes with anything that is loaded or digested.
void CheckCertificateTable(const PeHeaders &h, const std::vector<uint8_t> &file) {
  if (h.Certificates.Size == 0) return;
  const uint64_t start = h.Certificates.Rva;
  const uint64_t end = start + h.Certificates.Size;
  const std::string what = "the certificate table [" + Hex(start) + ", " + Hex(end) + ")";
  if (end > file.size())
    throw Error("truncated: " + what + " runs past the end of the file (" + FileSize(file) + ")");
  if (start < h.SizeOfHeaders)
    throw Error(what + " overlaps the headers (SizeOfHeaders " + Hex(h.SizeOfHeaders) + ")");
  for (const PeSection &sec : h.Sections) {
    const uint64_t raw_end = uint64_t{sec.PointerToRawData} + sec.SizeOfRawData;
    if (sec.SizeOfRawData != 0 && start < raw_end && sec.PointerToRawData < end)
      throw Error(what + " overlaps the raw data of section '" + sec.Name + "' [" +
                  Hex(sec.PointerToRawData) + ", " + Hex(raw_end) + ")");
  }
}

}  // namespace

const char *PeMachineName(uint16_t machine) {
  switch (machine) {
    case PE_MACHINE_IA32: return "IA-32";
    case PE_MACHINE_X64: return "x86-64";
    default: return "unknown";
  }
}

// The meaning of types 5, 7, 8 and 9 depends on the machine, so their names carry just the number.
// Type 6 and those above 10 count as reserved.
const char *PeRelocationTypeName(uint16_t type) {
  switch (type) {
    case 0: return "ABSOLUTE";
    case 1: return "HIGH";
    case 2: return "LOW";
    case 3: return "HIGHLOW";
    case 4: return "HIGHADJ";
    case 5: return "MACHINE_SPECIFIC_5";
    case 7: return "MACHINE_SPECIFIC_7";
    case 8: return "MACHINE_SPECIFIC_8";
    case 9: return "MACHINE_SPECIFIC_9";
    case 10: return "DIR64";
    default: return "RESERVED";
  }
}

PeHeaders ParsePeHeaders(const std::vector<uint8_t> &file) {
  PeHeaders h;
  const size_t coff = LocateCoffHeader(file);
  const uint8_t *c = file.data() + coff;
  h.Machine = LoadLe16(c + COFF_MACHINE_OFFSET);
  const uint16_t section_count = LoadLe16(c + COFF_SECTION_COUNT_OFFSET);
  const uint16_t optional_size = LoadLe16(c + COFF_OPTIONAL_HEADER_SIZE_OFFSET);
  const uint64_t optional = coff + COFF_HEADER_SIZE;
  if (optional + optional_size > file.size())
    throw Error("truncated: the optional header (" + std::to_string(optional_size) + " bytes at " +
                Hex(optional) + ") runs past the end of the file (" + FileSize(file) + ")");
  if (optional_size < 2) throw Error("the image has no optional header");
  const uint8_t *o = file.data() + optional;
  h.Magic = LoadLe16(o + OPTIONAL_MAGIC_OFFSET);
  const size_t fixed_size = FixedOptionalSize(h.Magic);
  if (optional_size < fixed_size)
    throw Error("the optional header is " + std::to_string(optional_size) +
                " bytes, too short for its magic " + Hex(h.Magic) + " (at least " +
                std::to_string(fixed_size) + ")");
  h.EntryRva = LoadLe32(o + OPTIONAL_ENTRY_POINT_OFFSET);
  h.ImageBase = h.Magic == PE32_MAGIC ? LoadLe32(o + PE32_IMAGE_BASE_OFFSET)
                                      : LoadLe64(o + PE32_PLUS_IMAGE_BASE_OFFSET);
  h.SectionAlignment = LoadLe32(o + OPTIONAL_SECTION_ALIGNMENT_OFFSET);
  h.FileAlignment = LoadLe32(o + OPTIONAL_FILE_ALIGNMENT_OFFSET);
  h.SizeOfImage = LoadLe32(o + OPTIONAL_SIZE_OF_IMAGE_OFFSET);
  h.SizeOfHeaders = LoadLe32(o + OPTIONAL_SIZE_OF_HEADERS_OFFSET);
  h.Subsystem = LoadLe16(o + OPTIONAL_SUBSYSTEM_OFFSET);
  const uint32_t directory_count = LoadLe32(o + fixed_size - 4);
  if (fixed_size + uint64_t{directory_count} * DATA_DIRECTORY_SIZE > optional_size)
    throw Error(std::to_string(directory_count) +
                " data directories do not fit in the optional header (" +
                std::to_string(optional_size) + " bytes)");
  auto directory = [&](uint32_t index) {
    PeDataDirectory d;
    if (index < directory_count) {
      const uint8_t *entry = o + fixed_size + index * DATA_DIRECTORY_SIZE;
      d.Rva = LoadLe32(entry);
      d.Size = LoadLe32(entry + DATA_DIRECTORY_SIZE_FIELD_OFFSET);
    }
    return d;
  };
  h.Imports = directory(DIRECTORY_IMPORT);
  h.Relocations = directory(DIRECTORY_BASE_RELOCATION);
  h.Certificates = directory(DIRECTORY_SECURITY);
  CheckSizes(h, file, optional + optional_size + uint64_t{section_count} * SECTION_HEADER_SIZE);
  ParseSectionTable(file, optional + optional_size, section_count, &h);
  CheckCertificateTable(h, file);
  return h;
}

bool HasDosMagic(const std::vector<uint8_t> &file) {
  // The length is tested first so that a file of 0 or 1 bytes answers false; unlike the parsers,
  // this does not throw.
  return file.size() >= 2 && LoadLe16(file.data()) == PE_DOS_MAGIC;
}

uint16_t PeImageMachine(const std::vector<uint8_t> &file) {
  // LocateCoffHeader has checked that the whole COFF header is in the file, which covers this
  // load; it throws Error for a file that is no PE image.
  return LoadLe16(file.data() + LocateCoffHeader(file) + COFF_MACHINE_OFFSET);
}

}  // namespace formats

#include "platform/pe_loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// ---- byte access: every header field is read little-endian through these ----

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t *p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }
void StoreLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void StoreLe64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

bool Fail(std::string *error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// ---- PE/COFF layout constants ----

constexpr uint16_t DOS_MAGIC = 0x5A4D;  // "MZ"
constexpr size_t DOS_HEADER_SIZE = 0x40;
constexpr size_t DOS_LFANEW_OFFSET = 0x3C;
constexpr uint32_t PE_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr size_t COFF_HEADER_SIZE = 20;
constexpr uint16_t PE32_MAGIC = 0x10B;
constexpr uint16_t PE32_PLUS_MAGIC = 0x20B;
constexpr size_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t DIRECTORY_IMPORT = 1;
constexpr uint32_t DIRECTORY_BASE_RELOCATION = 5;

constexpr uint32_t SCN_MEM_EXECUTE = 0x20000000;
constexpr uint32_t SCN_MEM_WRITE = 0x80000000;

constexpr uint16_t REL_BASED_ABSOLUTE = 0;
constexpr uint16_t REL_BASED_HIGHLOW = 3;
constexpr uint16_t REL_BASED_DIR64 = 10;

// Far above any driver; keeps a corrupt SizeOfImage from asking for gigabytes.
constexpr uint32_t MAX_IMAGE_SIZE = 256u << 20;

constexpr EFI_MEMORY_TYPE EfiRuntimeServicesCode = 5;

const char *RelocationTypeName(uint16_t type) {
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

struct DataDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

struct SectionHeader {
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
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint16_t Subsystem = 0;
  DataDirectory Imports;
  DataDirectory Relocations;
  std::vector<SectionHeader> Sections;
};

// Finds the COFF header behind the DOS stub; returns its file offset or 0.
size_t LocateCoffHeader(const std::vector<uint8_t> &file, std::string *error) {
  if (file.size() < DOS_HEADER_SIZE) {
    Fail(error, "truncated: " + std::to_string(file.size()) +
                    " bytes is too short for a DOS header (64 bytes)");
    return 0;
  }
  if (Le16(file.data()) != DOS_MAGIC) {
    Fail(error, "not a PE image: no MZ signature at offset 0");
    return 0;
  }
  uint64_t pe_offset = Le32(file.data() + DOS_LFANEW_OFFSET);
  if (pe_offset + 4 + COFF_HEADER_SIZE > file.size()) {
    Fail(error, "truncated: the PE signature and COFF header at " + Hex(pe_offset) +
                    " run past the end of the file (" + std::to_string(file.size()) + " bytes)");
    return 0;
  }
  if (Le32(file.data() + pe_offset) != PE_SIGNATURE) {
    Fail(error, "not a PE image: no PE signature at offset " + Hex(pe_offset));
    return 0;
  }
  return static_cast<size_t>(pe_offset + 4);
}

bool ParseSectionTable(const std::vector<uint8_t> &file, uint64_t table, uint16_t count,
                       PeHeaders *h, std::string *error) {
  if (table + uint64_t{count} * SECTION_HEADER_SIZE > file.size())
    return Fail(error, "truncated: the section table (" + std::to_string(count) + " entries at " +
                           Hex(table) + ") runs past the end of the file (" +
                           std::to_string(file.size()) + " bytes)");
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t *s = file.data() + table + uint64_t{i} * SECTION_HEADER_SIZE;
    SectionHeader sec;
    sec.Name.assign(reinterpret_cast<const char *>(s),
                    strnlen(reinterpret_cast<const char *>(s), 8));
    sec.VirtualSize = Le32(s + 8);
    sec.VirtualAddress = Le32(s + 12);
    sec.SizeOfRawData = Le32(s + 16);
    sec.PointerToRawData = Le32(s + 20);
    sec.Characteristics = Le32(s + 36);
    const std::string what = "section " + std::to_string(i) + " '" + sec.Name + "'";
    if (sec.CopySize() != 0 && uint64_t{sec.PointerToRawData} + sec.CopySize() > file.size())
      return Fail(error, "truncated: " + what + " raw data [" + Hex(sec.PointerToRawData) + ", " +
                             Hex(uint64_t{sec.PointerToRawData} + sec.CopySize()) +
                             ") runs past the end of the file (" + std::to_string(file.size()) +
                             " bytes)");
    if (uint64_t{sec.VirtualAddress} + sec.MemorySize() > h->SizeOfImage)
      return Fail(error, what + " [" + Hex(sec.VirtualAddress) + ", " +
                             Hex(uint64_t{sec.VirtualAddress} + sec.MemorySize()) +
                             ") lies outside SizeOfImage " + Hex(h->SizeOfImage));
    if (sec.MemorySize() != 0 && sec.VirtualAddress < h->SizeOfHeaders)
      return Fail(error, what + " at RVA " + Hex(sec.VirtualAddress) +
                             " overlaps the headers (SizeOfHeaders " + Hex(h->SizeOfHeaders) + ")");
    h->Sections.push_back(sec);
  }
  return true;
}

bool ParseHeaders(const std::vector<uint8_t> &file, PeHeaders *h, std::string *error) {
  size_t coff = LocateCoffHeader(file, error);
  if (coff == 0) return false;
  const uint8_t *c = file.data() + coff;
  h->Machine = Le16(c);
  const uint16_t section_count = Le16(c + 2);
  const uint16_t optional_size = Le16(c + 16);
  const uint64_t optional = coff + COFF_HEADER_SIZE;
  if (optional + optional_size > file.size())
    return Fail(error, "truncated: the optional header (" + std::to_string(optional_size) +
                           " bytes at " + Hex(optional) + ") runs past the end of the file (" +
                           std::to_string(file.size()) + " bytes)");
  if (optional_size < 2) return Fail(error, "the image has no optional header");
  const uint8_t *o = file.data() + optional;
  h->Magic = Le16(o);
  size_t fixed_size;
  if (h->Magic == PE32_MAGIC) {
    fixed_size = 96;
  } else if (h->Magic == PE32_PLUS_MAGIC) {
    fixed_size = 112;
  } else {
    return Fail(error, "unknown optional header magic " + Hex(h->Magic) +
                           " (expected 0x10B for PE32 or 0x20B for PE32+)");
  }
  if (optional_size < fixed_size)
    return Fail(error, "the optional header is " + std::to_string(optional_size) +
                           " bytes, too short for its magic " + Hex(h->Magic) + " (at least " +
                           std::to_string(fixed_size) + ")");
  h->EntryRva = Le32(o + 16);
  h->ImageBase = h->Magic == PE32_MAGIC ? Le32(o + 28) : Le64(o + 24);
  h->SectionAlignment = Le32(o + 32);
  h->SizeOfImage = Le32(o + 56);
  h->SizeOfHeaders = Le32(o + 60);
  h->Subsystem = Le16(o + 68);
  const uint32_t directory_count = Le32(o + fixed_size - 4);
  if (fixed_size + uint64_t{directory_count} * 8 > optional_size)
    return Fail(error, std::to_string(directory_count) +
                           " data directories do not fit in the optional header (" +
                           std::to_string(optional_size) + " bytes)");
  auto directory = [&](uint32_t index) {
    DataDirectory d;
    if (index < directory_count) {
      d.Rva = Le32(o + fixed_size + index * 8);
      d.Size = Le32(o + fixed_size + index * 8 + 4);
    }
    return d;
  };
  h->Imports = directory(DIRECTORY_IMPORT);
  h->Relocations = directory(DIRECTORY_BASE_RELOCATION);

  if (h->SizeOfImage == 0 || h->SizeOfImage > MAX_IMAGE_SIZE)
    return Fail(error, "SizeOfImage " + Hex(h->SizeOfImage) + " is not a plausible image size");
  if (h->SectionAlignment == 0 || (h->SectionAlignment & (h->SectionAlignment - 1)) != 0)
    return Fail(error, "SectionAlignment " + Hex(h->SectionAlignment) + " is not a power of two");
  const uint64_t headers_end =
      optional + optional_size + uint64_t{section_count} * SECTION_HEADER_SIZE;
  if (h->SizeOfHeaders > file.size() || h->SizeOfHeaders > h->SizeOfImage ||
      h->SizeOfHeaders < headers_end)
    return Fail(error, "truncated: SizeOfHeaders " + Hex(h->SizeOfHeaders) +
                           " does not cover the headers (" + Hex(headers_end) +
                           " bytes) within the file (" + std::to_string(file.size()) +
                           " bytes) and the image");
  return ParseSectionTable(file, optional + optional_size, section_count, h, error);
}

// Refuses what this process cannot or must not run.
bool CheckRunnable(const PeHeaders &h, std::string *error) {
  if (h.Machine != PE_MACHINE_IA32 && h.Machine != PE_MACHINE_X64)
    return Fail(error,
                "machine " + Hex(h.Machine) + " is neither IA-32 (0x14C) nor x86-64 (0x8664)");
  if (h.Machine != HostPeMachine())
    return Fail(error, std::string("the image is for ") + PeMachineName(h.Machine) + " (machine " +
                           Hex(h.Machine) + ") but this process runs " +
                           PeMachineName(HostPeMachine()) + " code; load it in a " +
                           (h.Machine == PE_MACHINE_IA32 ? "32" : "64") + "-bit process");
  const uint16_t expected_magic = h.Machine == PE_MACHINE_IA32 ? PE32_MAGIC : PE32_PLUS_MAGIC;
  if (h.Magic != expected_magic)
    return Fail(error, std::string("optional header magic ") + Hex(h.Magic) + " does not fit " +
                           PeMachineName(h.Machine) + " (expected " + Hex(expected_magic) + ")");
  if (h.Subsystem != PE_SUBSYSTEM_EFI_APPLICATION &&
      h.Subsystem != PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER &&
      h.Subsystem != PE_SUBSYSTEM_EFI_RUNTIME_DRIVER)
    return Fail(error, "subsystem " + std::to_string(h.Subsystem) +
                           " is not an EFI application (10), boot-service driver (11) or "
                           "runtime driver (12)");
  if (h.Imports.Size != 0)
    return Fail(error, "the image has an import directory (" + std::to_string(h.Imports.Size) +
                           " bytes at RVA " + Hex(h.Imports.Rva) +
                           "); firmware images must not import anything");
  for (const SectionHeader &sec : h.Sections) {
    if ((sec.Characteristics & SCN_MEM_EXECUTE) != 0 && h.EntryRva >= sec.VirtualAddress &&
        h.EntryRva < uint64_t{sec.VirtualAddress} + sec.MemorySize())
      return true;
  }
  return Fail(error,
              "the entry point RVA " + Hex(h.EntryRva) + " is not inside an executable section");
}

bool ApplyRelocations(uint8_t *base, const PeHeaders &h, std::string *error) {
  const uint64_t delta = reinterpret_cast<uintptr_t>(base) - h.ImageBase;
  if (h.Relocations.Size == 0) {
    if (delta == 0) return true;
    return Fail(error,
                "the image has no base relocations, so it cannot run anywhere but its "
                "preferred base " +
                    Hex(h.ImageBase));
  }
  const uint64_t dir_end = uint64_t{h.Relocations.Rva} + h.Relocations.Size;
  if (dir_end > h.SizeOfImage)
    return Fail(error, "the base relocation directory [" + Hex(h.Relocations.Rva) + ", " +
                           Hex(dir_end) + ") lies outside SizeOfImage " + Hex(h.SizeOfImage));
  const uint16_t native_type = h.Magic == PE32_MAGIC ? REL_BASED_HIGHLOW : REL_BASED_DIR64;
  const uint32_t width = native_type == REL_BASED_HIGHLOW ? 4 : 8;
  uint64_t block = h.Relocations.Rva;
  while (block < dir_end) {
    if (dir_end - block < 8)
      return Fail(error, "truncated: " + std::to_string(dir_end - block) +
                             " stray bytes at the end of the base relocation directory");
    const uint32_t page = Le32(base + block);
    const uint32_t block_size = Le32(base + block + 4);
    if (block_size < 8 || block + block_size > dir_end)
      return Fail(error, "the base relocation block at RVA " + Hex(block) + " has size " +
                             std::to_string(block_size) + ", which does not fit the directory");
    for (uint64_t at = block + 8; at + 2 <= block + block_size; at += 2) {
      const uint16_t entry = Le16(base + at);
      const uint16_t type = entry >> 12;
      const uint64_t target = uint64_t{page} + (entry & 0xFFF);
      if (type == REL_BASED_ABSOLUTE) continue;
      if (type != native_type)
        return Fail(error, "base relocation type " + std::to_string(type) + " (" +
                               RelocationTypeName(type) + ") at RVA " + Hex(target) +
                               " is not supported in a " +
                               (h.Magic == PE32_MAGIC ? "PE32" : "PE32+") + " image (only " +
                               RelocationTypeName(native_type) + " is)");
      if (target + width > h.SizeOfImage)
        return Fail(error, "base relocation at RVA " + Hex(target) + " lies outside the image");
      if (width == 4)
        StoreLe32(base + target, Le32(base + target) + static_cast<uint32_t>(delta));
      else
        StoreLe64(base + target, Le64(base + target) + delta);
    }
    block += block_size;
  }
  return true;
}

// Every section stays readable; write and execute follow its characteristics.
int SectionProtection(uint32_t characteristics) {
  int prot = PROT_READ;
  if (characteristics & SCN_MEM_WRITE) prot |= PROT_WRITE;
  if (characteristics & SCN_MEM_EXECUTE) prot |= PROT_EXEC;
  return prot;
}

EFI_MEMORY_TYPE CodeTypeFor(uint16_t subsystem) {
  switch (subsystem) {
    case PE_SUBSYSTEM_EFI_APPLICATION: return EfiLoaderCode;
    case PE_SUBSYSTEM_EFI_RUNTIME_DRIVER: return EfiRuntimeServicesCode;
    default: return EfiBootServicesCode;
  }
}
EFI_MEMORY_TYPE DataTypeFor(uint16_t subsystem) {
  switch (subsystem) {
    case PE_SUBSYSTEM_EFI_APPLICATION: return EfiLoaderData;
    case PE_SUBSYSTEM_EFI_RUNTIME_DRIVER: return EfiRuntimeServicesData;
    default: return EfiBootServicesData;
  }
}

}  // namespace

struct LoadedImageMemory {
  void *Mapping = MAP_FAILED;
  size_t MappingSize = 0;
  EFI_LOADED_IMAGE_PROTOCOL Record{};
  ~LoadedImageMemory() {
    if (Mapping != MAP_FAILED) munmap(Mapping, MappingSize);
  }
};

namespace {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
size_t RoundUp(size_t value, size_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Maps SizeOfImage zeroed bytes aligned to SectionAlignment; returns the base.
uint8_t *MapImage(LoadedImageMemory *memory, const PeHeaders &h, std::string *error) {
  const size_t page = PageSize();
  const size_t alignment = h.SectionAlignment > page ? h.SectionAlignment : page;
  memory->MappingSize = RoundUp(h.SizeOfImage, page) + (alignment > page ? alignment : 0);
  memory->Mapping = mmap(nullptr, memory->MappingSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory->Mapping == MAP_FAILED) {
    Fail(error, "cannot map " + std::to_string(memory->MappingSize) +
                    " bytes for the image: " + std::strerror(errno));
    return nullptr;
  }
  return reinterpret_cast<uint8_t *>(
      RoundUp(reinterpret_cast<uintptr_t>(memory->Mapping), alignment));
}

void CopyImage(uint8_t *base, const std::vector<uint8_t> &file, const PeHeaders &h) {
  std::memcpy(base, file.data(), h.SizeOfHeaders);
  // The mapping is zero-filled, which covers each section beyond its raw data.
  for (const SectionHeader &sec : h.Sections)
    if (sec.CopySize() != 0)
      std::memcpy(base + sec.VirtualAddress, file.data() + sec.PointerToRawData, sec.CopySize());
}

// Gives each section the access its characteristics ask for. When sections
// share pages, the whole image stays readable, writable and executable.
bool ProtectImage(uint8_t *base, const PeHeaders &h, std::string *error) {
  const size_t page = PageSize();
  bool page_aligned = h.SectionAlignment % page == 0;
  for (const SectionHeader &sec : h.Sections) page_aligned &= sec.VirtualAddress % page == 0;
  const size_t image_span = RoundUp(h.SizeOfImage, page);
  if (!page_aligned) {
    if (mprotect(base, image_span, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
      return Fail(error, std::string("cannot make the image executable: ") + std::strerror(errno));
    return true;
  }
  if (mprotect(base, image_span, PROT_READ) != 0)
    return Fail(error, std::string("cannot protect the image: ") + std::strerror(errno));
  for (const SectionHeader &sec : h.Sections) {
    if (sec.MemorySize() == 0) continue;
    if (mprotect(base + sec.VirtualAddress, RoundUp(sec.MemorySize(), page),
                 SectionProtection(sec.Characteristics)) != 0)
      return Fail(error, "cannot protect section '" + sec.Name + "': " + std::strerror(errno));
  }
  return true;
}

}  // namespace

uint16_t HostPeMachine() {
#if defined(__x86_64__)
  return PE_MACHINE_X64;
#else
  return PE_MACHINE_IA32;
#endif
}

const char *PeMachineName(uint16_t machine) {
  switch (machine) {
    case PE_MACHINE_IA32: return "IA-32";
    case PE_MACHINE_X64: return "x86-64";
    default: return "unknown";
  }
}

bool ReadFileBytes(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, "cannot open " + path + ": " + std::strerror(errno));
  bytes->clear();
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Fail(error, "cannot read " + path);
  return true;
}

bool PeImageMachine(const std::vector<uint8_t> &file, uint16_t *machine, std::string *error) {
  size_t coff = LocateCoffHeader(file, error);
  if (coff == 0) return false;
  *machine = Le16(file.data() + coff);
  return true;
}

bool LoadPeImage(Platform &plat, const std::vector<uint8_t> &file, EFI_HANDLE device_handle,
                 LoadedPeImage *out, std::string *error) {
  PeHeaders h;
  if (!ParseHeaders(file, &h, error) || !CheckRunnable(h, error)) return false;
  auto memory = std::make_shared<LoadedImageMemory>();
  uint8_t *base = MapImage(memory.get(), h, error);
  if (!base) return false;
  CopyImage(base, file, h);
  if (!ApplyRelocations(base, h, error) || !ProtectImage(base, h, error)) return false;

  EFI_LOADED_IMAGE_PROTOCOL &li = memory->Record;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.ParentHandle = nullptr;
  li.SystemTable = plat.SystemTable();
  li.DeviceHandle = device_handle;
  li.ImageBase = base;
  li.ImageSize = h.SizeOfImage;
  li.ImageCodeType = CodeTypeFor(h.Subsystem);
  li.ImageDataType = DataTypeFor(h.Subsystem);
  li.Unload = nullptr;
  EFI_HANDLE handle = plat.Boot().NewHandle();
  EFI_STATUS status = plat.Boot().AddProtocol(handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &li);
  if (EFI_ERROR(status))
    return Fail(error, "cannot install the loaded-image protocol: status " + Hex(status));

  out->ImageHandle = handle;
  out->LoadedImage = &li;
  out->Base = base;
  out->Size = h.SizeOfImage;
  out->PreferredBase = h.ImageBase;
  out->Machine = h.Machine;
  out->Subsystem = h.Subsystem;
  out->EntryRva = h.EntryRva;
  out->Memory = std::move(memory);
  return true;
}

EFI_STATUS StartPeImage(Platform &plat, const LoadedPeImage &image) {
  if (!image.Base || !image.ImageHandle) return EFI_INVALID_PARAMETER;
  typedef EFI_STATUS(EFIAPI * ImageEntryPoint)(EFI_HANDLE, EFI_SYSTEM_TABLE *);
  auto entry = reinterpret_cast<ImageEntryPoint>(image.Base + image.EntryRva);
  plat.Activate();
  return entry(image.ImageHandle, plat.SystemTable());
}

}  // namespace platform

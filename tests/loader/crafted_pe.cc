#include "tests/loader/crafted_pe.h"

#include <cstring>

#include "platform/pe_loader.h"

namespace loader_test {

void CraftedPe::Put16(size_t at, uint16_t v) {
  Bytes.at(at) = static_cast<uint8_t>(v);
  Bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void CraftedPe::Put32(size_t at, uint32_t v) {
  Put16(at, static_cast<uint16_t>(v));
  Put16(at + 2, static_cast<uint16_t>(v >> 16));
}

namespace {

struct Section {
  const char *Name;
  uint32_t VirtualSize, Rva, RawSize, RawOffset, Characteristics;
};

constexpr Section SECTIONS[] = {
    {".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020},
    {".data", 0x1000, 0x2000, 0x200, 0x400, 0xC0000040},
    {".reloc", 12, 0x3000, 0x200, 0x600, 0x42000040},
};

}  // namespace

CraftedPe CraftPe(uint16_t machine, bool plus) {
  CraftedPe pe;
  pe.Bytes.assign(0x800, 0);
  pe.ImageBase = plus ? 0x180000000ull : 0x10000000ull;
  pe.Put16(0, 0x5A4D);
  pe.Put32(0x3C, 0x40);
  pe.Put32(0x40, 0x00004550);
  pe.Coff = 0x44;
  const uint16_t optional_size = plus ? 240 : 224;
  pe.Put16(pe.Coff, machine);
  pe.Put16(pe.Coff + 2, 3);
  pe.Put16(pe.Coff + 16, optional_size);
  pe.Put16(pe.Coff + 18, plus ? 0x0022 : 0x0102);  // executable; large-address or 32-bit

  pe.Optional = pe.Coff + 20;
  const size_t o = pe.Optional;
  pe.Put16(o, plus ? 0x20B : 0x10B);
  pe.Put32(o + 16, 0x1000);  // AddressOfEntryPoint
  if (plus) {
    pe.Put32(o + 24, static_cast<uint32_t>(pe.ImageBase));
    pe.Put32(o + 28, static_cast<uint32_t>(pe.ImageBase >> 32));
  } else {
    pe.Put32(o + 28, static_cast<uint32_t>(pe.ImageBase));
  }
  pe.Put32(o + 32, 0x1000);  // SectionAlignment
  pe.Put32(o + 36, 0x200);   // FileAlignment
  pe.Put32(o + 56, 0x4000);  // SizeOfImage
  pe.Put32(o + 60, 0x200);   // SizeOfHeaders
  pe.Put16(o + 68, 11);      // boot-service driver
  const size_t fixed = plus ? 112 : 96;
  pe.Put32(o + fixed - 4, 16);  // NumberOfRvaAndSizes
  pe.Directories = o + fixed;
  pe.Put32(pe.DirectoryAt(5), CRAFTED_RELOC_RVA);
  pe.Put32(pe.DirectoryAt(5) + 4, 12);

  pe.SectionTable = o + optional_size;
  for (size_t i = 0; i < 3; ++i) {
    const Section &s = SECTIONS[i];
    const size_t at = pe.SectionTable + i * 40;
    std::memcpy(&pe.Bytes[at], s.Name, std::strlen(s.Name));
    pe.Put32(at + 8, s.VirtualSize);
    pe.Put32(at + 12, s.Rva);
    pe.Put32(at + 16, s.RawSize);
    pe.Put32(at + 20, s.RawOffset);
    pe.Put32(at + 36, s.Characteristics);
  }

  // .text: mov eax, 42; ret -- the same bytes for both widths; the filler
  // behind VirtualSize must not reach memory.
  std::memset(&pe.Bytes[0x200], 0xCC, 0x200);
  const uint8_t code[] = {0xB8, CRAFTED_ENTRY_STATUS, 0, 0, 0, 0xC3};
  std::memcpy(&pe.Bytes[0x200], code, sizeof code);

  // .data: the slot holds the marker's address at the preferred base.
  const uint64_t target = pe.ImageBase + CRAFTED_MARKER_RVA;
  pe.Put32(0x400, static_cast<uint32_t>(target));
  if (plus) pe.Put32(0x404, static_cast<uint32_t>(target >> 32));
  pe.Put32(0x410, CRAFTED_MARKER);

  pe.RelocBlock = 0x600;
  pe.Put32(0x600, 0x2000);  // page
  pe.Put32(0x604, 12);      // block size
  pe.Put16(0x608, static_cast<uint16_t>((plus ? 10 : 3) << 12 | 0x000));
  pe.Put16(0x60A, 0);  // ABSOLUTE padding
  pe.CopiedEnd = 0x600 + 12;
  return pe;
}

CraftedPe CraftHostPe() {
  const uint16_t machine = platform::HostPeMachine();
  return CraftPe(machine, machine == platform::PE_MACHINE_X64);
}

}  // namespace loader_test

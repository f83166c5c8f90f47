#include "tests/loader/crafted_pe.h"

#include <cstring>

#include "formats/bytes.h"
#include "formats/pe_image.h"
#include "platform/pe_loader.h"

namespace loader_test {

void CraftedPe::Put16(size_t at, uint16_t v) { formats::StoreLe16(Bytes, at, v); }

void CraftedPe::Put32(size_t at, uint32_t v) { formats::StoreLe32(Bytes, at, v); }

void CraftedPe::AppendCertificateTable(uint32_t size) {
  const size_t at = Bytes.size();
  Bytes.resize(at + size, CRAFTED_CERTIFICATE_FILL);
  Put32(at, size);        // dwLength
  Put16(at + 4, 0x0200);  // wRevision: WIN_CERT_REVISION_2_0
  Put16(at + 6, 0x0002);  // wCertificateType: WIN_CERT_TYPE_PKCS_SIGNED_DATA
  Put32(DirectoryAt(formats::DIRECTORY_SECURITY), static_cast<uint32_t>(at));
  Put32(DirectorySizeAt(formats::DIRECTORY_SECURITY), size);
}

namespace {

struct Section {
  const char *Name;
  uint32_t VirtualSize, Rva, RawSize, RawOffset, Characteristics;
};

// Raw ranges follow the 0x200 bytes of headers without gaps and end at 0x800, the buffer's size;
// the RVAs step by the section alignment and end at SizeOfImage, 0x4000. A change here must be
// matched by the literal offsets in CraftPe.
constexpr Section SECTIONS[] = {
    {".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020},
    {".data", 0x1000, 0x2000, 0x200, 0x400, 0xC0000040},
    {".reloc", 12, 0x3000, 0x200, 0x600, 0x42000040},
};

}  // namespace

using namespace formats;

CraftedPe CraftPe(uint16_t machine, bool plus) {
  CraftedPe pe;
  // Fields not written below rely on this zero fill, as do the NULs behind the section names.
  pe.Bytes.assign(0x800, 0);
  // The PE32+ base lies above 4 GiB, so its addresses need all 64 bits; the PE32 base fits the
  // 32-bit casts below.
  pe.ImageBase = plus ? 0x180000000ull : 0x10000000ull;
  pe.Put16(0, PE_DOS_MAGIC);
  pe.Put32(PE_DOS_LFANEW_OFFSET, PE_DOS_HEADER_SIZE);  // the PE header right behind it
  pe.Put32(PE_DOS_HEADER_SIZE, PE_SIGNATURE);
  pe.Coff = PE_DOS_HEADER_SIZE + PE_SIGNATURE_SIZE;
  // The fixed part plus 16 directories of 8 bytes: 112 + 128 or 96 + 128.
  const uint16_t optional_size = plus ? 240 : 224;
  pe.Put16(pe.Coff + COFF_MACHINE_OFFSET, machine);
  pe.Put16(pe.Coff + COFF_SECTION_COUNT_OFFSET, 3);
  pe.Put16(pe.Coff + COFF_OPTIONAL_HEADER_SIZE_OFFSET, optional_size);
  pe.Put16(pe.Coff + COFF_CHARACTERISTICS_OFFSET,
           plus ? 0x0022 : 0x0102);  // executable; large-address or 32-bit

  pe.Optional = pe.Coff + COFF_HEADER_SIZE;
  const size_t o = pe.Optional;
  pe.Put16(o + OPTIONAL_MAGIC_OFFSET, plus ? PE32_PLUS_MAGIC : PE32_MAGIC);
  pe.Put32(pe.EntryAt(), 0x1000);
  if (plus) {
    formats::StoreLe64(pe.Bytes, o + PE32_PLUS_IMAGE_BASE_OFFSET, pe.ImageBase);
  } else {
    pe.Put32(o + PE32_IMAGE_BASE_OFFSET, static_cast<uint32_t>(pe.ImageBase));
  }
  pe.Put32(o + OPTIONAL_SECTION_ALIGNMENT_OFFSET, 0x1000);
  pe.Put32(o + OPTIONAL_FILE_ALIGNMENT_OFFSET, 0x200);
  pe.Put32(pe.SizeOfImageAt(), 0x4000);
  pe.Put32(o + OPTIONAL_SIZE_OF_HEADERS_OFFSET, 0x200);
  pe.Put16(pe.SubsystemAt(), PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  const size_t fixed = plus ? PE32_PLUS_FIXED_OPTIONAL_SIZE : PE32_FIXED_OPTIONAL_SIZE;
  pe.Put32(o + fixed - 4, 16);  // NumberOfRvaAndSizes
  pe.Directories = o + fixed;
  pe.Put32(pe.DirectoryAt(DIRECTORY_BASE_RELOCATION), CRAFTED_RELOC_RVA);
  pe.Put32(pe.DirectorySizeAt(DIRECTORY_BASE_RELOCATION), 12);

  pe.SectionTable = o + optional_size;
  for (size_t i = 0; i < 3; ++i) {
    const Section &s = SECTIONS[i];
    const size_t at = pe.SectionTable + i * SECTION_HEADER_SIZE;
    std::memcpy(&pe.Bytes[at], s.Name, std::strlen(s.Name));
    pe.Put32(at + SECTION_VIRTUAL_SIZE_OFFSET, s.VirtualSize);
    pe.Put32(at + SECTION_VIRTUAL_ADDRESS_OFFSET, s.Rva);
    pe.Put32(at + SECTION_RAW_SIZE_OFFSET, s.RawSize);
    pe.Put32(at + SECTION_RAW_POINTER_OFFSET, s.RawOffset);
    pe.Put32(at + SECTION_CHARACTERISTICS_OFFSET, s.Characteristics);
  }

  // .text: mov eax, 42; ret -- the same bytes for both widths; the filler
  // behind VirtualSize must not reach memory.
  std::memset(&pe.Bytes[0x200], 0xCC, 0x200);
  const uint8_t code[] = {0xB8, CRAFTED_ENTRY_STATUS, 0, 0, 0, 0xC3};
  std::memcpy(&pe.Bytes[0x200], code, sizeof code);

  // .data: the slot holds the marker's address at the preferred base.
  const uint64_t target = pe.ImageBase + CRAFTED_MARKER_RVA;
  if (plus) {
    formats::StoreLe64(pe.Bytes, 0x400, target);
  } else {
    pe.Put32(0x400, static_cast<uint32_t>(target));
  }
  pe.Put32(0x410, CRAFTED_MARKER);

  pe.RelocBlock = 0x600;
  pe.Put32(pe.RelocBlock, 0x2000);  // page
  pe.Put32(pe.RelocBlockSizeAt(), 12);
  // Type in the top 4 bits, page offset in the low 12: page 0x2000 + 0 is the slot at file offset
  // 0x400.
  pe.Put16(pe.FirstRelocAt(),
           static_cast<uint16_t>((plus ? REL_BASED_DIR64 : REL_BASED_HIGHLOW) << 12 | 0x000));
  // Fills the block to a multiple of 4 bytes: 8 of header plus two 2-byte entries make 12.
  pe.Put16(pe.FirstRelocAt() + 2, REL_BASED_ABSOLUTE << 12);  // padding
  pe.CopiedEnd = 0x600 + 12;
  return pe;
}

// Only x64 gets PE32+; any other host machine gets PE32.
CraftedPe CraftHostPe() {
  const uint16_t machine = platform::HostPeMachine();
  return CraftPe(machine, machine == PE_MACHINE_X64);
}

}  // namespace loader_test

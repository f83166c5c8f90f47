#include "platform/pe_loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hex.h"

namespace platform {

namespace {

using formats::Error;
using formats::Hex;
using formats::PeHeaders;
using formats::PeSection;

// The UEFI number for runtime-services code memory, which CodeTypeFor reports for runtime drivers.
constexpr EFI_MEMORY_TYPE EfiRuntimeServicesCode = 5;

// Refuses what this process cannot or must not run.
void CheckRunnable(const PeHeaders &h) {
  if (h.Machine != formats::PE_MACHINE_IA32 && h.Machine != formats::PE_MACHINE_X64)
    throw Error("machine " + Hex(h.Machine) + " is neither IA-32 (0x14C) nor x86-64 (0x8664)");
  if (h.Machine != HostPeMachine())
    throw Error(std::string("the image is for ") + formats::PeMachineName(h.Machine) +
                " (machine " + Hex(h.Machine) + ") but this process runs " +
                formats::PeMachineName(HostPeMachine()) + " code; load it in a " +
                (h.Machine == formats::PE_MACHINE_IA32 ? "32" : "64") + "-bit process");
  const uint16_t expected_magic =
      h.Machine == formats::PE_MACHINE_IA32 ? formats::PE32_MAGIC : formats::PE32_PLUS_MAGIC;
  if (h.Magic != expected_magic)
    throw Error(std::string("optional header magic ") + Hex(h.Magic) + " does not fit " +
                formats::PeMachineName(h.Machine) + " (expected " + Hex(expected_magic) + ")");
  if (h.Subsystem != formats::PE_SUBSYSTEM_EFI_APPLICATION &&
      h.Subsystem != formats::PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER &&
      h.Subsystem != formats::PE_SUBSYSTEM_EFI_RUNTIME_DRIVER)
    throw Error("subsystem " + std::to_string(h.Subsystem) +
                " is not an EFI application (10), boot-service driver (11) or "
                "runtime driver (12)");
  if (h.Imports.Size != 0)
    throw Error("the image has an import directory (" + std::to_string(h.Imports.Size) +
                " bytes at RVA " + Hex(h.Imports.Rva) +
                "); firmware images must not import anything");
  // The entry point must fall in a section marked executable, because ProtectImage may leave other
  // pages without execute access. The end is computed in 64 bits so that a section near the top of
  // the 32-bit range cannot wrap to a small value.
  for (const PeSection &sec : h.Sections) {
    if ((sec.Characteristics & formats::SCN_MEM_EXECUTE) != 0 && h.EntryRva >= sec.VirtualAddress &&
        h.EntryRva < uint64_t{sec.VirtualAddress} + sec.MemorySize())
      return;
  }
  throw Error("the entry point RVA " + Hex(h.EntryRva) + " is not inside an executable section");
}

void ApplyRelocations(uint8_t *base, const PeHeaders &h) {
  // The difference is taken modulo 2^64, so a base below ImageBase works too. With ImageBase
  // 0x400000 and base 0x3F0000, adding delta turns a stored 0x401000 into 0x3F1000.
  const uint64_t delta = reinterpret_cast<uintptr_t>(base) - h.ImageBase;
  // Without relocations the image is usable only when the mapping happens to land exactly on
  // ImageBase.
  if (h.Relocations.Size == 0) {
    if (delta == 0) return;
    throw Error(
        "the image has no base relocations, so it cannot run anywhere but its "
        "preferred base " +
        Hex(h.ImageBase));
  }
  const uint64_t dir_end = uint64_t{h.Relocations.Rva} + h.Relocations.Size;
  if (dir_end > h.SizeOfImage)
    throw Error("the base relocation directory [" + Hex(h.Relocations.Rva) + ", " + Hex(dir_end) +
                ") lies outside SizeOfImage " + Hex(h.SizeOfImage));
  // An image may use just one fixup type besides padding: 32-bit HIGHLOW for PE32, 64-bit DIR64
  // for PE32+. The width decides both the bounds check and the size of the patch below.
  const uint16_t native_type =
      h.Magic == formats::PE32_MAGIC ? formats::REL_BASED_HIGHLOW : formats::REL_BASED_DIR64;
  const uint32_t width = native_type == formats::REL_BASED_HIGHLOW ? 4 : 8;
  uint64_t block = h.Relocations.Rva;
  // The directory is a run of variable-sized blocks, read from the mapped image by RVA and not
  // from the file. Each block has a header with its page RVA and total size, followed by 16-bit
  // entries.
  while (block < dir_end) {
    if (dir_end - block < formats::RELOCATION_BLOCK_HEADER_SIZE)
      throw Error("truncated: " + std::to_string(dir_end - block) +
                  " stray bytes at the end of the base relocation directory");
    const uint32_t page = formats::LoadLe32(base + block);
    const uint32_t block_size =
        formats::LoadLe32(base + block + formats::RELOCATION_BLOCK_SIZE_OFFSET);
    // Requiring at least a header's size also guarantees that the loop advances; a size of zero
    // would otherwise repeat the same block forever.
    if (block_size < formats::RELOCATION_BLOCK_HEADER_SIZE || block + block_size > dir_end)
      throw Error("the base relocation block at RVA " + Hex(block) + " has size " +
                  std::to_string(block_size) + ", which does not fit the directory");
    for (uint64_t at = block + formats::RELOCATION_BLOCK_HEADER_SIZE; at + 2 <= block + block_size;
         at += 2) {
      const uint16_t entry = formats::LoadLe16(base + at);
      // The top four bits are the type and the low twelve the offset in the page: with page
      // 0x2000, entry 0xA123 is type 10 at RVA 0x2123.
      const uint16_t type = entry >> 12;
      const uint64_t target = uint64_t{page} + (entry & 0xFFF);
      // Absolute entries are padding that fills a block up to its alignment, so they patch nothing
      // and skip the bounds check.
      if (type == formats::REL_BASED_ABSOLUTE) continue;
      if (type != native_type)
        throw Error("base relocation type " + std::to_string(type) + " (" +
                    formats::PeRelocationTypeName(type) + ") at RVA " + Hex(target) +
                    " is not supported in a " +
                    (h.Magic == formats::PE32_MAGIC ? "PE32" : "PE32+") + " image (only " +
                    formats::PeRelocationTypeName(native_type) + " is)");
      // Tests the whole patched field, not just its first byte: a DIR64 fixup at SizeOfImage - 4
      // is refused because it needs eight bytes.
      if (target + width > h.SizeOfImage)
        throw Error("base relocation at RVA " + Hex(target) + " lies outside the image");
      if (width == 4)
        formats::StoreLe32(base + target,
                           formats::LoadLe32(base + target) + static_cast<uint32_t>(delta));
      else
        formats::StoreLe64(base + target, formats::LoadLe64(base + target) + delta);
    }
    block += block_size;
  }
}

// Every section stays readable; write and execute follow its characteristics.
int SectionProtection(uint32_t characteristics) {
  int prot = PROT_READ;
  if (characteristics & formats::SCN_MEM_WRITE) prot |= PROT_WRITE;
  if (characteristics & formats::SCN_MEM_EXECUTE) prot |= PROT_EXEC;
  return prot;
}

// CheckRunnable admits three subsystems, so the default here and in DataTypeFor stands for the
// boot-service driver.
EFI_MEMORY_TYPE CodeTypeFor(uint16_t subsystem) {
  switch (subsystem) {
    case formats::PE_SUBSYSTEM_EFI_APPLICATION: return EfiLoaderCode;
    case formats::PE_SUBSYSTEM_EFI_RUNTIME_DRIVER: return EfiRuntimeServicesCode;
    default: return EfiBootServicesCode;
  }
}
EFI_MEMORY_TYPE DataTypeFor(uint16_t subsystem) {
  switch (subsystem) {
    case formats::PE_SUBSYSTEM_EFI_APPLICATION: return EfiLoaderData;
    case formats::PE_SUBSYSTEM_EFI_RUNTIME_DRIVER: return EfiRuntimeServicesData;
    default: return EfiBootServicesData;
  }
}

}  // namespace

// Owns what the driver and the platform hold raw pointers to. It lives on the heap behind a
// shared_ptr, so the address of Record stays the same when a LoadedPeImage is copied or moved.
// Mapping starts as MAP_FAILED so that destruction before a successful mmap unmaps nothing.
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
// The alignment must be a power of two for the mask to work: 0x1234 rounded to 0x1000 gives
// 0x2000, and an exact multiple is unchanged.
size_t RoundUp(size_t value, size_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Maps SizeOfImage zeroed bytes aligned to SectionAlignment; returns the base.
uint8_t *MapImage(LoadedImageMemory *memory, const PeHeaders &h) {
  const size_t page = PageSize();
  const size_t alignment = h.SectionAlignment > page ? h.SectionAlignment : page;
  // mmap promises page alignment only, so a larger SectionAlignment needs slack to slide the base
  // forward. For an image of 0x5000 bytes aligned to 0x10000 this maps 0x15000; a mapping at
  // 0x7F3000 then gives base 0x800000, with the image ending at 0x805000, before the mapping's end
  // at 0x808000.
  memory->MappingSize = RoundUp(h.SizeOfImage, page) + (alignment > page ? alignment : 0);
  memory->Mapping = mmap(nullptr, memory->MappingSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory->Mapping == MAP_FAILED) {
    throw Error("cannot map " + std::to_string(memory->MappingSize) +
                " bytes for the image: " + std::strerror(errno));
  }
  return reinterpret_cast<uint8_t *>(
      RoundUp(reinterpret_cast<uintptr_t>(memory->Mapping), alignment));
}

// Headers and sections only: a signed image's certificate table, behind the
// sections in the file, stays out of memory as firmware leaves it.
void CopyImage(uint8_t *base, const std::vector<uint8_t> &file, const PeHeaders &h) {
  std::memcpy(base, file.data(), h.SizeOfHeaders);
  // The mapping is zero-filled, which covers each section beyond its raw data.
  for (const PeSection &sec : h.Sections)
    if (sec.CopySize() != 0)
      std::memcpy(base + sec.VirtualAddress, file.data() + sec.PointerToRawData, sec.CopySize());
}

// Gives each section the access its characteristics ask for. When sections
// share pages, the whole image stays readable, writable and executable.
void ProtectImage(uint8_t *base, const PeHeaders &h) {
  const size_t page = PageSize();
  // mprotect works on whole pages, so separate access needs both the alignment and every section
  // start to be page multiples. A SectionAlignment of 0x20 with 4 KiB pages fails this test.
  bool page_aligned = h.SectionAlignment % page == 0;
  for (const PeSection &sec : h.Sections) page_aligned &= sec.VirtualAddress % page == 0;
  const size_t image_span = RoundUp(h.SizeOfImage, page);
  if (!page_aligned) {
    if (mprotect(base, image_span, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
      throw Error(std::string("cannot make the image executable: ") + std::strerror(errno));
    return;
  }
  // Starts with everything read-only, which settles the headers and any gaps between sections; the
  // loop then grants each section its own access.
  if (mprotect(base, image_span, PROT_READ) != 0)
    throw Error(std::string("cannot protect the image: ") + std::strerror(errno));
  for (const PeSection &sec : h.Sections) {
    if (sec.MemorySize() == 0) continue;
    if (mprotect(base + sec.VirtualAddress, RoundUp(sec.MemorySize(), page),
                 SectionProtection(sec.Characteristics)) != 0)
      throw Error("cannot protect section '" + sec.Name + "': " + std::strerror(errno));
  }
}

}  // namespace

// Fixed when this program is compiled, because a process can run only code of its own width.
uint16_t HostPeMachine() {
#if defined(__x86_64__)
  return formats::PE_MACHINE_X64;
#else
  return formats::PE_MACHINE_IA32;
#endif
}

LoadedPeImage LoadPeImage(Platform &plat, const std::vector<uint8_t> &file,
                          EFI_HANDLE device_handle) {
  const PeHeaders h = formats::ParsePeHeaders(file);
  CheckRunnable(h);
  // Everything that can refuse the image because of its contents happens before a handle is
  // created, so such a refusal leaves the platform untouched.
  auto memory = std::make_shared<LoadedImageMemory>();
  uint8_t *base = MapImage(memory.get(), h);
  CopyImage(base, file, h);
  ApplyRelocations(base, h);
  ProtectImage(base, h);

  EFI_LOADED_IMAGE_PROTOCOL &li = memory->Record;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.ParentHandle = nullptr;
  li.SystemTable = plat.SystemTable();
  li.DeviceHandle = device_handle;
  li.ImageBase = base;
  // Reports the image's own size, not MappingSize, which may include rounding and alignment slack.
  li.ImageSize = h.SizeOfImage;
  li.ImageCodeType = CodeTypeFor(h.Subsystem);
  li.ImageDataType = DataTypeFor(h.Subsystem);
  li.Unload = nullptr;
  EFI_HANDLE handle = plat.Boot().NewHandle();
  // The protocol is registered by the address of the record inside memory, so the record has to
  // outlive its use by the driver.
  EFI_STATUS status = plat.Boot().AddProtocol(handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &li);
  if (EFI_ERROR(status))
    throw Error("cannot install the loaded-image protocol: status " + Hex(status));

  LoadedPeImage out;
  out.ImageHandle = handle;
  out.LoadedImage = &li;
  out.Base = base;
  out.Size = h.SizeOfImage;
  out.PreferredBase = h.ImageBase;
  out.Machine = h.Machine;
  out.Subsystem = h.Subsystem;
  out.EntryRva = h.EntryRva;
  // Moving the pointer hands over ownership without moving the object, so li and base remain valid
  // in the result.
  out.Memory = std::move(memory);
  return out;
}

EFI_STATUS StartPeImage(Platform &plat, const LoadedPeImage &image) {
  // A default-constructed LoadedPeImage is refused here, before the active platform changes.
  if (!image.Base || !image.ImageHandle) return EFI_INVALID_PARAMETER;
  typedef EFI_STATUS(EFIAPI * ImageEntryPoint)(EFI_HANDLE, EFI_SYSTEM_TABLE *);
  auto entry = reinterpret_cast<ImageEntryPoint>(image.Base + image.EntryRva);
  // The driver's calls arrive through EFIAPI functions that find their platform through the active
  // pointer, so this must precede the entry call. The platform stays active after the entry point
  // returns.
  plat.Activate();
  return entry(image.ImageHandle, plat.SystemTable());
}

}  // namespace platform

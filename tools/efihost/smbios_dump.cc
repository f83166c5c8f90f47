#include "tools/efihost/smbios_dump.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/file.h"
#include "formats/hex.h"
#include "formats/smbios_entry_point.h"
#include "formats/smbios_structures.h"
#include "tools/efihost/image_input.h"

namespace efihost {
namespace {

// Memory below 4 GiB: Structure Table Address is a 32-bit field.
uint8_t *MapLow(size_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
  // MAP_32BIT asks for the low 2 GiB on x86-64, so the address fits the 32-bit field.
  flags |= MAP_32BIT;
#endif
  void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it becomes the null that
  // LoadSmbiosDump tests.
  return memory == MAP_FAILED ? nullptr : static_cast<uint8_t *>(memory);
}

// Where the table is found: right after the entry point in a dump (its
// address field is the file offset dmidecode wrote), or a file of its own
// (the sysfs pair, whose entry point holds the machine's physical address).
struct TableSource {
  std::vector<uint8_t> EntryPoint;
  std::vector<uint8_t> Table;
};

TableSource SplitDump(const std::vector<uint8_t> &file) {
  formats::SmbiosEntryPoint ep = formats::DecodeSmbiosEntryPoint(file.data(), file.size());
  uint64_t offset = ep.TableAddress;
  // An offset below the entry point's length would make the two overlap. An offset equal to the
  // file size passes and leaves zero bytes for the table.
  if (offset < ep.Length || offset > file.size())
    throw formats::Error("the structure table (offset " + formats::Hex(offset) +
                         ") does not lie within the file of " + formats::Hex(file.size()) +
                         " bytes");
  // A 3.x entry point gives only the table's maximum size.
  size_t length = std::min<uint64_t>(ep.TableLength, file.size() - offset);
  // A 2.x length is exact, so a shorter remainder means a truncated table. For 3.x the cut length
  // stands: in a file of 0x1000 bytes, offset 0x20 with a maximum of 0x10000 gives 0xFE0 bytes.
  if (ep.Form == formats::SmbiosEntryPointForm::Smbios2 && length < ep.TableLength)
    throw formats::Error("the structure table (offset " + formats::Hex(offset) + ", " +
                         formats::Hex(ep.TableLength) + " bytes) does not lie within the file of " +
                         formats::Hex(file.size()) + " bytes");
  return {std::vector<uint8_t>(file.begin(), file.begin() + ep.Length),
          std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + length)};
}

// The 2.x entry point Gazetteer reads, for a table of `structures` whose
// source entry point had `ep`'s version: a 3.x table is published through one.
std::vector<uint8_t> EntryPoint2For(const formats::SmbiosEntryPoint &ep,
                                    const std::vector<uint8_t> &original,
                                    const std::vector<formats::SmbiosStructureView> &structures,
                                    size_t table_length) {
  if (ep.Form == formats::SmbiosEntryPointForm::Smbios2) return original;
  // This bound also keeps the casts below from losing bits, since neither the number of structures
  // nor the largest size can exceed the bytes that hold them.
  if (table_length > 0xFFFF)
    throw formats::Error("the 3.x table holds " + formats::Hex(table_length) +
                         " bytes, more than a 2.x entry point can describe");
  formats::SmbiosEntryPoint two;
  two.MajorVersion = ep.MajorVersion;
  two.MinorVersion = ep.MinorVersion;
  two.TableLength = static_cast<uint32_t>(table_length);
  two.StructureCount = static_cast<uint16_t>(structures.size());
  size_t largest = 0;
  for (const formats::SmbiosStructureView &s : structures) largest = std::max(largest, s.Size);
  two.MaxStructureSize = static_cast<uint16_t>(largest);
  // One decimal digit per nibble, so each part is capped at 9: version 3.2 gives 0x32 and 3.10
  // gives 0x39.
  two.BcdRevision = static_cast<uint8_t>((std::min<uint8_t>(ep.MajorVersion, 9) << 4) |
                                         std::min<uint8_t>(ep.MinorVersion, 9));
  return formats::EncodeSmbiosEntryPoint2(two);  // RebaseSmbiosEntryPoint sets the address
}

}  // namespace

LoadedSmbiosTable::~LoadedSmbiosTable() {
  // The pointer is still null when MapLow failed and LoadSmbiosDump threw.
  if (memory_ != nullptr) munmap(memory_, size_);
}

uint64_t LoadedSmbiosTable::EntryPointAddress() const {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory_));
}

std::unique_ptr<LoadedSmbiosTable> LoadSmbiosDump(const std::string &path,
                                                  const std::string &table_path, bool unchecked) {
  std::vector<uint8_t> file;
  std::string entry_path = path;
  std::string dmi_path = table_path;
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    // The kernel's pair, /sys/firmware/dmi/tables.
    entry_path = path + "/smbios_entry_point";
    dmi_path = path + "/DMI";
  }
  auto read = [](const std::string &file_path) {
    try {
      return formats::ReadFile(file_path);
    } catch (const formats::Error &e) {
      throw formats::Error(file_path + ": cannot read: " + e.what());
    }
  };
  file = read(entry_path);
  try {
    TableSource source;
    if (dmi_path.empty()) {
      source = SplitDump(file);
    } else {
      formats::SmbiosEntryPoint ep = formats::DecodeSmbiosEntryPoint(file.data(), file.size());
      source.EntryPoint.assign(file.begin(), file.begin() + ep.Length);
      source.Table = read(dmi_path);
      if (ep.Form == formats::SmbiosEntryPointForm::Smbios2 && source.Table.size() < ep.TableLength)
        throw formats::Error(dmi_path + " holds " + formats::Hex(source.Table.size()) +
                             " bytes, fewer than the entry point's table length " +
                             formats::Hex(ep.TableLength));
      source.Table.resize(std::min<size_t>(source.Table.size(), ep.TableLength));
    }
    formats::SmbiosEntryPoint ep =
        formats::DecodeSmbiosEntryPoint(source.EntryPoint.data(), source.EntryPoint.size());
    // Unchecked, the table goes over as it is: no structure is decoded, and
    // a 3.x table keeps its whole maximum size.
    std::vector<formats::SmbiosStructureView> structures;
    if (!unchecked)
      structures = formats::DecodeSmbiosStructures(source.Table.data(), source.Table.size());
    size_t table_length = source.Table.size();
    // A 3.x table ends at its End-of-Table structure, below its maximum size.
    if (ep.Form == formats::SmbiosEntryPointForm::Smbios3 && !unchecked) {
      table_length = 0;
      for (const formats::SmbiosStructureView &view : structures) table_length += view.Size;
    }
    std::vector<uint8_t> entry = EntryPoint2For(ep, source.EntryPoint, structures, table_length);

    // The entry point, then the table at the next 16-byte boundary.
    const size_t table_offset = (entry.size() + 15) & ~size_t{15};
    auto table = std::unique_ptr<LoadedSmbiosTable>(new LoadedSmbiosTable());
    table->size_ = table_offset + table_length;
    table->memory_ = MapLow(table->size_);
    if (table->memory_ == nullptr) throw formats::Error("no memory below 4 GiB for the table");
    std::memcpy(table->memory_, entry.data(), entry.size());
    std::memcpy(table->memory_ + table_offset, source.Table.data(), table_length);
    formats::RebaseSmbiosEntryPoint(table->memory_,
                                    reinterpret_cast<uintptr_t>(table->memory_ + table_offset));
    table->structure_count_ = unchecked ? ep.StructureCount : structures.size();
    table->from_3x_ = ep.Form == formats::SmbiosEntryPointForm::Smbios3;
    return table;
  } catch (const formats::Error &e) {
    if (formats::SmbiosEntryPointFormOf(file.data(), file.size()) ==
        formats::SmbiosEntryPointForm::None) {
      std::string hint = MistakenInputHint(file);
      if (!hint.empty()) throw formats::Error(entry_path + ": not an SMBIOS table but " + hint);
    }
    throw formats::Within(path, e);
  }
}

}  // namespace efihost

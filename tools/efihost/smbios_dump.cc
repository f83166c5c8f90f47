#include "tools/efihost/smbios_dump.h"

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "formats/error.h"
#include "formats/file.h"
#include "formats/hex.h"
#include "formats/smbios_entry_point.h"
#include "formats/smbios_structures.h"

namespace efihost {
namespace {

// Memory below 4 GiB: Structure Table Address is a 32-bit field.
uint8_t *MapLow(size_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
  flags |= MAP_32BIT;
#endif
  void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<uint8_t *>(memory);
}

// The dump's entry point, refused unless it is the 2.x form Gazetteer reads.
formats::SmbiosEntryPoint DumpEntryPoint(const std::vector<uint8_t> &file) {
  switch (formats::SmbiosEntryPointFormOf(file.data(), file.size())) {
    case formats::SmbiosEntryPointForm::Smbios3:
      throw formats::Error(
          "holds an SMBIOS 3.x (64-bit) entry point; Gazetteer reads the 2.x (_SM_) form");
    case formats::SmbiosEntryPointForm::None:
      throw formats::Error(
          "no SMBIOS 2.x entry point (_SM_ anchor) at offset 0; expected a `dmidecode --dump-bin` "
          "file");
    case formats::SmbiosEntryPointForm::Smbios2: break;
  }
  return formats::DecodeSmbiosEntryPoint(file.data(), file.size());
}

}  // namespace

LoadedSmbiosTable::~LoadedSmbiosTable() {
  if (memory_ != nullptr) munmap(memory_, size_);
}

uint64_t LoadedSmbiosTable::EntryPointAddress() const {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory_));
}

std::unique_ptr<LoadedSmbiosTable> LoadSmbiosDump(const std::string &path) {
  std::vector<uint8_t> file;
  try {
    file = formats::ReadFile(path);
  } catch (const formats::Error &e) {
    throw formats::Error(path + ": cannot read: " + e.what());
  }
  try {
    const formats::SmbiosEntryPoint ep = DumpEntryPoint(file);
    const uint64_t table_offset = ep.TableAddress;
    const size_t table_length = ep.TableLength;
    if (table_offset < ep.Length || table_offset > file.size() ||
        table_length > file.size() - table_offset)
      throw formats::Error("the structure table (offset " + formats::Hex(table_offset) + ", " +
                           formats::Hex(table_length) + " bytes) does not lie within the file of " +
                           formats::Hex(file.size()) + " bytes");
    const size_t structures =
        formats::DecodeSmbiosStructures(file.data() + table_offset, table_length).size();

    auto table = std::unique_ptr<LoadedSmbiosTable>(new LoadedSmbiosTable());
    table->size_ = table_offset + table_length;
    table->memory_ = MapLow(table->size_);
    if (table->memory_ == nullptr) throw formats::Error("no memory below 4 GiB for the table");
    std::memcpy(table->memory_, file.data(), table->size_);
    formats::RebaseSmbiosEntryPoint(table->memory_,
                                    reinterpret_cast<uintptr_t>(table->memory_ + table_offset));
    table->structure_count_ = structures;
    return table;
  } catch (const formats::Error &e) {
    throw formats::Within(path, e);
  }
}

}  // namespace efihost

#include "tools/efihost/smbios_dump.h"

#include <sys/mman.h>

#include <cstring>

#include "platform/pe_loader.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

constexpr size_t kEntryPointMinimum = 0x1F;
constexpr size_t kTableAddressOffset = 0x18;
constexpr size_t kTableLengthOffset = 0x16;
constexpr size_t kIntermediateOffset = 0x10;
constexpr size_t kIntermediateLength = 0x0F;
constexpr size_t kEntryChecksumOffset = 0x04;
constexpr size_t kIntermediateChecksumOffset = 0x15;
constexpr uint8_t kEndOfTable = 127;

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t Sum8(const uint8_t *p, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  return sum;
}

// Memory below 4 GiB: Structure Table Address is a 32-bit field.
uint8_t *MapLow(size_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
  flags |= MAP_32BIT;
#endif
  void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<uint8_t *>(memory);
}

}  // namespace

bool DecodeSmbiosStructure(const uint8_t *record, size_t size, SmbiosStructureView *out,
                           size_t *total, std::string *problem) {
  if (size < 4) {
    *problem = "a structure header runs past the end of the table";
    return false;
  }
  out->Type = record[0];
  out->Length = record[1];
  out->Handle = Le16(record + 2);
  out->Strings.clear();
  if (out->Length < 4) {
    *problem = "structure of type " + std::to_string(out->Type) + " has Length " +
               std::to_string(out->Length) + " (below the 4-byte header)";
    return false;
  }
  size_t cursor = out->Length;
  if (cursor + 2 > size) {
    *problem = "structure of type " + std::to_string(out->Type) + " runs past the end of the table";
    return false;
  }
  if (record[cursor] == 0 && record[cursor + 1] == 0) {
    *total = cursor + 2;
    return true;
  }
  for (;;) {
    size_t start = cursor;
    while (cursor < size && record[cursor] != 0) ++cursor;
    if (cursor + 1 >= size) {
      *problem = "the strings of a structure of type " + std::to_string(out->Type) +
                 " run past the end of the table (no closing double NUL)";
      return false;
    }
    out->Strings.emplace_back(reinterpret_cast<const char *>(record + start), cursor - start);
    ++cursor;
    if (record[cursor] == 0) {
      *total = cursor + 1;
      return true;
    }
  }
}

bool DecodeSmbiosStructures(const uint8_t *table, size_t size,
                            std::vector<SmbiosStructureView> *out, std::string *problem) {
  out->clear();
  size_t offset = 0;
  while (offset < size) {
    SmbiosStructureView view;
    size_t total = 0;
    if (!DecodeSmbiosStructure(table + offset, size - offset, &view, &total, problem)) {
      *problem = "at table offset " + Hex(offset) + ": " + *problem;
      return false;
    }
    out->push_back(view);
    offset += total;
    if (view.Type == kEndOfTable) return true;
  }
  *problem = "the table has no End-of-Table (type 127) structure";
  return false;
}

LoadedSmbiosTable::~LoadedSmbiosTable() {
  if (memory_ != nullptr) munmap(memory_, size_);
}

uint64_t LoadedSmbiosTable::EntryPointAddress() const {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory_));
}

bool LoadSmbiosDump(const std::string &path, std::unique_ptr<LoadedSmbiosTable> *out,
                    std::string *error) {
  std::vector<uint8_t> file;
  std::string problem;
  if (!platform::ReadFileBytes(path, &file, &problem)) {
    *error = path + ": cannot read: " + problem;
    return false;
  }
  auto fail = [&](const std::string &what) {
    *error = path + ": " + what;
    return false;
  };
  if (file.size() >= 5 && std::memcmp(file.data(), "_SM3_", 5) == 0)
    return fail("holds an SMBIOS 3.x (64-bit) entry point; Gazetteer reads the 2.x (_SM_) form");
  if (file.size() < 4 || std::memcmp(file.data(), "_SM_", 4) != 0)
    return fail(
        "no SMBIOS 2.x entry point (_SM_ anchor) at offset 0; expected a `dmidecode --dump-bin` "
        "file");
  if (file.size() < kEntryPointMinimum) return fail("the entry point is cut short");
  size_t entry_length = file[5];
  if (entry_length < kEntryPointMinimum || entry_length > file.size())
    return fail("entry point length " + Hex(entry_length) + " is invalid");
  if (Sum8(file.data(), entry_length) != 0) return fail("entry point checksum is wrong");
  if (std::memcmp(file.data() + kIntermediateOffset, "_DMI_", 5) != 0)
    return fail("no _DMI_ anchor at offset 0x10 of the entry point");
  if (Sum8(file.data() + kIntermediateOffset, kIntermediateLength) != 0)
    return fail("intermediate (_DMI_) checksum is wrong");
  size_t table_offset = Le32(file.data() + kTableAddressOffset);
  size_t table_length = Le16(file.data() + kTableLengthOffset);
  if (table_offset < entry_length || table_offset > file.size() ||
      table_length > file.size() - table_offset)
    return fail("the structure table (offset " + Hex(table_offset) + ", " + Hex(table_length) +
                " bytes) does not lie within the file of " + Hex(file.size()) + " bytes");
  std::vector<SmbiosStructureView> structures;
  if (!DecodeSmbiosStructures(file.data() + table_offset, table_length, &structures, &problem))
    return fail(problem);

  auto table = std::unique_ptr<LoadedSmbiosTable>(new LoadedSmbiosTable());
  table->size_ = table_offset + table_length;
  table->memory_ = MapLow(table->size_);
  if (table->memory_ == nullptr) return fail("no memory below 4 GiB for the table");
  std::memcpy(table->memory_, file.data(), table->size_);
  uint8_t *entry = table->memory_;
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry + table_offset));
  for (int i = 0; i < 4; ++i)
    entry[kTableAddressOffset + i] = static_cast<uint8_t>(address >> (8 * i));
  entry[kIntermediateChecksumOffset] = 0;
  entry[kIntermediateChecksumOffset] =
      static_cast<uint8_t>(0 - Sum8(entry + kIntermediateOffset, kIntermediateLength));
  entry[kEntryChecksumOffset] = 0;
  entry[kEntryChecksumOffset] = static_cast<uint8_t>(0 - Sum8(entry, entry_length));
  table->structure_count_ = structures.size();
  *out = std::move(table);
  return true;
}

}  // namespace efihost

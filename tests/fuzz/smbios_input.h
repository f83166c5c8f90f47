// The hostile SMBIOS table shared by the walk and the flow targets: the input
// decides the Structure Table Length and gives the table's bytes, which are
// placed right below an inaccessible page, with the entry point in front.
// One mapping below 4 GiB serves every input of the process (a fresh mapping
// per input would cost more than the walk itself).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "formats/smbios_table_builder.h"
#include "smbios/structure_access.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz_smbios {

constexpr size_t kMaxTable = 0xFFFF;

// Entry point at the start, table against the guard page at the end.
class Arena {
 public:
  static Arena &Get() {
    static Arena arena;
    return arena;
  }
  uint8_t *EntryPoint() { return base_; }
  uint8_t *TableEnd() { return guard_; }

 private:
  Arena() {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t data = (64 + kMaxTable + page - 1) / page * page;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
    flags |= MAP_32BIT;  // the Structure Table Address has 32 bits
#endif
    void *mapping = mmap(nullptr, data + page, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<uint8_t *>(mapping);
    guard_ = base_ + data;
    mprotect(guard_, page, PROT_NONE);
  }
  uint8_t *base_ = nullptr;
  uint8_t *guard_ = nullptr;
};

struct Placement {
  bool Placed = false;
  const uint8_t *EntryPoint = nullptr;
  const uint8_t *Table = nullptr;
  std::vector<uint8_t> Bytes;  // the table as placed
  UINTN Limit = 0;             // the walk's bound

  // The 8-byte HOB data naming the entry point.
  std::vector<uint8_t> HobData() const {
    std::vector<uint8_t> data(8);
    const uint64_t address = reinterpret_cast<uintptr_t>(EntryPoint);
    for (int i = 0; i < 8; ++i) data[i] = uint8_t(address >> (8 * i));
    return data;
  }
  // Nothing in the system writes the legacy table.
  void CheckUnchanged() const {
    FUZZ_CHECK(std::memcmp(Table, Bytes.data(), Bytes.size()) == 0, "the table was written");
  }
};

// Takes the rest of the input. Mode byte: 0 the table's size, 1 length 0, 2
// the next 16-bit number reduced to at most the size. A length beyond the
// mapped table would be a lie no walk could survive, so it is never made.
inline Placement Place(fuzz::Input &input) {
  Placement placement;
  const uint8_t mode = input.U8() % 3;
  const uint16_t shorter = input.U16();
  placement.Bytes = input.Rest();
  if (placement.Bytes.empty() || placement.Bytes.size() > kMaxTable) return placement;
  formats::SmbiosTableBuilder builder;
  builder.AddRaw(placement.Bytes);
  formats::SmbiosEntryPointOptions options;
  if (mode == 1) options.TableLength = 0;
  if (mode == 2) options.TableLength = uint16_t(shorter % (placement.Bytes.size() + 1));
  Arena &arena = Arena::Get();
  uint8_t *table = arena.TableEnd() - placement.Bytes.size();
  std::memcpy(table, placement.Bytes.data(), placement.Bytes.size());
  const std::vector<uint8_t> entry =
      builder.EntryPoint(uint32_t(reinterpret_cast<uintptr_t>(table)), options);
  std::memcpy(arena.EntryPoint(), entry.data(), entry.size());
  placement.Placed = true;
  placement.EntryPoint = arena.EntryPoint();
  placement.Table = table;
  placement.Limit = SmbiosTableLimit(placement.EntryPoint);
  const UINTN start = reinterpret_cast<UINTN>(table);
  FUZZ_CHECK(placement.Limit >= start && placement.Limit <= start + placement.Bytes.size());
  return placement;
}

}  // namespace fuzz_smbios

/*
 * Lays out one low memory mapping with the entry point at its start and the structure table pushed
 * against a guard page at its end, and unmaps both together on destruction.
 */
#include "platform/placed_smbios_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "formats/bytes.h"

namespace platform {

PlacedSmbiosTable::PlacedSmbiosTable(const formats::SmbiosTableBuilder &builder,
                                     const formats::SmbiosEntryPointOptions &options) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  table_size_ = builder.Table().size();
  // Leaves 64 bytes for the entry point. With 4096-byte pages, a 100-byte table needs one data
  // page and starts at offset 3996.
  size_t data_pages = (64 + table_size_ + page - 1) / page;
  mapping_size_ = (data_pages + 1) * page;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
  flags |= MAP_32BIT;  // the Structure Table Address has 32 bits
#endif
  mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (mapping_ == MAP_FAILED) throw std::bad_alloc();
  uint8_t *base = static_cast<uint8_t *>(mapping_);
  uint8_t *guard = base + data_pages * page;
  mprotect(guard, page, PROT_NONE);
  table_ = guard - table_size_;
  entry_point_ = base;
  std::memcpy(table_, builder.Table().data(), table_size_);
  std::vector<uint8_t> ep =
      builder.EntryPoint(uint32_t(reinterpret_cast<uintptr_t>(table_)), options);
  std::memcpy(entry_point_, ep.data(), ep.size());
}

PlacedSmbiosTable::~PlacedSmbiosTable() { munmap(mapping_, mapping_size_); }

std::vector<uint8_t> PlacedSmbiosTable::HobData() const {
  std::vector<uint8_t> data(sizeof(uint64_t));
  // Stored as eight bytes even where pointers have four.
  formats::StoreLe64(data, 0, reinterpret_cast<uintptr_t>(entry_point_));
  return data;
}

}  // namespace platform

// A legacy SMBIOS table as an earlier boot stage leaves it: the 2.x entry
// point and its structure table in memory below 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/smbios_table_builder.h"

namespace platform {

// An entry point and its table in memory below 4 GiB. The table ends right
// before an inaccessible page, so a walk that reads past it faults.
class PlacedSmbiosTable {
 public:
  explicit PlacedSmbiosTable(const formats::SmbiosTableBuilder &builder,
                             const formats::SmbiosEntryPointOptions &options = {});
  ~PlacedSmbiosTable();
  PlacedSmbiosTable(const PlacedSmbiosTable &) = delete;
  PlacedSmbiosTable &operator=(const PlacedSmbiosTable &) = delete;

  const void *EntryPoint() const { return entry_point_; }
  const uint8_t *Table() const { return table_; }
  size_t TableSize() const { return table_size_; }
  // The 8-byte HOB data naming the entry point.
  std::vector<uint8_t> HobData() const;

 private:
  void *mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t *entry_point_ = nullptr;
  uint8_t *table_ = nullptr;
  size_t table_size_ = 0;
};

}  // namespace platform

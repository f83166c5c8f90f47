// An SMBIOS table as machines have it: a `dmidecode --dump-bin` file (the
// entry point at offset 0, 2.x or 3.x, and the structure table at the offset
// its address field names), or the kernel's sysfs pair (an entry-point file
// and a DMI table file). Loading places a 2.x entry point and the table in
// memory a 32-bit address can reach, since Gazetteer reads the 2.x form; a
// 3.x table gets a 2.x entry point describing it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace efihost {

class LoadedSmbiosTable {
 public:
  ~LoadedSmbiosTable();
  uint64_t EntryPointAddress() const;
  const uint8_t *EntryPoint() const { return memory_; }
  size_t StructureCount() const { return structure_count_; }
  size_t Size() const { return size_; }
  // The source had a 3.x entry point; Gazetteer is given a 2.x one for it.
  bool From3x() const { return from_3x_; }

 private:
  friend std::unique_ptr<LoadedSmbiosTable> LoadSmbiosDump(const std::string &, const std::string &,
                                                           bool);
  uint8_t *memory_ = nullptr;
  size_t size_ = 0;
  size_t structure_count_ = 0;
  bool from_3x_ = false;
};

// Reads, checks and places the table; throws formats::Error naming the file.
// `path` is a `dmidecode --dump-bin` file (2.x or 3.x entry point), or an
// entry-point file whose table is `table_path` (the kernel's sysfs pair), or
// the directory holding that pair (smbios_entry_point and DMI). `unchecked`
// places the table as it is: only the entry point must be intact (it says
// where the table is); the structures are not decoded, so a broken table
// reaches the driver.
std::unique_ptr<LoadedSmbiosTable> LoadSmbiosDump(const std::string &path,
                                                  const std::string &table_path = "",
                                                  bool unchecked = false);

}  // namespace efihost

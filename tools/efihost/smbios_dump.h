// An SMBIOS table as `dmidecode --dump-bin` writes it: the 2.x entry point at
// offset 0 and the structure table at the offset its Structure Table Address
// names (0x20). Loading places both in memory a 32-bit address can reach and
// rebases the entry point onto the table's new address.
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

 private:
  friend std::unique_ptr<LoadedSmbiosTable> LoadSmbiosDump(const std::string &);
  uint8_t *memory_ = nullptr;
  size_t size_ = 0;
  size_t structure_count_ = 0;
};

// Reads, checks and places the dump; throws formats::Error naming the file.
std::unique_ptr<LoadedSmbiosTable> LoadSmbiosDump(const std::string &path);

}  // namespace efihost

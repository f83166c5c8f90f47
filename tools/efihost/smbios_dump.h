// An SMBIOS table as `dmidecode --dump-bin` writes it: the 2.x entry point at
// offset 0 and the structure table at the offset its Structure Table Address
// names (0x20). Loading places both in memory a 32-bit address can reach and
// rebases the entry point onto the table's new address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace efihost {

struct SmbiosStructureView {
  uint8_t Type;
  uint8_t Length;
  uint16_t Handle;
  std::vector<std::string> Strings;
};

// Walks a structure table (bounded by its size): each structure with its
// strings. False with a message for a structure that breaks the format.
bool DecodeSmbiosStructures(const uint8_t *table, size_t size,
                            std::vector<SmbiosStructureView> *out, std::string *problem);
// One structure starting at `record` of at most `size` bytes.
bool DecodeSmbiosStructure(const uint8_t *record, size_t size, SmbiosStructureView *out,
                           size_t *total, std::string *problem);

class LoadedSmbiosTable {
 public:
  ~LoadedSmbiosTable();
  uint64_t EntryPointAddress() const;
  const uint8_t *EntryPoint() const { return memory_; }
  size_t StructureCount() const { return structure_count_; }

 private:
  friend bool LoadSmbiosDump(const std::string &, std::unique_ptr<LoadedSmbiosTable> *,
                             std::string *);
  uint8_t *memory_ = nullptr;
  size_t size_ = 0;
  size_t structure_count_ = 0;
};

bool LoadSmbiosDump(const std::string &path, std::unique_ptr<LoadedSmbiosTable> *out,
                    std::string *error);

}  // namespace efihost

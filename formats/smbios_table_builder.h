// Builds legacy SMBIOS tables: structures with their string-sets, a 2.x or
// 3.x entry point with its checksums, and the dump-file form that the Debian
// dmidecode tool reads with --from-dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace formats {

struct SmbiosEntryPointOptions {
  // Replace the computed Structure Table Length (0 = not given).
  std::optional<uint16_t> TableLength;
  // Replace the Structure Table Address.
  std::optional<uint32_t> TableAddress;
  uint8_t MajorVersion = 2;
  uint8_t MinorVersion = 8;
};

class SmbiosTableBuilder {
 public:
  // A structure of `type` whose formatted area after the 4-byte header is
  // `fields` (so Length = 4 + fields.size()), followed by `strings` (an empty
  // list gives the double NUL alone). An empty string would close the set early.
  SmbiosTableBuilder &Add(uint8_t type, uint16_t handle, std::vector<uint8_t> fields,
                          const std::vector<std::string> &strings = {});
  // Bytes taken as they are, for malformed structures.
  SmbiosTableBuilder &AddRaw(const std::vector<uint8_t> &bytes);
  SmbiosTableBuilder &AddEndOfTable(uint16_t handle);

  // Typical structures with the string numbers in place (0 for an empty text).
  SmbiosTableBuilder &AddBiosInformation(uint16_t handle, const std::string &vendor,
                                         const std::string &version, const std::string &date);
  SmbiosTableBuilder &AddSystemInformation(uint16_t handle, const std::string &manufacturer,
                                           const std::string &product, const std::string &version);
  SmbiosTableBuilder &AddProcessorInformation(uint16_t handle, const std::string &socket,
                                              const std::string &manufacturer,
                                              const std::string &version);
  SmbiosTableBuilder &AddMemoryArrayMappedAddress(uint16_t handle, uint32_t start_kib,
                                                  uint32_t end_kib, uint16_t array_handle);

  const std::vector<uint8_t> &Table() const { return table_; }
  uint16_t StructureCount() const { return count_; }
  uint16_t MaxStructureSize() const { return max_size_; }
  // The 31-byte 2.x entry point for a table at `table_address`.
  std::vector<uint8_t> EntryPoint(uint32_t table_address,
                                  const SmbiosEntryPointOptions &options = {}) const;
  // The 24-byte 3.x entry point for a table at `table_address` (version 3.0).
  std::vector<uint8_t> EntryPoint3(uint64_t table_address) const;
  // Entry point at offset 0 with its table address set to 0x20, table at 0x20.
  std::vector<uint8_t> DumpFile(const SmbiosEntryPointOptions &options = {}) const;

 private:
  std::vector<uint8_t> table_;
  uint16_t count_ = 0;
  uint16_t max_size_ = 0;
  void Append(const std::vector<uint8_t> &structure);
};

}  // namespace formats

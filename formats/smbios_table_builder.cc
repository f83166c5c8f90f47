#include "formats/smbios_table_builder.h"

#include <cstring>

#include "formats/bytes.h"
#include "formats/smbios_entry_point.h"

namespace formats {
namespace {

// The 31-byte entry point fits below this offset, with one byte of padding.
constexpr uint32_t kDumpTableOffset = 0x20;

// String numbers for a list of texts where an empty text has no string (0).
struct StringSet {
  std::vector<std::string> Strings;
  // Numbers start at 1 and follow the order of calls, which is the order in which Add writes the
  // texts. For "A", "" and "D" the results are 1, 0 and 2.
  uint8_t Number(const std::string &text) {
    if (text.empty()) return 0;
    Strings.push_back(text);
    return uint8_t(Strings.size());
  }
};

}  // namespace

void SmbiosTableBuilder::Append(const std::vector<uint8_t> &structure) {
  table_.insert(table_.end(), structure.begin(), structure.end());
  ++count_;
  // Raw bytes count as one structure too, whatever they hold.
  if (structure.size() > max_size_) max_size_ = uint16_t(structure.size());
}

SmbiosTableBuilder &SmbiosTableBuilder::Add(uint8_t type, uint16_t handle,
                                            std::vector<uint8_t> fields,
                                            const std::vector<std::string> &strings) {
  std::vector<uint8_t> bytes{type, uint8_t(4 + fields.size()), 0, 0};
  StoreLe16(bytes, SMBIOS_HANDLE_OFFSET, handle);
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  for (const std::string &text : strings) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  // A set without strings is two NULs; otherwise one NUL closes the last string's.
  if (strings.empty()) bytes.push_back(0);
  bytes.push_back(0);
  Append(bytes);
  return *this;
}

SmbiosTableBuilder &SmbiosTableBuilder::AddRaw(const std::vector<uint8_t> &bytes) {
  Append(bytes);
  return *this;
}

// Call this last: DecodeSmbiosStructures stops at this structure, and nothing here prevents later
// additions.
SmbiosTableBuilder &SmbiosTableBuilder::AddEndOfTable(uint16_t handle) {
  return Add(SMBIOS_TYPE_END_OF_TABLE, handle, {});
}

SmbiosTableBuilder &SmbiosTableBuilder::AddBiosInformation(uint16_t handle,
                                                           const std::string &vendor,
                                                           const std::string &version,
                                                           const std::string &date) {
  StringSet set;
  // Indexes are written as the field's offset in the whole structure minus the 4-byte header that
  // Add supplies. Fields not set below stay 0, which for a string field means no string.
  std::vector<uint8_t> f(0x18 - 4, 0);
  f[0x04 - 4] = set.Number(vendor);
  f[0x05 - 4] = set.Number(version);
  f[0x06 - 4] = 0x00;  // starting segment 0xE800
  f[0x07 - 4] = 0xE8;
  f[0x08 - 4] = set.Number(date);
  // The ROM size is counted in 64 KiB units less one: (0x0F + 1) * 64 KiB = 1 MiB.
  f[0x09 - 4] = 0x0F;  // 1 MiB ROM
  f[0x0A - 4] = 0x08;  // characteristics: BIOS characteristics not supported
  f[0x14 - 4] = 1;     // release 1.0
  f[0x16 - 4] = 0xFF;  // no embedded controller firmware
  f[0x17 - 4] = 0xFF;
  return Add(SMBIOS_TYPE_BIOS_INFORMATION, handle, f, set.Strings);
}

SmbiosTableBuilder &SmbiosTableBuilder::AddSystemInformation(uint16_t handle,
                                                             const std::string &manufacturer,
                                                             const std::string &product,
                                                             const std::string &version) {
  StringSet set;
  std::vector<uint8_t> f(0x1B - 4, 0);
  f[0x04 - 4] = set.Number(manufacturer);
  f[0x05 - 4] = set.Number(product);
  f[0x06 - 4] = set.Number(version);
  // A fixed pattern, 0x10 to 0x1F, so every table built here carries the same UUID.
  for (int i = 0; i < 16; ++i) f[0x08 - 4 + i] = uint8_t(0x10 + i);  // UUID
  f[0x18 - 4] = 0x06;                                                // woken by power switch
  return Add(SMBIOS_TYPE_SYSTEM_INFORMATION, handle, f, set.Strings);
}

SmbiosTableBuilder &SmbiosTableBuilder::AddProcessorInformation(uint16_t handle,
                                                                const std::string &socket,
                                                                const std::string &manufacturer,
                                                                const std::string &version) {
  StringSet set;
  std::vector<uint8_t> f(0x2A - 4, 0);
  f[0x04 - 4] = set.Number(socket);
  f[0x05 - 4] = 0x03;  // central processor
  f[0x06 - 4] = 0x02;  // family unknown
  f[0x07 - 4] = set.Number(manufacturer);
  f[0x10 - 4] = set.Number(version);
  f[0x18 - 4] = 0x41;  // populated, enabled
  f[0x19 - 4] = 0x01;  // upgrade: other
  for (int at : {0x1A, 0x1C, 0x1E}) {
    f[at - 4] = 0xFF;  // no cache structures
    // This is offset at + 1, the high byte of the 16-bit cache handle, making it 0xFFFF.
    f[at - 3] = 0xFF;
  }
  f[0x23 - 4] = 1;  // one core, enabled, one thread
  f[0x24 - 4] = 1;
  f[0x25 - 4] = 1;
  f[0x28 - 4] = 0x02;
  return Add(SMBIOS_TYPE_PROCESSOR_INFORMATION, handle, f, set.Strings);
}

SmbiosTableBuilder &SmbiosTableBuilder::AddMemoryArrayMappedAddress(uint16_t handle,
                                                                    uint32_t start_kib,
                                                                    uint32_t end_kib,
                                                                    uint16_t array_handle) {
  std::vector<uint8_t> f(0x0F - 4, 0);
  std::vector<uint8_t> whole(4, 0);
  // Four placeholder bytes stand in for the header so that the stores below can use
  // whole-structure offsets; they are cut off again before Add writes the real header.
  whole.insert(whole.end(), f.begin(), f.end());
  StoreLe32(whole, 0x04, start_kib);
  StoreLe32(whole, 0x08, end_kib);
  StoreLe16(whole, 0x0C, array_handle);
  whole[0x0E] = 1;  // partition width
  return Add(SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS, handle,
             std::vector<uint8_t>(whole.begin() + 4, whole.end()));
}

std::vector<uint8_t> SmbiosTableBuilder::EntryPoint(uint32_t table_address,
                                                    const SmbiosEntryPointOptions &options) const {
  SmbiosEntryPoint ep;
  ep.MajorVersion = options.MajorVersion;
  ep.MinorVersion = options.MinorVersion;
  // Only an empty optional falls back to the computed value; an option holding 0 is used as given.
  // Overrides let the entry point disagree with the table on purpose.
  ep.TableAddress = options.TableAddress.value_or(table_address);
  ep.TableLength = options.TableLength.value_or(uint16_t(table_.size()));
  ep.StructureCount = count_;
  ep.MaxStructureSize = max_size_;
  // Major version in the high nibble, minor in the low one: 2.8 gives 0x28.
  ep.BcdRevision = uint8_t((options.MajorVersion << 4) | (options.MinorVersion & 0x0F));
  return EncodeSmbiosEntryPoint2(ep);
}

std::vector<uint8_t> SmbiosTableBuilder::EntryPoint3(uint64_t table_address) const {
  SMBIOS_TABLE_3_0_ENTRY_POINT ep{};
  std::memcpy(ep.AnchorString, SMBIOS3_ANCHOR, sizeof ep.AnchorString);
  ep.EntryPointLength = SMBIOS3_ENTRY_POINT_LENGTH;
  ep.MajorVersion = 3;
  ep.EntryPointRevision = 1;
  ep.TableMaximumSize = uint32_t(table_.size());
  ep.TableAddress = table_address;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&ep);
  // Must come after all other fields are set; the checksum byte itself is still 0 from the
  // initialization.
  ep.EntryPointStructureChecksum = Checksum8(bytes, sizeof ep);
  return std::vector<uint8_t>(bytes, bytes + sizeof ep);
}

std::vector<uint8_t> SmbiosTableBuilder::DumpFile(const SmbiosEntryPointOptions &options) const {
  // A TableAddress option changes only the address field; the table itself still goes to 0x20.
  std::vector<uint8_t> file = EntryPoint(kDumpTableOffset, options);
  file.resize(kDumpTableOffset, 0);
  file.insert(file.end(), table_.begin(), table_.end());
  return file;
}

}  // namespace formats

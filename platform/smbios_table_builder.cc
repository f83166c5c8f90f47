/*
 * Assembles SMBIOS tables byte by byte and wraps them in an entry point, as a dump file image or
 * placed in memory. The Add methods lay out one structure apiece and pass it to Append, which
 * extends the table and keeps the count and largest size that EntryPoint reports. EntryPoint
 * describes the table as it stands, so the structures have to be added first. PlacedSmbiosTable
 * copies a finished table into a mapping of its own and gives out the entry point's address as HOB
 * data.
 */
#include "platform/smbios_table_builder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace platform {
namespace {

constexpr uint8_t kEndOfTable = 127;
constexpr uint32_t kDumpTableOffset = 0x20;

// Stores the low byte first, so 0x1234 becomes 34 12. The bytes must already exist, since nothing
// is grown here.
void PutU16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
  bytes[at] = uint8_t(value);
  bytes[at + 1] = uint8_t(value >> 8);
}

void PutU32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// Returns the byte that brings the range's sum to 0 modulo 256: a sum of 0xF0 gives 0x10. The
// checksum's own byte lies within the range and must still be 0 at this point.
uint8_t ChecksumOver(const std::vector<uint8_t> &bytes, size_t from, size_t count) {
  uint8_t sum = 0;
  for (size_t i = from; i < from + count; ++i) sum = uint8_t(sum + bytes[i]);
  return uint8_t(-sum);
}

// String numbers for a list of texts where an empty text has no string (0).
struct StringSet {
  std::vector<std::string> Strings;
  // Numbers follow the order of the calls, so Strings has to reach Add unchanged. With an empty
  // vendor, the version that follows it gets number 1.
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
  // The size counted is that of the whole structure, string-set included, not just its formatted
  // Length.
  if (structure.size() > max_size_) max_size_ = uint16_t(structure.size());
}

SmbiosTableBuilder &SmbiosTableBuilder::Add(uint8_t type, uint16_t handle,
                                            std::vector<uint8_t> fields,
                                            std::vector<std::string> strings) {
  // fields starts at structure offset 4, behind type, length and handle. Length is one byte, so
  // fields may hold at most 251 bytes. An end-of-table structure has none and comes out as 7F 04,
  // the handle and two NULs.
  std::vector<uint8_t> bytes{type, uint8_t(4 + fields.size()), 0, 0};
  PutU16(bytes, 2, handle);
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  // Texts must not be empty, because a lone NUL would read as the end of the set. StringSet leaves
  // empty ones out.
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

// Nothing is checked, so malformed structures can be added too. Whatever the bytes hold counts as
// one structure.
SmbiosTableBuilder &SmbiosTableBuilder::AddRaw(std::vector<uint8_t> bytes) {
  Append(bytes);
  return *this;
}

SmbiosTableBuilder &SmbiosTableBuilder::AddEndOfTable(uint16_t handle) {
  return Add(kEndOfTable, handle, {});
}

SmbiosTableBuilder &SmbiosTableBuilder::AddBiosInformation(uint16_t handle,
                                                           const std::string &vendor,
                                                           const std::string &version,
                                                           const std::string &date) {
  StringSet set;
  // f leaves out the 4-byte header that Add writes. The subscripts are therefore written as the
  // offset within the structure minus 4, and a structure of 0x18 bytes needs 0x14 bytes here.
  std::vector<uint8_t> f(0x18 - 4, 0);
  f[0x04 - 4] = set.Number(vendor);
  f[0x05 - 4] = set.Number(version);
  f[0x06 - 4] = 0x00;  // starting segment 0xE800
  f[0x07 - 4] = 0xE8;
  f[0x08 - 4] = set.Number(date);
  f[0x09 - 4] = 0x0F;  // 1 MiB ROM
  f[0x0A - 4] = 0x08;  // characteristics: BIOS characteristics not supported
  f[0x14 - 4] = 1;     // release 1.0
  f[0x16 - 4] = 0xFF;  // no embedded controller firmware
  f[0x17 - 4] = 0xFF;
  return Add(0, handle, f, set.Strings);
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
  // Fills offsets 0x08 to 0x17 with the bytes 0x10 to 0x1F, a fixed and recognisable pattern.
  for (int i = 0; i < 16; ++i) f[0x08 - 4 + i] = uint8_t(0x10 + i);  // UUID
  f[0x18 - 4] = 0x06;                                                // woken by power switch
  return Add(1, handle, f, set.Strings);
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
  // These are 16-bit handles: at - 4 is the low byte and at - 3 the high byte, so the one at 0x1A
  // fills f[0x16] and f[0x17].
  for (int at : {0x1A, 0x1C, 0x1E}) {
    f[at - 4] = 0xFF;  // no cache structures
    f[at - 3] = 0xFF;
  }
  f[0x23 - 4] = 1;  // one core, enabled, one thread
  f[0x24 - 4] = 1;
  f[0x25 - 4] = 1;
  f[0x28 - 4] = 0x02;
  return Add(4, handle, f, set.Strings);
}

SmbiosTableBuilder &SmbiosTableBuilder::AddMemoryArrayMappedAddress(uint16_t handle,
                                                                    uint32_t start_kib,
                                                                    uint32_t end_kib,
                                                                    uint16_t array_handle) {
  std::vector<uint8_t> f(0x0F - 4, 0);
  // Four placeholder bytes stand in for the header so that the writes below can use plain
  // structure offsets. They are cut off again before Add puts the real header in front.
  std::vector<uint8_t> whole(4, 0);
  whole.insert(whole.end(), f.begin(), f.end());
  PutU32(whole, 0x04, start_kib);
  PutU32(whole, 0x08, end_kib);
  PutU16(whole, 0x0C, array_handle);
  whole[0x0E] = 1;  // partition width
  return Add(19, handle, std::vector<uint8_t>(whole.begin() + 4, whole.end()));
}

std::vector<uint8_t> SmbiosTableBuilder::EntryPoint(uint32_t table_address,
                                                    const SmbiosEntryPointOptions &options) const {
  std::vector<uint8_t> ep(0x1F, 0);
  std::memcpy(&ep[0], "_SM_", 4);
  ep[0x05] = 0x1F;
  ep[0x06] = options.MajorVersion;
  ep[0x07] = options.MinorVersion;
  PutU16(ep, 0x08, max_size_);
  std::memcpy(&ep[0x10], "_DMI_", 5);
  // The options can override length and address, which allows an entry point that disagrees with
  // its table.
  PutU16(ep, 0x16, options.TableLength.value_or(uint16_t(table_.size())));
  PutU32(ep, 0x18, options.TableAddress.value_or(table_address));
  PutU16(ep, 0x1C, count_);
  // The revision packs major and minor into one byte, so 2.8 becomes 0x28.
  ep[0x1E] = uint8_t((options.MajorVersion << 4) | (options.MinorVersion & 0x0F));
  // The inner checksum over 0x10 to 0x1E has to come first, since its byte at 0x15 is part of the
  // range the outer one covers.
  ep[0x15] = ChecksumOver(ep, 0x10, 0x0F);
  ep[0x04] = ChecksumOver(ep, 0x00, 0x1F);
  return ep;
}

std::vector<uint8_t> SmbiosTableBuilder::DumpFile(const SmbiosEntryPointOptions &options) const {
  std::vector<uint8_t> file = EntryPoint(kDumpTableOffset, options);
  // The entry point is 0x1F bytes long; one zero byte pads it to 0x20, where the table begins.
  file.resize(kDumpTableOffset, 0);
  file.insert(file.end(), table_.begin(), table_.end());
  return file;
}

PlacedSmbiosTable::PlacedSmbiosTable(const SmbiosTableBuilder &builder,
                                     const SmbiosEntryPointOptions &options) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  table_size_ = builder.Table().size();
  // 64 bytes are set aside for the entry point, and the sum is rounded up to full pages. With
  // 4096-byte pages, a table of 4040 bytes needs 4104 bytes and so two data pages; the guard page
  // makes the mapping three.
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
  // The table ends exactly where the inaccessible page begins, so a parser that reads even one
  // byte too far faults. The entry point sits at the other end of the data pages.
  table_ = guard - table_size_;
  entry_point_ = base;
  std::memcpy(table_, builder.Table().data(), table_size_);
  // The entry point contains the table's address, so it can be built only once the table has its
  // place.
  std::vector<uint8_t> ep =
      builder.EntryPoint(uint32_t(reinterpret_cast<uintptr_t>(table_)), options);
  std::memcpy(entry_point_, ep.data(), ep.size());
}

// Entry point, table and guard page are one mapping, so the address given out by HobData is dead
// after this.
PlacedSmbiosTable::~PlacedSmbiosTable() { munmap(mapping_, mapping_size_); }

// The data is the entry point's address as 8 bytes, lowest byte first.
std::vector<uint8_t> PlacedSmbiosTable::HobData() const {
  uint64_t address = reinterpret_cast<uintptr_t>(entry_point_);
  std::vector<uint8_t> data(8);
  for (int i = 0; i < 8; ++i) data[i] = uint8_t(address >> (8 * i));
  return data;
}

}  // namespace platform

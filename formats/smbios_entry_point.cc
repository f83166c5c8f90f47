/*
 * Recognizes, verifies, writes and re-addresses the small SMBIOS header that says where a
 * structure table lies. Decoding picks the form by its anchor, then a routine for that form checks
 * length and checksums before it copies fields into the common SmbiosEntryPoint. Encoding fills
 * the packed struct, while decoding and rebasing work on raw bytes. Checksums are computed after
 * the bytes they cover, and in the 2.x form the inner one comes before the outer.
 */
#include "formats/smbios_entry_point.h"

#include <cstring>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hex.h"

namespace formats {
namespace {

// Offsets taken from the packed layouts let fields be loaded from a plain byte buffer without
// overlaying a struct on it.
constexpr size_t kChecksum2 =
    __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointStructureChecksum);
constexpr size_t kLength2 = __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, EntryPointLength);
constexpr size_t kMajor2 = __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, MajorVersion);
constexpr size_t kMinor2 = __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, MinorVersion);
constexpr size_t kMaxSize2 = __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, MaxStructureSize);
constexpr size_t kBcdRevision2 = __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, SmbiosBcdRevision);
constexpr size_t kIntermediateChecksum2 =
    __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateChecksum);

constexpr size_t kChecksum3 =
    __builtin_offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointStructureChecksum);
constexpr size_t kLength3 = __builtin_offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointLength);
constexpr size_t kMajor3 = __builtin_offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, MajorVersion);
constexpr size_t kMinor3 = __builtin_offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, MinorVersion);
constexpr size_t kMaximumSize3 = __builtin_offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize);
constexpr size_t kAddress3 = __builtin_offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress);

bool Anchored(const uint8_t *bytes, size_t size, const char *anchor) {
  const size_t length = std::strlen(anchor);
  // The size test comes first so that memcmp stays within the buffer; strlen leaves the anchor's
  // closing NUL out of the comparison.
  return size >= length && std::memcmp(bytes, anchor, length) == 0;
}

// The EntryPointLength both forms hold, checked against the form's own
// length and the bytes there are, with the checksum it covers.
uint8_t CheckedLength(const uint8_t *bytes, size_t size, size_t form_length, size_t at) {
  if (size < form_length) throw Error("the entry point is cut short");
  const size_t length = bytes[at];
  // The stored length may exceed the form's but not the buffer, and the checksum runs over the
  // stored length. For the 0x18-byte 3.x form, 0x17 is refused, while 0x20 passes this test if at
  // least 32 bytes are there.
  if (length < form_length || length > size)
    throw Error("entry point length " + Hex(length) + " is invalid");
  if (Sum8(bytes, length) != 0) throw Error("entry point checksum is wrong");
  return static_cast<uint8_t>(length);
}

SmbiosEntryPoint Decode2(const uint8_t *bytes, size_t size) {
  const uint8_t length = CheckedLength(bytes, size, SMBIOS_ENTRY_POINT_LENGTH, kLength2);
  // CheckedLength has shown that size covers the whole form, so this subtraction cannot wrap and
  // the fixed-offset loads below stay in the buffer.
  if (!Anchored(bytes + SMBIOS_INTERMEDIATE_OFFSET, size - SMBIOS_INTERMEDIATE_OFFSET,
                SMBIOS2_INTERMEDIATE_ANCHOR))
    throw Error("no _DMI_ anchor at offset " + Hex(SMBIOS_INTERMEDIATE_OFFSET) +
                " of the entry point");
  if (Sum8(bytes + SMBIOS_INTERMEDIATE_OFFSET, SMBIOS_INTERMEDIATE_LENGTH) != 0)
    throw Error("intermediate (_DMI_) checksum is wrong");
  SmbiosEntryPoint ep;
  ep.Form = SmbiosEntryPointForm::Smbios2;
  ep.Length = length;
  ep.MajorVersion = bytes[kMajor2];
  ep.MinorVersion = bytes[kMinor2];
  ep.TableAddress = LoadLe32(bytes + SMBIOS_TABLE_ADDRESS_OFFSET);
  ep.TableLength = LoadLe16(bytes + SMBIOS_TABLE_LENGTH_OFFSET);
  ep.StructureCount = LoadLe16(bytes + SMBIOS_STRUCTURE_COUNT_OFFSET);
  ep.MaxStructureSize = LoadLe16(bytes + kMaxSize2);
  ep.BcdRevision = bytes[kBcdRevision2];
  return ep;
}

SmbiosEntryPoint Decode3(const uint8_t *bytes, size_t size) {
  const uint8_t length = CheckedLength(bytes, size, SMBIOS3_ENTRY_POINT_LENGTH, kLength3);
  SmbiosEntryPoint ep;
  ep.Form = SmbiosEntryPointForm::Smbios3;
  ep.Length = length;
  ep.MajorVersion = bytes[kMajor3];
  ep.MinorVersion = bytes[kMinor3];
  ep.TableAddress = LoadLe64(bytes + kAddress3);
  // An upper bound, not the exact length. StructureCount, MaxStructureSize and BcdRevision keep
  // their zero defaults in this form.
  ep.TableLength = LoadLe32(bytes + kMaximumSize3);
  return ep;
}

}  // namespace

SmbiosEntryPointForm SmbiosEntryPointFormOf(const uint8_t *bytes, size_t size) {
  // The anchors differ in their fourth byte ('3' against '_'), so no input matches both and the
  // order of the tests is free.
  if (Anchored(bytes, size, SMBIOS3_ANCHOR)) return SmbiosEntryPointForm::Smbios3;
  if (Anchored(bytes, size, SMBIOS2_ANCHOR)) return SmbiosEntryPointForm::Smbios2;
  return SmbiosEntryPointForm::None;
}

SmbiosEntryPoint DecodeSmbiosEntryPoint(const uint8_t *bytes, size_t size) {
  switch (SmbiosEntryPointFormOf(bytes, size)) {
    case SmbiosEntryPointForm::Smbios2: return Decode2(bytes, size);
    case SmbiosEntryPointForm::Smbios3: return Decode3(bytes, size);
    case SmbiosEntryPointForm::None: break;
  }
  throw Error("no SMBIOS entry point (_SM_ or _SM3_ anchor) at offset 0");
}

std::vector<uint8_t> EncodeSmbiosEntryPoint2(const SmbiosEntryPoint &ep) {
  SMBIOS_TABLE_ENTRY_POINT entry{};
  std::memcpy(entry.AnchorString, SMBIOS2_ANCHOR, sizeof entry.AnchorString);
  entry.EntryPointLength = SMBIOS_ENTRY_POINT_LENGTH;
  entry.MajorVersion = ep.MajorVersion;
  entry.MinorVersion = ep.MinorVersion;
  entry.MaxStructureSize = ep.MaxStructureSize;
  std::memcpy(entry.IntermediateAnchorString, SMBIOS2_INTERMEDIATE_ANCHOR,
              sizeof entry.IntermediateAnchorString);
  // The 2.x fields are narrower than those of ep: only the low 16 bits of the length and the low
  // 32 of the address are kept, so callers must pass values that fit.
  entry.TableLength = static_cast<uint16_t>(ep.TableLength);
  entry.TableAddress = static_cast<uint32_t>(ep.TableAddress);
  entry.NumberOfSmbiosStructures = ep.StructureCount;
  entry.SmbiosBcdRevision = ep.BcdRevision;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&entry);
  // The entry starts zeroed, so each checksum byte counts as 0 in its own sum. The outer checksum
  // covers this one and has to follow it.
  entry.IntermediateChecksum =
      Checksum8(bytes + SMBIOS_INTERMEDIATE_OFFSET, SMBIOS_INTERMEDIATE_LENGTH);
  entry.EntryPointStructureChecksum = Checksum8(bytes, sizeof entry);
  return std::vector<uint8_t>(bytes, bytes + sizeof entry);
}

void RebaseSmbiosEntryPoint(uint8_t *entry, uint64_t table_address) {
  // Whatever lacks the 3.x anchor is handled as 2.x without further checks, hence the need for an
  // intact entry.
  if (SmbiosEntryPointFormOf(entry, SMBIOS3_ENTRY_POINT_LENGTH) == SmbiosEntryPointForm::Smbios3) {
    StoreLe64(entry + kAddress3, table_address);
    // The old checksum must not count in the new sum. If the other bytes add up to 0x35 modulo
    // 256, the new value is 0xCB, as both make 0x100.
    entry[kChecksum3] = 0;
    entry[kChecksum3] = Checksum8(entry, entry[kLength3]);
    return;
  }
  StoreLe32(entry + SMBIOS_TABLE_ADDRESS_OFFSET, static_cast<uint32_t>(table_address));
  entry[kIntermediateChecksum2] = 0;
  entry[kIntermediateChecksum2] =
      Checksum8(entry + SMBIOS_INTERMEDIATE_OFFSET, SMBIOS_INTERMEDIATE_LENGTH);
  entry[kChecksum2] = 0;
  entry[kChecksum2] = Checksum8(entry, entry[kLength2]);
}

}  // namespace formats

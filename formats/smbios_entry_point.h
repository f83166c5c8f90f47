// SMBIOS entry points: the 2.x form ("_SM_" with its "_DMI_" part, a 32-bit
// table address) and the 3.x form ("_SM3_", a 64-bit table address). The 2.x
// layout is SMBIOS_TABLE_ENTRY_POINT of runtime/uefi/smbios.h; the 3.x one is
// only read and written on the host, so it is declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/error.h"
#include "runtime/uefi/smbios.h"

namespace formats {

struct __attribute__((packed)) SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];  // "_SM3_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;  // 0x18
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;  // 1
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
EFI_LAYOUT(SMBIOS_TABLE_3_0_ENTRY_POINT, 0x18, 0x18);

constexpr size_t SMBIOS3_ENTRY_POINT_LENGTH = sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT);
constexpr char SMBIOS2_ANCHOR[] = "_SM_";
constexpr char SMBIOS2_INTERMEDIATE_ANCHOR[] = "_DMI_";
constexpr char SMBIOS3_ANCHOR[] = "_SM3_";

enum class SmbiosEntryPointForm { None, Smbios2, Smbios3 };

// Which entry point `bytes` start with, by anchor alone.
SmbiosEntryPointForm SmbiosEntryPointFormOf(const uint8_t *bytes, size_t size);

struct SmbiosEntryPoint {
  SmbiosEntryPointForm Form = SmbiosEntryPointForm::None;
  uint8_t Length = 0;  // EntryPointLength
  uint8_t MajorVersion = 0;
  uint8_t MinorVersion = 0;
  uint64_t TableAddress = 0;
  // 2.x: Structure Table Length; 3.x: Structure Table Maximum Size.
  uint32_t TableLength = 0;
  uint16_t StructureCount = 0;    // 2.x only
  uint16_t MaxStructureSize = 0;  // 2.x only
  uint8_t BcdRevision = 0;        // 2.x only
};

// Decodes and verifies (anchors, length, checksums) the entry point at the
// start of `bytes`, of either form; throws Error naming what is wrong.
SmbiosEntryPoint DecodeSmbiosEntryPoint(const uint8_t *bytes, size_t size);

// The 31-byte 2.x entry point holding `ep`'s versions, table address and
// length, structure count, largest structure and BCD revision, with both
// checksums (Form and Length are implied).
std::vector<uint8_t> EncodeSmbiosEntryPoint2(const SmbiosEntryPoint &ep);

// Points an intact entry point of either form at `table_address` and renews
// its checksums.
void RebaseSmbiosEntryPoint(uint8_t *entry, uint64_t table_address);

}  // namespace formats

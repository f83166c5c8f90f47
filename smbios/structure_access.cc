#include "smbios/structure_access.h"

#include "runtime/unaligned.h"

namespace {

// Bytes readable from Address up to Limit; 0 once past it.
UINTN BytesBelow(const VOID *Address, UINTN Limit) {
  UINTN Here = (UINTN)Address;
  return Here < Limit ? Limit - Here : 0;
}

UINT8 StructureType(const SMBIOS_STRUCTURE *Structure) {
  return ((const UINT8 *)Structure)[SMBIOS_TYPE_OFFSET];
}

UINT8 StructureLength(const SMBIOS_STRUCTURE *Structure) {
  return ((const UINT8 *)Structure)[SMBIOS_LENGTH_OFFSET];
}

}  // namespace

UINTN SmbiosTableLimit(const VOID *EntryPoint) {
  const UINT8 *Bytes = (const UINT8 *)EntryPoint;
  UINTN Address = LoadU32(Bytes + SMBIOS_TABLE_ADDRESS_OFFSET);
  UINTN Length = LoadU16(Bytes + SMBIOS_TABLE_LENGTH_OFFSET);
  UINTN Top = ~(UINTN)0;
  // A 32-bit address plus a 16-bit length can pass the top on IA-32.
  if (Length > Top - Address) {
    return Top;
  }
  // A zero length describes an empty table: the limit is its start.
  return Address + Length;
}

UINTN SmbiosStructureLength(const SMBIOS_STRUCTURE *Structure, UINTN Limit) {
  const UINT8 *Start = (const UINT8 *)Structure;
  UINTN Available = BytesBelow(Start, Limit);
  if (Available < SMBIOS_HEADER_SIZE) {
    return 0;
  }
  UINTN Length = StructureLength(Structure);
  if (Length < SMBIOS_HEADER_SIZE) {
    return 0;
  }
  for (UINTN Cursor = Length; Cursor + 1 < Available; Cursor++) {
    if (Start[Cursor] == 0 && Start[Cursor + 1] == 0) {
      return Cursor + 2;
    }
  }
  return 0;
}

// The match test comes before the end test, so type 127 occurrence 0 finds
// the End-of-Table structure itself.
const SMBIOS_STRUCTURE *SmbiosFindStructure(const VOID *EntryPoint, UINT8 Type, UINTN Occurrence) {
  UINTN Address = LoadU32((const UINT8 *)EntryPoint + SMBIOS_TABLE_ADDRESS_OFFSET);
  if (Address == 0) {
    return nullptr;
  }
  UINTN Limit = SmbiosTableLimit(EntryPoint);
  UINTN Seen = 0;
  const UINT8 *Cursor = (const UINT8 *)Address;
  for (;;) {
    const SMBIOS_STRUCTURE *Structure = (const SMBIOS_STRUCTURE *)Cursor;
    UINTN Size = SmbiosStructureLength(Structure, Limit);
    if (Size == 0) {
      return nullptr;
    }
    UINT8 CurrentType = StructureType(Structure);
    if (Seen == Occurrence && CurrentType == Type) {
      return Structure;
    }
    if (CurrentType == SMBIOS_TYPE_END_OF_TABLE) {
      return nullptr;
    }
    if (CurrentType == Type) {
      Seen++;
    }
    Cursor += Size;
  }
}

const CHAR8 *SmbiosGetString(const SMBIOS_STRUCTURE *Structure, UINT8 StringNumber, UINTN Limit) {
  static const CHAR8 NoString[] = "";
  UINTN Size = SmbiosStructureLength(Structure, Limit);
  if (Size == 0) {
    return NoString;
  }
  // Number 0 is the set's closing NUL; counting up to it would wrap the
  // 8-bit counter in a set of 256 strings or more.
  if (StringNumber == 0) {
    return (const CHAR8 *)Structure + Size - 1;
  }
  // From here the string-set is known to close with a double NUL.
  const CHAR8 *Cursor = (const CHAR8 *)Structure + StructureLength(Structure);
  for (UINT8 Number = 1; Number != StringNumber; Number++) {
    while (*Cursor != '\0') {
      Cursor++;
    }
    Cursor++;
    if (*Cursor == '\0') {
      return Cursor;
    }
  }
  return Cursor;
}

UINT8 SmbiosStringField(const SMBIOS_STRUCTURE *Structure, UINTN Offset) {
  if (Offset >= StructureLength(Structure)) {
    return 0;
  }
  return ((const UINT8 *)Structure)[Offset];
}

EFI_STATUS SmbiosAddStructure(EFI_SMBIOS_PROTOCOL *Smbios, const SMBIOS_STRUCTURE *Structure) {
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  return Smbios->Add(Smbios, nullptr, &Handle, (EFI_SMBIOS_TABLE_HEADER *)Structure);
}

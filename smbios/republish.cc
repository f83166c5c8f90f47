#include "smbios/republish.h"

#include "runtime/bindings.h"
#include "runtime/firmware_data.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/protocol_lookup.h"
#include "runtime/strings.h"
#include "runtime/unaligned.h"
#include "smbios/hii_strings.h"
#include "smbios/structure_access.h"

EFI_SMBIOS_PROTOCOL *SmbiosProtocol;
EFI_HII_HANDLE PackageListHandle;

namespace {

// Prefix (without its NUL) followed by the widened text and a NUL, in a zeroed
// buffer two bytes longer than that, as the HII string records it. A buffer
// that cannot be had means the string is not set (id 0).
EFI_STRING_ID RecordPrefixedString(const char16_t *Prefix, UINTN PrefixSize, const CHAR8 *Text) {
  UINTN PrefixBytes = PrefixSize - sizeof(CHAR16);
  UINTN Size = PrefixSize + 2 * AsciiLength(Text) + sizeof(CHAR16);
  CHAR16 *Buffer = (CHAR16 *)PoolAllocateZeroed(Size);
  if (Buffer == nullptr) {
    return 0;
  }
  MemCopy(Buffer, Prefix, PrefixSize);
  AsciiToUcs2(Text, (CHAR16 *)((UINT8 *)Buffer + PrefixBytes));
  EFI_STRING_ID Id = SetStringForAllLanguages(PackageListHandle, 0, Buffer);
  PoolFree(Buffer);
  return Id;
}

const CHAR8 *FieldString(const VOID *EntryPoint, const SMBIOS_STRUCTURE *Structure, UINTN Field) {
  return SmbiosGetString(Structure, SmbiosStringField(Structure, Field),
                         SmbiosTableLimit(EntryPoint));
}

}  // namespace

const VOID *LocateSmbiosEntryPoint() {
  const UINT8 *Hob = (const UINT8 *)FirstGuidHob(&SMBIOS_TABLE_GUID);
  if (Hob == nullptr) {
    return nullptr;
  }
  // The HOB holds a 64-bit address; IA-32 keeps the low half, its pointer width.
  if (GuidHobDataSize(Hob) < sizeof(UINT64)) {
    return nullptr;
  }
  return (const VOID *)(UINTN)LoadU64(GuidHobData(Hob));
}

// The structure goes in before its string and whatever becomes of it.
VOID PublishProcessor(const VOID *EntryPoint) {
  const SMBIOS_STRUCTURE *Processor =
      SmbiosFindStructure(EntryPoint, SMBIOS_TYPE_PROCESSOR_INFORMATION, 0);
  if (Processor == nullptr) {
    return;
  }
  (VOID) SmbiosAddStructure(SmbiosProtocol, Processor);
  const CHAR8 *Text = FieldString(EntryPoint, Processor, ProcessorVersionField);
  CHAR16 *Buffer = (CHAR16 *)PoolAllocateZeroed(2 * AsciiLength(Text) + sizeof(CHAR16));
  if (Buffer == nullptr) {
    return;
  }
  AsciiToUcs2(Text, Buffer);
  SetStringForAllLanguages(PackageListHandle, 0, Buffer);
  PoolFree(Buffer);
}

VOID PublishMemoryArrayMappedAddress(const VOID *EntryPoint) {
  const SMBIOS_STRUCTURE *Mapped =
      SmbiosFindStructure(EntryPoint, SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS, 0);
  if (Mapped != nullptr) {
    (VOID) SmbiosAddStructure(SmbiosProtocol, Mapped);
  }
}

// BIOS and System Information go in only once their prefixed strings are set;
// without the BIOS structure (or its string) the system one is not looked for.
VOID PublishBiosAndSystem(const VOID *EntryPoint) {
  const SMBIOS_STRUCTURE *Bios = SmbiosFindStructure(EntryPoint, SMBIOS_TYPE_BIOS_INFORMATION, 0);
  if (Bios == nullptr) {
    return;
  }
  if (RecordPrefixedString(BiosVersionPrefix, sizeof(BiosVersionPrefix),
                           FieldString(EntryPoint, Bios, BiosVersionField)) == 0) {
    return;
  }
  (VOID) SmbiosAddStructure(SmbiosProtocol, Bios);
  const SMBIOS_STRUCTURE *System =
      SmbiosFindStructure(EntryPoint, SMBIOS_TYPE_SYSTEM_INFORMATION, 0);
  if (System == nullptr) {
    return;
  }
  if (RecordPrefixedString(ProductNamePrefix, sizeof(ProductNamePrefix),
                           FieldString(EntryPoint, System, ProductNameField)) != 0) {
    (VOID) SmbiosAddStructure(SmbiosProtocol, System);
  }
}

EFI_STATUS RepublishSmbios(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const VOID *EntryPoint = LocateSmbiosEntryPoint();
  if (EntryPoint == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = LocateInterface(&EFI_SMBIOS_PROTOCOL_GUID, (VOID **)&SmbiosProtocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = LocateInterface(&EFI_HII_DATABASE_PROTOCOL_GUID, (VOID **)&HiiDatabaseProtocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const VOID *const Packages[] = {DriverStrings, nullptr};
  PackageListHandle = RegisterPackageList(&STRING_PACKAGE_LIST_GUID, nullptr, Packages);
  PublishProcessor(EntryPoint);
  PublishMemoryArrayMappedAddress(EntryPoint);
  PublishBiosAndSystem(EntryPoint);
  return EFI_SUCCESS;
}

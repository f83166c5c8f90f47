#include "smbios/hii_strings.h"

#include "runtime/bindings.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/protocol_lookup.h"
#include "runtime/unaligned.h"

EFI_HII_STRING_PROTOCOL *HiiStringProtocol;
EFI_HII_DATABASE_PROTOCOL *HiiDatabaseProtocol;
EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRoutingProtocol;
EFI_HII_FONT_PROTOCOL *HiiFontProtocol;
EFI_HII_IMAGE_PROTOCOL *HiiImageProtocol;

namespace {

constexpr UINTN PrefixSize = 4;
// Package-list header in front, end package behind.
constexpr UINT32 ListOverhead = EFI_HII_PACKAGE_LIST_HEADER_SIZE + EFI_HII_PACKAGE_HEADER_SIZE;
constexpr UINT32 MaxPackageBytes = 0xFFFFFFFF - ListOverhead;

UINT32 PackageBytes(const VOID *Package) { return LoadU32(Package) - PrefixSize; }

// Leaves the pointer null when the protocol is absent or the lookup fails;
// the constructor goes on either way.
template <typename Protocol>
VOID Locate(const EFI_GUID *Guid, Protocol **Interface) {
  (VOID) LocateInterface(Guid, (VOID **)Interface);
}

}  // namespace

EFI_STATUS LocateHiiDatabase() {
  return LocateInterface(&EFI_HII_DATABASE_PROTOCOL_GUID, (VOID **)&HiiDatabaseProtocol);
}

EFI_STATUS BindHiiProtocols(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Locate(&EFI_HII_STRING_PROTOCOL_GUID, &HiiStringProtocol);
  (VOID) LocateHiiDatabase();
  Locate(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, &HiiConfigRoutingProtocol);
  Locate(&EFI_HII_FONT_PROTOCOL_GUID, &HiiFontProtocol);
  Locate(&EFI_HII_IMAGE_PROTOCOL_GUID, &HiiImageProtocol);
  return EFI_SUCCESS;
}

EFI_HII_HANDLE RegisterPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                   const VOID *const *Packages) {
  UINT32 Total = 0;
  for (const VOID *const *Package = Packages; *Package != nullptr; Package++) {
    // A prefix below its own size, or a sum past the list's 32-bit length,
    // would wrap into a huge copy.
    if (LoadU32(*Package) < PrefixSize || PackageBytes(*Package) > MaxPackageBytes - Total) {
      return nullptr;
    }
    Total += PackageBytes(*Package);
  }
  if (Total == 0 || HiiDatabaseProtocol == nullptr) {
    return nullptr;
  }
  Total += ListOverhead;
  // Pool buffers are 8-byte aligned, so the header is written as the struct.
  EFI_HII_PACKAGE_LIST_HEADER *List = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAllocateZeroed(Total);
  if (List == nullptr) {
    return nullptr;
  }
  List->PackageListGuid = *PackageListGuid;
  List->PackageLength = Total;
  UINT8 *Write = (UINT8 *)List + EFI_HII_PACKAGE_LIST_HEADER_SIZE;
  for (const VOID *const *Package = Packages; *Package != nullptr; Package++) {
    UINT32 Bytes = PackageBytes(*Package);
    MemCopy(Write, (const UINT8 *)*Package + PrefixSize, Bytes);
    Write += Bytes;
  }
  // The end package: Length 4 (24 bits), then Type; the buffer is zeroed.
  Write[0] = EFI_HII_PACKAGE_HEADER_SIZE;
  Write[3] = EFI_HII_PACKAGE_END;

  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      HiiDatabaseProtocol->NewPackageList(HiiDatabaseProtocol, List, DeviceHandle, &Handle);
  PoolFree(List);
  return EFI_ERROR(Status) ? nullptr : Handle;
}

CHAR8 *QuerySupportedLanguages(EFI_HII_HANDLE PackageList) {
  if (HiiStringProtocol == nullptr) {
    return nullptr;
  }
  // A one-byte probe with size 0 only asks for the size.
  CHAR8 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status =
      HiiStringProtocol->GetLanguages(HiiStringProtocol, PackageList, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  CHAR8 *Languages = (CHAR8 *)PoolAllocateZeroed(Size);
  if (Languages == nullptr) {
    return nullptr;
  }
  Status = HiiStringProtocol->GetLanguages(HiiStringProtocol, PackageList, Languages, &Size);
  if (EFI_ERROR(Status)) {
    PoolFree(Languages);
    return nullptr;
  }
  return Languages;
}

// The first language creates the string, every later one updates that id.
EFI_STRING_ID SetStringForAllLanguages(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                       const CHAR16 *String) {
  CHAR8 *Languages = QuerySupportedLanguages(PackageList);
  if (Languages == nullptr) {
    return 0;
  }
  // A list without any language ends in failure.
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  CHAR8 *Cursor = Languages;
  while (*Cursor != '\0') {
    const CHAR8 *Language = Cursor;
    while (*Cursor != '\0' && *Cursor != ';') {
      Cursor++;
    }
    if (*Cursor == ';') {
      *Cursor = '\0';
      Cursor++;
    }
    if (StringId == 0) {
      Status = HiiStringProtocol->NewString(HiiStringProtocol, PackageList, &StringId, Language,
                                            nullptr, String, nullptr);
    } else {
      Status = HiiStringProtocol->SetString(HiiStringProtocol, PackageList, StringId, Language,
                                            String, nullptr);
    }
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  PoolFree(Languages);
  return EFI_ERROR(Status) ? 0 : StringId;
}

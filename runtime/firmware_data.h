// Lookups in firmware data: configuration table, HOB list, the driver's own image.
#pragma once

#include "runtime/uefi/hob.h"
#include "runtime/uefi/system_table.h"

EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, VOID **Table);
VOID *NextHobOfType(UINT16 Type, const VOID *Hob);
VOID *NextGuidHob(const EFI_GUID *Guid, const VOID *Hob);
VOID *FirstGuidHob(const EFI_GUID *Guid);
EFI_HANDLE ImageDeviceHandle(EFI_HANDLE ImageHandle);
// Reads section SectionInstance of SectionType from the file named ModuleFileGuid;
// on success Buffer is a pool buffer owned by the caller.
EFI_STATUS ReadOwnSection(UINT8 SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *Size);

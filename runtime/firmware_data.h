// Lookups in firmware data: configuration table, HOB list, the driver's own image.
#pragma once

#include "runtime/uefi/hob.h"
#include "runtime/uefi/system_table.h"

[[nodiscard]] EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, VOID **Table);
VOID *NextHobOfType(UINT16 Type, const VOID *Hob);
VOID *NextGuidHob(const EFI_GUID *Guid, const VOID *Hob);
VOID *FirstGuidHob(const EFI_GUID *Guid);
// The data of a GUID-extension HOB, right behind its header and Name.
const VOID *GuidHobData(const VOID *GuidHob);
// Bytes of that data: HobLength less header and Name; 0 for a HOB too short
// to hold any.
UINTN GuidHobDataSize(const VOID *GuidHob);
EFI_HANDLE ImageDeviceHandle(EFI_HANDLE ImageHandle);
// Reads section SectionInstance of SectionType from the file named ModuleFileGuid;
// on success Buffer is a pool buffer owned by the caller. A read that reports
// success without a buffer is EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS ReadOwnSection(UINT8 SectionType, UINTN SectionInstance, VOID **Buffer,
                                        UINTN *Size);

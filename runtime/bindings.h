// Driver-wide bindings of the firmware tables, set once by the constructors.
#pragma once

#include "runtime/uefi/hob.h"
#include "runtime/uefi/system_table.h"

// Null until the constructors run.
extern EFI_HANDLE ImageHandle;
extern EFI_SYSTEM_TABLE *SystemTable;
extern EFI_BOOT_SERVICES *BootServices;
extern EFI_RUNTIME_SERVICES *RuntimeServices;
extern VOID *HobList;

// Also sets BootServices, which the pool, lock and protocol lookup calls go through, so it
// precedes them.
[[nodiscard]] EFI_STATUS BindBootServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Sets RuntimeServices alone; the global SystemTable stays as it was.
[[nodiscard]] EFI_STATUS BindRuntimeServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
[[nodiscard]] EFI_STATUS BindHobList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Tallyman's hooks for the shared entry frame.
#include "pcd/database.h"
#include "pcd/pcd_protocols.h"
#include "runtime/bindings.h"
#include "runtime/driver_module.h"

// Hands the shared entry frame this driver's hook lists, settings and file GUID, and passes entry
// to DatabaseInit, whose status goes back unchanged. Each hook list ends in a null entry.
const MODULE_HOOK ModuleConstructors[] = {BindBootServices, BindRuntimeServices, BindHobList,
                                          nullptr};
const MODULE_HOOK ModuleDestructors[] = {nullptr};
const UINT32 RequiredRevision = 0;
const UINT8 UnloadEnabled = 0;
const EFI_GUID ModuleFileGuid = PCD_DRIVER_FILE_GUID;

EFI_STATUS ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return DatabaseInit(ImageHandle, SystemTable);
}

EFI_STATUS ModuleUnload(EFI_HANDLE) { return EFI_SUCCESS; }

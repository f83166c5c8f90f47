// Tallyman's hooks for the shared entry frame.
#include "pcd/database.h"
#include "pcd/pcd_protocols.h"
#include "runtime/bindings.h"
#include "runtime/driver_module.h"

const MODULE_HOOK ModuleConstructors[] = {nullptr};
const MODULE_HOOK ModuleDestructors[] = {nullptr};
const UINT32 RequiredRevision = 0;
const UINT8 UnloadEnabled = 0;
const EFI_GUID ModuleFileGuid = PCD_DRIVER_FILE_GUID;

// The bindings are made here rather than listed as constructors: with no
// unload to install, nothing of the frame runs between the two, and an empty
// list leaves the image no hook table and no loop to walk it. Binding
// statuses are not examined: a missing HOB list must not keep the driver
// from starting.
EFI_STATUS ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) BindBootServices(ImageHandle, SystemTable);
  (VOID) BindRuntimeServices(ImageHandle, SystemTable);
  (VOID) BindHobList(ImageHandle, SystemTable);
  return DatabaseInit(ImageHandle, SystemTable);
}

EFI_STATUS ModuleUnload(EFI_HANDLE) { return EFI_SUCCESS; }

// Tallyman's hooks for the shared entry frame.
#include "pcd/database.h"
#include "pcd/pcd_protocols.h"
#include "runtime/bindings.h"
#include "runtime/driver_module.h"

namespace {

// The three bindings in one constructor: the frame makes one call, and the
// bindings are built as one function, not three reached through the list.
// The frame examines no constructor's status.
EFI_STATUS BindAll(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) BindBootServices(ImageHandle, SystemTable);
  (VOID) BindRuntimeServices(ImageHandle, SystemTable);
  return BindHobList(ImageHandle, SystemTable);
}

}  // namespace

const MODULE_HOOK ModuleConstructors[] = {BindAll, nullptr};
const MODULE_HOOK ModuleDestructors[] = {nullptr};
const UINT32 RequiredRevision = 0;
const UINT8 UnloadEnabled = 0;
const EFI_GUID ModuleFileGuid = PCD_DRIVER_FILE_GUID;

EFI_STATUS ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return DatabaseInit(ImageHandle, SystemTable);
}

EFI_STATUS ModuleUnload(EFI_HANDLE) { return EFI_SUCCESS; }

// Gazetteer's module definition for the shared entry frame.
#include "runtime/bindings.h"
#include "runtime/driver_module.h"
#include "smbios/hii_strings.h"
#include "smbios/republish.h"

// The HII protocols are located before the HOB list is bound.
const MODULE_HOOK ModuleConstructors[] = {BindBootServices, BindRuntimeServices, BindHiiProtocols,
                                          BindHobList, nullptr};
const MODULE_HOOK ModuleDestructors[] = {nullptr};
const UINT32 RequiredRevision = 0;
const UINT8 UnloadEnabled = 0;

EFI_STATUS ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return RepublishSmbios(ImageHandle, SystemTable);
}

EFI_STATUS ModuleUnload(EFI_HANDLE) { return EFI_SUCCESS; }

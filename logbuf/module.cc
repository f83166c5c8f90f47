// Jotter's module definition for the shared entry frame.
#include "logbuf/log_buffer.h"
#include "runtime/bindings.h"
#include "runtime/driver_module.h"

// Supplies the shared entry frame with hook lists, each ended by a null entry, and an entry point
// that only forwards to PublishLogBuffer.
const MODULE_HOOK ModuleConstructors[] = {BindBootServices, BindRuntimeServices, nullptr};
const MODULE_HOOK ModuleDestructors[] = {nullptr};
const UINT32 RequiredRevision = 0;
const UINT8 UnloadEnabled = 0;

EFI_STATUS ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return PublishLogBuffer(ImageHandle, SystemTable);
}

// Uninstalls and frees nothing: the installed protocol and its pool buffer are left as they are.
EFI_STATUS ModuleUnload(EFI_HANDLE) { return EFI_SUCCESS; }

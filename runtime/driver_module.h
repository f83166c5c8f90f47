// What each deliverable hands to the shared entry frame: its constructor and
// destructor lists, its own entry and unload operations and the frame's two
// build-time settings. Exactly one module definition is linked per image.
#pragma once

#include "runtime/uefi/system_table.h"

typedef EFI_STATUS (*MODULE_HOOK)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Null-terminated lists, run in order.
extern const MODULE_HOOK ModuleConstructors[];
extern const MODULE_HOOK ModuleDestructors[];

// Lowest Hdr.Revision accepted; 0 accepts any system table.
extern const UINT32 RequiredRevision;
// Non-zero makes the image unloadable by installing DriverUnload.
extern const UINT8 UnloadEnabled;

EFI_STATUS ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS ModuleUnload(EFI_HANDLE ImageHandle);

// Name of the deliverable's own firmware file; only modules that read their
// own sections (ReadOwnSection) define it.
extern const EFI_GUID ModuleFileGuid;

// What each deliverable hands to the shared entry frame: its constructor and
// destructor lists, its own entry and unload operations and the frame's two
// build-time settings. Exactly one module definition is linked per image.
//
// Every definition lives in the module's own source file (module.cc), never
// in the runtime, so the frame reads RequiredRevision and UnloadEnabled as
// link-time constants of whichever module it is linked with. That is also how
// the frame is tested: the host frame tests link the same frame source with a
// test module file built several times with different values (see
// tests/runtime/frame_module.cc), so a revision check and an unload path are
// proven without any test hook in the frame itself.
#pragma once

#include "runtime/uefi/system_table.h"

typedef EFI_STATUS (*MODULE_HOOK)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Null-terminated lists, run in order; their statuses are not examined.
extern const MODULE_HOOK ModuleConstructors[];
extern const MODULE_HOOK ModuleDestructors[];

// Lowest Hdr.Revision accepted; 0 accepts any system table.
extern const UINT32 RequiredRevision;
// Non-zero makes the image unloadable by installing DriverUnload.
extern const UINT8 UnloadEnabled;

[[nodiscard]] EFI_STATUS ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
[[nodiscard]] EFI_STATUS ModuleUnload(EFI_HANDLE ImageHandle);

// Name of the deliverable's own firmware file; only modules that read their
// own sections (ReadOwnSection) define it. Images of other modules get an
// all-zero name from the runtime; host programs that never call
// ReadOwnSection need no definition at all.
extern const EFI_GUID ModuleFileGuid;

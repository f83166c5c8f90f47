// The frame probe: a test-only driver image that reports what it observed on
// its way through the loader and the entry frame. Shared by the image and the
// host tests that load it.
//
// ModuleEntry fills a FRAME_PROBE_RECORD from pool and installs it under
// FRAME_PROBE_PROTOCOL_GUID on a new handle. A GUID HOB named
// FRAME_PROBE_HOB_GUID steers it: its Cookie is copied into the record, and a
// non-zero FailCode makes ModuleEntry return EfiErrorCode(FailCode) without
// installing anything (the destructor then frees the record). The image is
// unloadable; unloading uninstalls the record and the destructor frees it.
#pragma once

#include "runtime/uefi/base_types.h"

// C1B85BF2-1CCC-42AC-9B9B-44BC1350DEF8
constexpr EFI_GUID FRAME_PROBE_PROTOCOL_GUID = {0xC1B85BF2,
                                                0x1CCC,
                                                0x42AC,
                                                {0x9B, 0x9B, 0x44, 0xBC, 0x13, 0x50, 0xDE, 0xF8}};

// D1497923-9862-47AB-A3A7-5C717102816F
constexpr EFI_GUID FRAME_PROBE_HOB_GUID = {0xD1497923,
                                           0x9862,
                                           0x47AB,
                                           {0xA3, 0xA7, 0x5C, 0x71, 0x71, 0x02, 0x81, 0x6F}};

constexpr UINT32 FRAME_PROBE_SIGNATURE = 0x42525046;  // "FPRB"
// The probe refuses system tables older than UEFI 2.0.
constexpr UINT32 FRAME_PROBE_REQUIRED_REVISION = 2u << 16;
constexpr UINTN FRAME_PROBE_POINTERS = 3;

struct FRAME_PROBE_HOB_DATA {
  UINT64 Cookie;
  UINT32 FailCode;
  UINT32 Reserved;
};
EFI_LAYOUT(FRAME_PROBE_HOB_DATA, 16, 16);

struct FRAME_PROBE_RECORD {
  UINT32 Signature;
  UINT32 PointerBits;  // pointer width the image was built for
  // The bindings as ModuleEntry found them.
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  VOID *HobList;
  EFI_HANDLE DeviceHandle;  // ImageDeviceHandle(ImageHandle)
  EFI_HANDLE ProbeHandle;   // the new handle carrying this record
  // Read from a static pointer table (fixed up by base relocations) and the
  // same objects' addresses as the code computes them.
  VOID *PointerTable[FRAME_PROBE_POINTERS];
  VOID *PointerTargets[FRAME_PROBE_POINTERS];
  UINT64 HobCookie;  // 0 when the probe HOB is absent
  UINT32 HobFound;
  // A TplLock round trip: its state while held and after release, the level
  // it saved, and the level RaiseTPL reported while it was held.
  UINT32 LockStateHeld;
  EFI_TPL LockSavedTpl;
  EFI_TPL TplWhileHeld;
  UINT32 LockStateReleased;
};
EFI_LAYOUT(FRAME_PROBE_RECORD, 152, 96);
EFI_OFFSET(FRAME_PROBE_RECORD, ImageHandle, 8, 8);
EFI_OFFSET(FRAME_PROBE_RECORD, PointerTable, 64, 36);
EFI_OFFSET(FRAME_PROBE_RECORD, HobCookie, 112, 64);
EFI_OFFSET(FRAME_PROBE_RECORD, LockSavedTpl, 128, 80);
EFI_OFFSET(FRAME_PROBE_RECORD, LockStateReleased, 144, 88);

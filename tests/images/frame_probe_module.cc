// Module of the frame probe image (see frame_probe.h).
#include "runtime/bindings.h"
#include "runtime/driver_module.h"
#include "runtime/firmware_data.h"
#include "runtime/pool.h"
#include "runtime/tpl_lock.h"
#include "runtime/unaligned.h"
#include "tests/images/frame_probe.h"

namespace {

EFI_STATUS ReleaseRecord(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

FRAME_PROBE_RECORD *Record;
TplLock ProbeLock = TplLockInit(TPL_NOTIFY);

}  // namespace

const MODULE_HOOK ModuleConstructors[] = {BindBootServices, BindRuntimeServices, BindHobList,
                                          nullptr};
const MODULE_HOOK ModuleDestructors[] = {ReleaseRecord, nullptr};
const UINT32 RequiredRevision = FRAME_PROBE_REQUIRED_REVISION;
const UINT8 UnloadEnabled = 1;
// D5610504-131E-42E7-8C68-D33A38EE9B03
const EFI_GUID ModuleFileGuid = {0xD5610504,
                                 0x131E,
                                 0x42E7,
                                 {0x8C, 0x68, 0xD3, 0x3A, 0x38, 0xEE, 0x9B, 0x03}};

// Pointers that exist only in data: the loader must fix each one up. External
// linkage keeps the compiler from folding the loads into code addresses.
UINT32 ProbeTargetWord = 0xA5A5A5A5;
const CHAR8 ProbeTargetText[] = "frame probe";
VOID *ProbePointerTable[FRAME_PROBE_POINTERS] = {&ProbeTargetWord, (VOID *)ProbeTargetText,
                                                 (VOID *)&ModuleEntry};

namespace {

// Only the record that was never handed out is freed: on a failed entry and
// after an unload.
EFI_STATUS ReleaseRecord(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  if (Record != nullptr) {
    PoolFree(Record);
    Record = nullptr;
  }
  return EFI_SUCCESS;
}

VOID RecordPointers(FRAME_PROBE_RECORD *Rec) {
  VOID *const Targets[FRAME_PROBE_POINTERS] = {&ProbeTargetWord, (VOID *)ProbeTargetText,
                                               (VOID *)&ModuleEntry};
  for (UINTN Index = 0; Index < FRAME_PROBE_POINTERS; Index++) {
    Rec->PointerTable[Index] = ProbePointerTable[Index];
    Rec->PointerTargets[Index] = Targets[Index];
  }
}

VOID RecordLockRoundTrip(FRAME_PROBE_RECORD *Rec) {
  LockAcquire(&ProbeLock);
  Rec->LockStateHeld = ProbeLock.State;
  Rec->LockSavedTpl = ProbeLock.SavedTpl;
  // Raising to the level already in force reports that level.
  Rec->TplWhileHeld = BootServices->RaiseTPL(ProbeLock.LockTpl);
  BootServices->RestoreTPL(Rec->TplWhileHeld);
  LockRelease(&ProbeLock);
  Rec->LockStateReleased = ProbeLock.State;
}

}  // namespace

EFI_STATUS ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  Record = (FRAME_PROBE_RECORD *)PoolAllocateZeroed(sizeof(FRAME_PROBE_RECORD));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Signature = FRAME_PROBE_SIGNATURE;
  Record->PointerBits = sizeof(VOID *) * 8;
  Record->ImageHandle = ::ImageHandle;
  Record->SystemTable = ::SystemTable;
  Record->BootServices = BootServices;
  Record->RuntimeServices = RuntimeServices;
  Record->HobList = HobList;
  Record->DeviceHandle = ImageDeviceHandle(ImageHandle);
  RecordPointers(Record);
  RecordLockRoundTrip(Record);

  UINT32 FailCode = 0;
  const UINT8 *Hob = (const UINT8 *)FirstGuidHob(&FRAME_PROBE_HOB_GUID);
  if (Hob != nullptr) {
    const UINT8 *Data = Hob + sizeof(EFI_HOB_GUID_TYPE);
    Record->HobFound = 1;
    Record->HobCookie = LoadU64(Data + __builtin_offsetof(FRAME_PROBE_HOB_DATA, Cookie));
    FailCode = LoadU32(Data + __builtin_offsetof(FRAME_PROBE_HOB_DATA, FailCode));
  }
  if (FailCode != 0) {
    return EfiErrorCode(FailCode);
  }
  EFI_STATUS Status =
      BootServices->InstallMultipleProtocolInterfaces(&Record->ProbeHandle,
                                                      &FRAME_PROBE_PROTOCOL_GUID, Record, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EFI_SUCCESS;
}

// The record leaves the handle database here; the destructor frees it.
EFI_STATUS ModuleUnload(EFI_HANDLE) {
  if (Record == nullptr) {
    return EFI_SUCCESS;
  }
  return BootServices->UninstallProtocolInterface(Record->ProbeHandle, &FRAME_PROBE_PROTOCOL_GUID,
                                                  Record);
}

// The test platform driver: supplies, from the standards, the PI pieces a
// UEFI firmware without a PI core lacks, so the real driver images can run
// under it. Started before the drivers; it stays resident.
//
// It publishes a HOB list (the PEI database image, the firmware's own SMBIOS
// entry point), a recording EFI_SMBIOS_PROTOCOL, a recording wrapper of the
// HII database's NewPackageList, and, when the runner supplied Tallyman,
// loads and starts it with a firmware volume serving its DXE database image.
// In Secure Boot runs it then tries the images the firmware must refuse.
#include "runtime/bindings.h"
#include "runtime/driver_module.h"
#include "runtime/firmware_data.h"
#include "runtime/pool.h"
#include "runtime/uefi/smbios.h"
#include "tests/firmware/test_platform.h"
#include "tests/firmware/test_platform_blobs.h"
#include "tests/firmware/test_platform_hii.h"
#include "tests/firmware/test_platform_hob_list.h"
#include "tests/firmware/test_platform_refusals.h"
#include "tests/firmware/test_platform_smbios.h"
#include "tests/firmware/test_platform_tallyman.h"

const MODULE_HOOK ModuleConstructors[] = {BindBootServices, BindRuntimeServices, nullptr};
const MODULE_HOOK ModuleDestructors[] = {nullptr};
const UINT32 RequiredRevision = 0;
const UINT8 UnloadEnabled = 0;

namespace {

FIRMWARE_TEST_RECORD_PROTOCOL Record;

// The firmware's own legacy SMBIOS entry point, from its configuration table.
const VOID *FirmwareSmbiosEntryPoint() {
  VOID *EntryPoint = nullptr;
  if (EFI_ERROR(FindConfigurationTable(&SMBIOS_TABLE_GUID, &EntryPoint))) {
    return nullptr;
  }
  return EntryPoint;
}

// A pool copy, so nothing depends on the runner's blobs staying in place.
const UINT8 *CopyBlob(Blob Found) {
  return Found.Bytes == nullptr ? nullptr
                                : (const UINT8 *)PoolAllocateCopy(Found.Size, Found.Bytes);
}

}  // namespace

EFI_STATUS ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Blob Pei = FindBlob(BLOB_PEI_IMAGE);
  Blob Dxe = FindBlob(BLOB_DXE_IMAGE);
  Blob Tallyman = FindBlob(BLOB_TALLYMAN);
  const UINT8 *DxeCopy = CopyBlob(Dxe);
  const VOID *EntryPoint = FirmwareSmbiosEntryPoint();

  EFI_STATUS Status = PublishHobList(Pei.Bytes, Pei.Size, EntryPoint);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallRecordingSmbios(EntryPoint);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WrapHiiDatabase(&Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE RecordHandle = nullptr;
  Status =
      BootServices->InstallProtocolInterface(&RecordHandle, &FIRMWARE_TEST_RECORD_PROTOCOL_GUID,
                                             EFI_NATIVE_INTERFACE, &Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Tallyman.Bytes != nullptr && DxeCopy != nullptr) {
    StartTallyman(Tallyman.Bytes, Tallyman.Size, DxeCopy, Dxe.Size, &Record);
  }
  TryRefusedImages(&Record);
  return EFI_SUCCESS;
}

EFI_STATUS ModuleUnload(EFI_HANDLE) { return EFI_SUCCESS; }

// ReadOwnSection lives apart from the other lookups because it names the
// module's ModuleFileGuid: host programs that never read their own file then
// need not define one. Images get a default from module_file_default.cc.
#include "runtime/bindings.h"
#include "runtime/driver_module.h"
#include "runtime/firmware_data.h"
#include "runtime/protocol_lookup.h"
#include "runtime/uefi/ffs.h"
#include "runtime/uefi/firmware_volume2.h"

namespace {

[[nodiscard]] EFI_STATUS ReadSectionOnce(EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume, UINT8 SectionType,
                                         UINTN SectionInstance, VOID **Buffer, UINTN *Size) {
  // A null buffer asks the firmware to allocate one from pool.
  *Buffer = nullptr;
  *Size = 0;
  UINT32 AuthenticationStatus = 0;
  EFI_STATUS Status = Volume->ReadSection(Volume, &ModuleFileGuid, SectionType, SectionInstance,
                                          Buffer, Size, &AuthenticationStatus);
  // Success without a section is no section.
  if (!EFI_ERROR(Status) && *Buffer == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Status;
}

}  // namespace

EFI_STATUS ReadOwnSection(UINT8 SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *Size) {
  EFI_HANDLE Device = ImageDeviceHandle(ImageHandle);
  if (Device == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume;  // HandleInterface writes it on every path
  if (EFI_ERROR(HandleInterface(Device, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, (VOID **)&Volume))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ReadSectionOnce(Volume, SectionType, SectionInstance, Buffer, Size);
  // An executable image may be stored either way; only that type falls back.
  if (EFI_ERROR(Status) && SectionType == EFI_SECTION_TE) {
    Status = ReadSectionOnce(Volume, EFI_SECTION_PE32, SectionInstance, Buffer, Size);
  }
  return Status;
}

/*
 * Answers section reads from one block of bytes held by pointer, through a protocol structure
 * whose other functions refuse. InstallDatabaseVolume stores the pointer and size, fills the
 * structure and installs it on the given handle; ReadSection then copies from the block on each
 * request. The state is a single static set, so a second install would replace the bytes served by
 * the first.
 */
#include "tests/firmware/test_platform_volume.h"

#include "pcd/pcd_protocols.h"
#include "runtime/bindings.h"
#include "runtime/guid.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/uefi/ffs.h"

namespace {

EFI_FIRMWARE_VOLUME2_PROTOCOL Volume;
// Borrowed from the caller of InstallDatabaseVolume: the bytes must stay in place for as long as
// the protocol can be called.
const UINT8 *Section;
UINTN SectionSize;

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, VOID **,
                           UINTN *, EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                              UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  if (Name == nullptr || Buffer == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // File name, section type and instance must all match; only instance 0 exists.
  if (!GuidEqual(Name, &PCD_DRIVER_FILE_GUID) || SectionType != EFI_SECTION_RAW ||
      SectionInstance != 0) {
    return EFI_NOT_FOUND;
  }
  if (AuthenticationStatus != nullptr) {
    *AuthenticationStatus = 0;
  }
  // A null *Buffer asks for one to be allocated. The incoming *BufferSize is then ignored, and the
  // pool copy belongs to the caller.
  if (*Buffer == nullptr) {
    *Buffer = PoolAllocateCopy(SectionSize, Section);
    if (*Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    *BufferSize = SectionSize;
    return EFI_SUCCESS;
  }
  // A buffer supplied by the caller gets as much as fits. With a 100-byte section and a 40-byte
  // buffer, 40 bytes are copied, *BufferSize becomes 40 and the status is a warning, which
  // EFI_ERROR does not count as an error.
  UINTN Copied = *BufferSize < SectionSize ? *BufferSize : SectionSize;
  MemCopy(*Buffer, Section, Copied);
  EFI_STATUS Status = Copied < SectionSize ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
  *BufferSize = Copied;
  return Status;
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                            VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, VOID *, EFI_FV_FILETYPE *,
                              EFI_GUID *, EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *,
                          VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN,
                          const VOID *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS InstallDatabaseVolume(EFI_HANDLE Device, const UINT8 *DxeImage, UINTN Size) {
  // Set before the install, since ReadSection can be called as soon as the protocol is visible.
  Section = DxeImage;
  SectionSize = Size;
  Volume.GetVolumeAttributes = GetVolumeAttributes;
  Volume.SetVolumeAttributes = SetVolumeAttributes;
  Volume.ReadFile = ReadFile;
  Volume.ReadSection = ReadSection;
  Volume.WriteFile = WriteFile;
  Volume.GetNextFile = GetNextFile;
  Volume.KeySize = 0;
  Volume.ParentHandle = nullptr;
  Volume.GetInfo = GetInfo;
  Volume.SetInfo = SetInfo;
  // A handle that is not null receives the protocol beside those it already has; no new handle is
  // made.
  return BootServices->InstallProtocolInterface(&Device, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                                EFI_NATIVE_INTERFACE, &Volume);
}

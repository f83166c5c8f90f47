#include "tests/firmware/test_platform_tallyman.h"

#include "runtime/bindings.h"
#include "runtime/memory.h"
#include "runtime/protocol_lookup.h"
#include "runtime/uefi/loaded_image.h"
#include "tests/firmware/test_platform_uefi.h"
#include "tests/firmware/test_platform_volume.h"

namespace {

// 2E5B7A90-6C1F-4D38-A4E2-91F0B3C6D857: the device the volume sits on.
constexpr EFI_GUID VOLUME_DEVICE_GUID = {0x2E5B7A90,
                                         0x6C1F,
                                         0x4D38,
                                         {0xA4, 0xE2, 0x91, 0xF0, 0xB3, 0xC6, 0xD8, 0x57}};

VENDOR_DEVICE_PATH DevicePath;

// A handle with a device path of its own, so that an image loaded from that
// path has a device handle for the volume.
EFI_HANDLE NewVolumeDevice() {
  InitVendorDevicePath(&DevicePath, VOLUME_DEVICE_GUID);
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(BootServices->InstallProtocolInterface(&Device, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                       EFI_NATIVE_INTERFACE, &DevicePath))) {
    return nullptr;
  }
  return Device;
}

}  // namespace

void StartTallyman(const UINT8 *Image, UINTN ImageSize, const UINT8 *DxeImage, UINTN DxeImageSize,
                   FIRMWARE_TEST_RECORD_PROTOCOL *Record) {
  Record->TallymanStarted = 1;
  // Both statuses start as EFI_NOT_STARTED, so a step that was not reached can be told from one
  // that ran and failed.
  Record->TallymanLoadStatus = EFI_NOT_STARTED;
  Record->TallymanStartStatus = EFI_NOT_STARTED;
  EFI_HANDLE Device = NewVolumeDevice();
  EFI_HANDLE Loaded = nullptr;
  // The image comes from the buffer; the path serves to name its device.
  Record->TallymanLoadStatus = LoadImageService(
      BootServices)(FALSE, ImageHandle, &DevicePath.Vendor, (VOID *)Image, ImageSize, &Loaded);
  if (EFI_ERROR(Record->TallymanLoadStatus)) {
    return;
  }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  if (EFI_ERROR(HandleInterface(Loaded, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&LoadedImage)) ||
      LoadedImage->DeviceHandle == nullptr) {
    // Without a device handle there is nowhere to put the volume, so the image stays loaded but is
    // not started.
    Record->TallymanStartStatus = EFI_NOT_FOUND;
    return;
  }
  // Whatever handle the firmware named is the one Tallyman will search.
  Record->TallymanDeviceIsVolumeDevice = LoadedImage->DeviceHandle == Device ? 1 : 0;
  EFI_STATUS Status = InstallDatabaseVolume(LoadedImage->DeviceHandle, DxeImage, DxeImageSize);
  if (EFI_ERROR(Status)) {
    Record->TallymanStartStatus = Status;
    return;
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  // Control returns here once the image's entry point returns or exits, with the status it gave.
  Record->TallymanStartStatus = StartImageService(BootServices)(Loaded, &ExitDataSize, &ExitData);
}

// What the probe asks of the firmware: image loading from the probe's own
// file system, handle counts per protocol, and the firmware data the
// drivers' results depend on.
#pragma once

#include "runtime/uefi/loaded_image.h"
#include "tests/firmware/probe_uefi.h"

// Binds the firmware tables and the probe's own image handle.
void ProbeBind(EFI_HANDLE ProbeImage, EFI_SYSTEM_TABLE *Table);
EFI_BOOT_SERVICES *ProbeBootServices();
EFI_SYSTEM_TABLE *ProbeSystemTable();

// LoadImage of \drivers\<FileName> from the device the probe was loaded
// from, so the driver's loaded image names that device as its DeviceHandle.
EFI_STATUS LoadDriverFile(const CHAR16 *FileName, EFI_HANDLE *DriverImage);
EFI_STATUS StartDriver(EFI_HANDLE DriverImage);

// The loaded-image protocol of an image handle, or null.
EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE Image);

// Number of handles that carry Protocol (0 when none does).
UINTN HandleCount(const EFI_GUID *Protocol);
// The first handle that carries Protocol, or null.
EFI_HANDLE FirstHandleWith(const EFI_GUID *Protocol);
bool HandleHas(EFI_HANDLE Handle, const EFI_GUID *Protocol);

// The HOB list from the configuration table, or null.
const VOID *FirmwareHobList();
// The first GUID-extension HOB named Name in the HOB list, or null.
const VOID *FirmwareGuidHob(const EFI_GUID *Name);

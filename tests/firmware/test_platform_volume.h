// A firmware-volume protocol for firmware that has none: it holds one file,
// PCD_DRIVER_FILE_GUID, whose only section is the RAW section carrying the
// DXE database image. Everything but ReadSection is unsupported.
#pragma once

#include "runtime/uefi/firmware_volume2.h"

// Installs the protocol on Device; the image bytes are kept, not copied.
EFI_STATUS InstallDatabaseVolume(EFI_HANDLE Device, const UINT8 *DxeImage, UINTN Size);

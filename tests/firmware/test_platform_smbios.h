// A recording EFI_SMBIOS_PROTOCOL for firmware that has none: Add copies the
// record (formatted area and string-set) and assigns a handle, GetNext walks
// the records in the order they were added, Remove drops one. The checker
// reads what a driver added through GetNext, as on any PI platform.
#pragma once

#include "runtime/uefi/smbios.h"

// Installs the protocol on a new handle; the version is that of the
// firmware's own entry point (2.0 when there is none).
EFI_STATUS InstallRecordingSmbios(const VOID *EntryPoint);

// Protocol lookups that hold the firmware to its answer: a call that reports
// success (or a warning) without handing over an interface has not found the
// protocol, so callers test one status and never see a null interface.
#pragma once

#include "runtime/uefi/system_table.h"

// LocateProtocol without a registration. On failure *Interface is null and
// the status is the service's error, or EFI_NOT_FOUND when it gave no interface.
[[nodiscard]] EFI_STATUS LocateInterface(const EFI_GUID *Guid, VOID **Interface);

// HandleProtocol on Handle, with the same rule.
[[nodiscard]] EFI_STATUS HandleInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface);

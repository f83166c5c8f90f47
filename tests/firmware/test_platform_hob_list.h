// The HOB list the firmware lacks: a hand-off table, the PCD database HOB
// (the PEI image with its zero-fill bytes) and the SMBIOS table HOB (the
// address of the firmware's own SMBIOS entry point), published under
// HOB_LIST_GUID in the configuration table.
#pragma once

#include "runtime/uefi/base_types.h"

// PeiImage may be null (no PCD HOB), SmbiosEntryPoint too (no SMBIOS HOB).
EFI_STATUS PublishHobList(const UINT8 *PeiImage, UINTN PeiImageSize, const VOID *SmbiosEntryPoint);

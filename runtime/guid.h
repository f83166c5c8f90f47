// GUID comparison, copy and table search.
#pragma once

#include "runtime/uefi/base_types.h"

BOOLEAN GuidEqual(const EFI_GUID *Guid1, const EFI_GUID *Guid2);
EFI_GUID *GuidCopy(EFI_GUID *Destination, const EFI_GUID *Source);
// First 16-byte entry of Table equal to Guid; Length is rounded down to whole entries.
const EFI_GUID *GuidTableFind(const VOID *Table, UINTN Length, const EFI_GUID *Guid);

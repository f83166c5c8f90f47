// Byte-range primitives.
#pragma once

#include "runtime/uefi/base_types.h"

// The ranges may overlap; the copy direction follows from their addresses.
VOID *MemCopy(VOID *Destination, const VOID *Source, UINTN Length);
VOID *MemFill(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *MemZero(VOID *Buffer, UINTN Length);

// Pool buffers, always EfiBootServicesData; null on failure.
#pragma once

#include "runtime/uefi/base_types.h"

VOID *PoolAllocate(UINTN Size);
VOID *PoolAllocateZeroed(UINTN Size);
VOID *PoolAllocateCopy(UINTN Size, const VOID *Source);
VOID PoolFree(VOID *Buffer);

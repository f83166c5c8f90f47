// Little-endian loads and stores at any alignment.
#pragma once

#include "runtime/uefi/base_types.h"

UINT16 LoadU16(const VOID *Address);
UINT32 LoadU32(const VOID *Address);
UINT64 LoadU64(const VOID *Address);
UINT64 StoreU64(VOID *Address, UINT64 Value);

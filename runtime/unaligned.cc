// Byte-wise on purpose: the compiler merges these into single moves on x86,
// and nothing here depends on alignment or calls memcpy.
#include "runtime/unaligned.h"

UINT16 LoadU16(const VOID *Address) {
  const UINT8 *Bytes = (const UINT8 *)Address;
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

UINT32 LoadU32(const VOID *Address) {
  const UINT8 *Bytes = (const UINT8 *)Address;
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
         ((UINT32)Bytes[3] << 24);
}

// Its two halves look too costly to the size-tuned inliner, yet they merge
// into one or two moves, less than the call the images otherwise made.
__attribute__((always_inline)) UINT64 LoadU64(const VOID *Address) {
  const UINT8 *Bytes = (const UINT8 *)Address;
  return (UINT64)LoadU32(Bytes) | ((UINT64)LoadU32(Bytes + 4) << 32);
}

UINT64 StoreU64(VOID *Address, UINT64 Value) {
  UINT8 *Bytes = (UINT8 *)Address;
  for (UINTN Index = 0; Index < 8; Index++) {
    Bytes[Index] = (UINT8)(Value >> (Index * 8));
  }
  return Value;
}

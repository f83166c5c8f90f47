// Nothing here depends on alignment or calls memcpy: the byte-wise forms
// are merged into single moves on x86, and a copy of a constant 2 bytes is
// always a move.
#include "runtime/unaligned.h"

// A 16-bit load through a 2-byte copy: the byte-wise form is not always
// merged into one move where the value has more than one use (a HOB's
// length). Every target is little-endian, so the copy is the value.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the loads are little-endian");
UINT16 LoadU16(const VOID *Address) {
  UINT16 Value;
  __builtin_memcpy(&Value, Address, sizeof Value);
  return Value;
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

// Written out rather than as a loop, which size-tuned code keeps as a loop
// of 64-bit shifts instead of merging the bytes into two moves.
UINT64 StoreU64(VOID *Address, UINT64 Value) {
  UINT8 *Bytes = (UINT8 *)Address;
  UINT32 Low = (UINT32)Value;
  UINT32 High = (UINT32)(Value >> 32);
  Bytes[0] = (UINT8)Low;
  Bytes[1] = (UINT8)(Low >> 8);
  Bytes[2] = (UINT8)(Low >> 16);
  Bytes[3] = (UINT8)(Low >> 24);
  Bytes[4] = (UINT8)High;
  Bytes[5] = (UINT8)(High >> 8);
  Bytes[6] = (UINT8)(High >> 16);
  Bytes[7] = (UINT8)(High >> 24);
  return Value;
}

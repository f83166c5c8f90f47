// The functions clang may call on its own in freestanding code (structure
// copies and initialisations, and division on 32-bit ARM). Only driver images
// carry this file; host builds use the C library's. no_builtin keeps each
// loop from being turned back into a call to the function it implements.
#include "runtime/divide.h"
#include "runtime/memory.h"

extern "C" {

__attribute__((no_builtin)) void *memcpy(void *Destination, const void *Source, UINTN Length) {
  return MemCopy(Destination, Source, Length);
}

__attribute__((no_builtin)) void *memmove(void *Destination, const void *Source, UINTN Length) {
  return MemCopy(Destination, Source, Length);
}

__attribute__((no_builtin)) void *memset(void *Buffer, int Value, UINTN Length) {
  return MemFill(Buffer, Length, (UINT8)Value);
}

__attribute__((no_builtin)) int memcmp(const void *First, const void *Second, UINTN Length) {
  const UINT8 *Left = (const UINT8 *)First;
  const UINT8 *Right = (const UINT8 *)Second;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return Left[Index] < Right[Index] ? -1 : 1;
    }
  }
  return 0;
}

#if defined(EFI_ARM)
// Windows-on-ARM division helpers, which the ARMv7-A baseline (no divide
// instruction) calls for `/` and `%`. The divisor comes first and both
// results come back together: the quotient in r0 and the remainder in r1, a
// 64-bit result under AAPCS. The caller has already trapped a zero divisor.
// The 64-bit forms (__rt_udiv64, __rt_sdiv64) are left out: no image divides
// 64-bit numbers, and one that did would fail to link rather than misbehave.
UINT64 __rt_udiv(UINT32 Divisor, UINT32 Dividend) {
  UINT32 Remainder = 0;
  const UINT32 Quotient = DivideU32(Dividend, Divisor, &Remainder);
  return Quotient | ((UINT64)Remainder << 32);
}

UINT64 __rt_sdiv(INT32 Divisor, INT32 Dividend) {
  INT32 Remainder = 0;
  const INT32 Quotient = DivideS32(Dividend, Divisor, &Remainder);
  return (UINT32)Quotient | ((UINT64)(UINT32)Remainder << 32);
}
#endif

}  // extern "C"

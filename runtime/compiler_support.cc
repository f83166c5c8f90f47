// The functions clang may call on its own in freestanding code (structure
// copies and initialisations). Only driver images carry this file; host
// builds use the C library's. no_builtin keeps each loop from being turned
// back into a call to the function it implements.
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

}  // extern "C"

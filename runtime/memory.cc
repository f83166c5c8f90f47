#include "runtime/memory.h"

// no_builtin keeps the compiler from turning the loops below into calls to
// memmove/memset, which in an image are built on these very functions.

namespace {

// A machine word read or written at any address; may_alias lets it overlay
// bytes of any type.
typedef UINTN __attribute__((aligned(1), may_alias)) UnalignedWord;

constexpr UINTN WordSize = sizeof(UINTN);

// Each word is loaded completely before it is stored, so copying upwards is
// exact whenever the source lies above the destination, however close.
__attribute__((no_builtin)) VOID CopyUpwards(UINT8 *To, const UINT8 *From, UINTN Length) {
  for (; Length >= WordSize; Length -= WordSize) {
    *(UnalignedWord *)To = *(const UnalignedWord *)From;
    To += WordSize;
    From += WordSize;
  }
  for (; Length != 0; Length--) {
    *To++ = *From++;
  }
}

// The mirror image: from the last byte down, for a source below the destination.
__attribute__((no_builtin)) VOID CopyDownwards(UINT8 *To, const UINT8 *From, UINTN Length) {
  To += Length;
  From += Length;
  for (; Length >= WordSize; Length -= WordSize) {
    To -= WordSize;
    From -= WordSize;
    *(UnalignedWord *)To = *(const UnalignedWord *)From;
  }
  for (; Length != 0; Length--) {
    *--To = *--From;
  }
}

}  // namespace

__attribute__((no_builtin)) VOID *MemCopy(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (Length == 0 || To == From) {
    return Destination;
  }
  if (From > To) {
    CopyUpwards(To, From, Length);
  } else {
    CopyDownwards(To, From, Length);
  }
  return Destination;
}

// A word at a time, then the tail; x86 stores words at any alignment.
__attribute__((no_builtin)) VOID *MemFill(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  UINTN Word = (UINTN)-1 / 0xFF * Value;  // Value in every byte
  for (; Length >= WordSize; Length -= WordSize) {
    *(UnalignedWord *)Bytes = Word;
    Bytes += WordSize;
  }
  for (; Length != 0; Length--) {
    *Bytes++ = Value;
  }
  return Buffer;
}

VOID *MemZero(VOID *Buffer, UINTN Length) { return MemFill(Buffer, Length, 0); }

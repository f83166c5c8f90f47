#include "runtime/memory.h"

// no_builtin keeps the compiler from turning the loops below into calls to
// memmove/memset, which in an image are built on these very functions.

namespace {

// A machine word read or written at any address; may_alias lets it overlay
// bytes of any type.
typedef UINTN __attribute__((aligned(1), may_alias)) UnalignedWord;

constexpr UINTN WordSize = sizeof(UINTN);

#if defined(__i386__) || defined(__x86_64__)
// x86 moves and stores whole words with one string instruction, a fraction
// of a loop's instructions per byte. The firmware's calling convention
// guarantees a clear direction flag: the strings run upwards.
#if defined(__x86_64__)
#define STRING_WORDS "q"
#else
#define STRING_WORDS "l"
#endif
inline VOID MoveWordsUp(UINT8 **To, const UINT8 **From, UINTN Words) {
  __asm__ volatile("rep movs" STRING_WORDS : "+D"(*To), "+S"(*From), "+c"(Words) : : "memory");
}
inline VOID StoreWords(UINT8 **To, UINTN Word, UINTN Words) {
  __asm__ volatile("rep stos" STRING_WORDS : "+D"(*To), "+c"(Words) : "a"(Word) : "memory");
}
#else
// Elsewhere a plain loop of whole words.
__attribute__((no_builtin)) VOID MoveWordsUp(UINT8 **To, const UINT8 **From, UINTN Words) {
  for (; Words != 0; Words--) {
    *(UnalignedWord *)*To = *(const UnalignedWord *)*From;
    *To += WordSize;
    *From += WordSize;
  }
}
__attribute__((no_builtin)) VOID StoreWords(UINT8 **To, UINTN Word, UINTN Words) {
  for (; Words != 0; Words--) {
    *(UnalignedWord *)*To = Word;
    *To += WordSize;
  }
}
#endif

// Each word is loaded completely before it is stored, so copying upwards is
// exact whenever the source lies above the destination, however close.
__attribute__((no_builtin)) VOID CopyUpwards(UINT8 *To, const UINT8 *From, UINTN Length) {
  MoveWordsUp(&To, &From, Length / WordSize);
  for (Length %= WordSize; Length != 0; Length--) {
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
  // Only a destination inside the source's range must be copied from the
  // end down; every other copy runs upwards, the fast direction.
  if ((UINTN)To - (UINTN)From >= Length) {
    CopyUpwards(To, From, Length);
  } else {
    CopyDownwards(To, From, Length);
  }
  return Destination;
}

// A word at a time, then the tail; words are stored at any alignment.
__attribute__((no_builtin)) VOID *MemFill(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  UINTN Word = (UINTN)-1 / 0xFF * Value;  // Value in every byte
  StoreWords(&Bytes, Word, Length / WordSize);
  for (Length %= WordSize; Length != 0; Length--) {
    *Bytes++ = Value;
  }
  return Buffer;
}

VOID *MemZero(VOID *Buffer, UINTN Length) { return MemFill(Buffer, Length, 0); }

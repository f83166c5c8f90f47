/*
 * Measures, copies and widens strings by walking to the NUL, with no bound on what is written, so
 * the caller provides room for the result and its terminator.
 */
#include "runtime/strings.h"

UINTN AsciiLength(const CHAR8 *String) {
  UINTN Length = 0;
  while (String[Length] != '\0') {
    Length++;
  }
  return Length;
}

UINTN AsciiSize(const CHAR8 *String) { return AsciiLength(String) + 1; }

CHAR8 *AsciiCopy(CHAR8 *Destination, const CHAR8 *Source) {
  UINTN Index = 0;
  for (; Source[Index] != '\0'; Index++) {
    Destination[Index] = Source[Index];
  }
  Destination[Index] = '\0';
  return Destination;
}

CHAR8 *AsciiAppend(CHAR8 *Destination, const CHAR8 *Source) {
  // Overwrites the old terminator: appending "cd" to "ab" starts at index 2 and needs 5 bytes.
  AsciiCopy(Destination + AsciiLength(Destination), Source);
  return Destination;
}

// Bytes above 0x7F are zero-extended, i.e. read as Latin-1 code points.
CHAR16 *AsciiToUcs2(const CHAR8 *Source, CHAR16 *Destination) {
  UINTN Index = 0;
  for (; Source[Index] != '\0'; Index++) {
    // Without the UINT8 cast a signed CHAR8 of 0xE9 would widen to 0xFFE9.
    Destination[Index] = (CHAR16)(UINT8)Source[Index];
  }
  Destination[Index] = 0;
  return Destination;
}

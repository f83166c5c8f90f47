// NUL-terminated ASCII and UCS-2 primitives.
#pragma once

#include "runtime/uefi/base_types.h"

UINTN AsciiLength(const CHAR8 *String);
// Counts the terminator: "abc" gives 4, an empty string 1.
UINTN AsciiSize(const CHAR8 *String);
CHAR8 *AsciiCopy(CHAR8 *Destination, const CHAR8 *Source);
CHAR8 *AsciiAppend(CHAR8 *Destination, const CHAR8 *Source);
// Destination needs twice AsciiSize(Source) bytes.
CHAR16 *AsciiToUcs2(const CHAR8 *Source, CHAR16 *Destination);

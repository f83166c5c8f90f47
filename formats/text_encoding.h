// Text conversions between the UCS-2 of firmware strings and the UTF-8 of
// host files and terminals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/error.h"
#include "runtime/uefi/base_types.h"

namespace formats {

// UTF-8 to UCS-2; throws Error for malformed UTF-8 and for characters beyond
// the basic multilingual plane, which UCS-2 cannot hold.
std::u16string Utf8ToUcs2(const std::string &text);

// UCS-2 (or UTF-16) to UTF-8. A surrogate pair becomes its character; a lone
// surrogate becomes U+FFFD, so the result is always valid UTF-8.
std::string Ucs2ToUtf8(const std::u16string &text);
// The same for a NUL-terminated firmware string.
std::string Ucs2TextToUtf8(const CHAR16 *text);

// UCS-2 units as the little-endian bytes firmware stores them (no NUL is
// added: give one in `text` where the string needs it).
std::vector<uint8_t> Ucs2Bytes(const std::u16string &text);

}  // namespace formats

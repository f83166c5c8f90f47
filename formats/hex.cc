/*
 * Renders a number as hexadecimal text; one wider than `digits` is not cut.
 */
#include "formats/hex.h"

#include <cstdio>

namespace formats {

std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace formats

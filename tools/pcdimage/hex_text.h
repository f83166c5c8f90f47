// Numbers in pcdimage's dumps: 0x, upper-case digits, optionally zero-padded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pcdimage {

inline std::string Hex(uint64_t value, int digits = 0) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace pcdimage

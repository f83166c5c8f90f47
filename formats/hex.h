// Numbers in the messages of the format readers and in pcdimage's dumps:
// 0x and upper-case digits.
#pragma once

#include <cstdint>
#include <string>

namespace formats {

// "0x" and upper-case digits, zero-padded to `digits` when given.
std::string Hex(uint64_t value, int digits = 0);

}  // namespace formats

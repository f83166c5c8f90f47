// Numbers in the messages of the format readers: 0x and upper-case digits.
#pragma once

#include <cstdint>
#include <string>

namespace formats {

std::string Hex(uint64_t value);

}  // namespace formats

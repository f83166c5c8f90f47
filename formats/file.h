// Whole files in and out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/error.h"

namespace formats {

// The file's bytes; throws Error ("cannot open PATH: reason") when it cannot
// be read.
std::vector<uint8_t> ReadFile(const std::string &path);

}  // namespace formats

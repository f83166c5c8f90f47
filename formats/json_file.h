// JSON documents read from files (image descriptions, variable stores).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "formats/error.h"

namespace formats {

// The document in the file at `path`. Throws Error "PATH: cannot open WHAT"
// when the file cannot be read, and "PATH: not valid JSON: ..." for every
// failure the parser reports, numbers out of range included.
nlohmann::json ReadJsonFile(const std::string &path, const std::string &what);

// The JSON library's message without its "[json.exception.type.N] " prefix,
// which means nothing to the user.
std::string JsonMessage(const std::string &message);

}  // namespace formats

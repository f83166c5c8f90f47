#include "formats/json_file.h"

#include <cstdint>
#include <vector>

#include "formats/file.h"

namespace formats {

nlohmann::json ReadJsonFile(const std::string &path, const std::string &what) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadFile(path);
  } catch (const Error &) {
    throw Error(path + ": cannot open " + what);
  }
  try {
    return nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception &e) {
    throw Error(path + ": not valid JSON: " + JsonMessage(e.what()));
  }
}

std::string JsonMessage(const std::string &message) {
  if (message.rfind("[json.exception.", 0) != 0) return message;
  size_t end = message.find("] ");
  return end == std::string::npos ? message : message.substr(end + 2);
}

}  // namespace formats

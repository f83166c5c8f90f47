/*
 * Reads a whole file and parses it as JSON, turning a failure of either step into an Error that
 * starts with the path.
 */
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
    // ReadFile's own message is replaced, so its reason is lost.
    throw Error(path + ": cannot open " + what);
  }
  try {
    return nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception &e) {
    throw Error(path + ": not valid JSON: " + e.what());
  }
}

}  // namespace formats

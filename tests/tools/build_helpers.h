// Shared helpers of the pcdimage tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "formats/error.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage_test {

inline pcdimage::ImagePair MustBuild(const nlohmann::json &desc) {
  try {
    return pcdimage::BuildImages(desc);
  } catch (const formats::Error &e) {
    ADD_FAILURE() << e.what();
    return {};
  }
}

// The builder's message for a description it refuses.
inline std::string BuildError(const nlohmann::json &desc) {
  try {
    pcdimage::BuildImages(desc);
    ADD_FAILURE() << "built: " << desc.dump();
    return "";
  } catch (const formats::Error &e) {
    return e.what();
  }
}

// A description with one space and the given tokens; each token gets the
// space and, unless it says otherwise, the DXE phase.
inline nlohmann::json OneSpace(nlohmann::json tokens,
                               nlohmann::json images = nlohmann::json::object()) {
  for (auto &token : tokens) {
    if (!token.contains("space")) token["space"] = "gSp";
    if (!token.contains("phase")) token["phase"] = "DXE";
  }
  nlohmann::json desc = {{"spaces",
                          {{{"name", "gSp"}, {"guid", "11111111-2222-3333-4444-555555555555"}}}},
                         {"tokens", tokens}};
  if (!images.empty()) desc["images"] = images;
  return desc;
}

// Whether `document` matches docs/schemas/<schema>.schema.json, checked by
// Debian's python3-jsonschema; the violations, with their paths, when not.
inline ::testing::AssertionResult MatchesSchema(const nlohmann::json &document,
                                                const std::string &schema) {
  char path[] = "/tmp/pcdimage_schema_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return ::testing::AssertionFailure() << "no temporary file";
  close(fd);
  std::ofstream(path) << document.dump();
  std::string command = std::string("python3 ") + JSON_VALIDATOR + " " + JSON_SCHEMA_DIR + "/" +
                        schema + ".schema.json " + path + " 2>&1";
  std::string output;
  FILE *pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t got;
  while (pipe != nullptr && (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, got);
  int status = pipe != nullptr ? pclose(pipe) : -1;
  std::remove(path);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << schema << ": " << output;
}

}  // namespace pcdimage_test

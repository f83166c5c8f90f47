// Shared helpers of the pcdimage tests.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace pcdimage_test

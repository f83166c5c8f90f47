// Compares two databases token by token, by name: what a change to a
// description or an image does to what the driver would serve.
#include <set>
#include <sstream>

#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {
namespace {

using nlohmann::json;

// Where things lie in an image, which moves with every layout change, is not
// part of what a token is.
const std::set<std::string> kPlacementKeys = {"at",
                                              "offset",
                                              "local_index",
                                              "position",
                                              "run_start",
                                              "token_number",
                                              "LocalTokenNumber",
                                              "StringHead.Offset",
                                              "NameOffset",
                                              "DefaultOffset",
                                              "default_StringHead.Offset",
                                              "SkuHead",
                                              "in_zero_fill",
                                              "names",
                                              "GuidIndex",
                                              "SpaceNameOffset",
                                              "TokenNameOffset",
                                              "range"};

// Rebuilds the value recursively, so a key listed in kPlacementKeys disappears at every depth,
// including inside SKU elements and map entries. With {"kind": "DATA", "storage": {"at": 64,
// "vpd_size": 4}} the result keeps "kind" and "vpd_size" and drops "at". A placement field newly
// added to the dump has to join the set, or each layout shift will show up as a change.
json WithoutPlacement(const json &value) {
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      if (kPlacementKeys.count(it.key()) == 0) out[it.key()] = WithoutPlacement(it.value());
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const json &item : value) out.push_back(WithoutPlacement(item));
    return out;
  }
  return value;
}

// Needs the token as dumped, because WithoutPlacement removes both "names" and "token_number". A
// named token keeps its key when it is renumbered. An unnamed one is keyed like "DXE token 12", so
// a renumbering turns it into a different token.
std::string TokenKey(const json &token, const std::string &phase) {
  if (token.contains("names"))
    return token["names"]["space"].get<std::string>() + "." +
           token["names"]["token"].get<std::string>();
  return phase + " token " + std::to_string(token["token_number"].get<uint64_t>());
}

// The position in the vector decides the phase: of two dumps the first is PEI and the second DXE.
// Both sides of a comparison should hold the same number of dumps, since a lone one is labelled
// "image" and that label is compared too.
std::map<std::string, json> TokensByName(const std::vector<json> &dumps) {
  std::map<std::string, json> tokens;
  for (size_t i = 0; i < dumps.size(); ++i) {
    // A dump of a too short or all-zero image has no "tokens" key and contributes nothing.
    if (!dumps[i].contains("tokens")) continue;
    std::string phase = dumps.size() == 2 ? (i == 0 ? "PEI" : "DXE") : "image";
    for (const json &token : dumps[i]["tokens"]) {
      json comparable = WithoutPlacement(token);
      // Added after the stripping so that a named token moving between PEI and DXE is reported as
      // a change of /phase.
      comparable["phase"] = phase;
      // If two tokens share a key, the later one replaces the earlier.
      tokens[TokenKey(token, phase)] = comparable;
    }
  }
  return tokens;
}

// Strings appear without JSON quotes; other values appear as compact JSON.
std::string Shown(const json &value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// Both maps are sorted by key, so the three result lists come out in key order whatever the token
// order in the images.
json DiffDatabases(const std::vector<json> &a, const std::vector<json> &b) {
  std::map<std::string, json> left = TokensByName(a), right = TokensByName(b);
  json out = {{"only_in_a", json::array()},
              {"only_in_b", json::array()},
              {"changed", json::array()}};
  for (const auto &entry : left)
    if (right.count(entry.first) == 0) out["only_in_a"].push_back(entry.first);
  for (const auto &entry : right) {
    auto other = left.find(entry.first);
    if (other == left.end()) {
      out["only_in_b"].push_back(entry.first);
      continue;
    }
    // The JSON Patch serves only to find the paths that differ. The values are then looked up on
    // both sides, because a patch operation does not carry the old value.
    json patch = json::diff(other->second, entry.second);
    if (patch.empty()) continue;
    json changes = json::array();
    for (const json &op : patch) {
      std::string path = op["path"].get<std::string>();
      // A field present on one side only has no value to look up on the other, and "(none)" takes
      // its place.
      json before = other->second.contains(json::json_pointer(path))
                        ? other->second.at(json::json_pointer(path))
                        : json("(none)");
      json after = entry.second.contains(json::json_pointer(path))
                       ? entry.second.at(json::json_pointer(path))
                       : json("(none)");
      changes.push_back({{"field", path}, {"a", before}, {"b", after}});
    }
    out["changed"].push_back({{"token", entry.first}, {"changes", changes}});
  }
  return out;
}

// Expects the object built by DiffDatabases, with all three lists present.
bool DiffIsEmpty(const json &diff) {
  return diff["only_in_a"].empty() && diff["only_in_b"].empty() && diff["changed"].empty();
}

std::string DiffText(const json &diff) {
  std::ostringstream text;
  for (const json &name : diff["only_in_a"])
    text << "only in A: " << name.get<std::string>() << "\n";
  for (const json &name : diff["only_in_b"])
    text << "only in B: " << name.get<std::string>() << "\n";
  for (const json &token : diff["changed"]) {
    text << "changed: " << token["token"].get<std::string>() << "\n";
    for (const json &change : token["changes"])
      text << "  " << change["field"].get<std::string>() << ": " << Shown(change["a"]) << " -> "
           << Shown(change["b"]) << "\n";
  }
  if (DiffIsEmpty(diff)) text << "no token differs\n";
  return text.str();
}

}  // namespace pcdimage

// Compares two databases token by token, by name: what a change to a
// description or an image does to what the driver would serve.
#include <set>
#include <sstream>

#include "formats/hex.h"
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
                                              "range",
                                              "same_as_token"};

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

// The variable names of HII storage, from the dump's table, in place of
// their pool offsets.
void ResolveVariableNames(json *value, const json &table) {
  if (value->is_object()) {
    if (value->contains("NameOffset")) {
      std::string key = std::to_string((*value)["NameOffset"].get<uint64_t>());
      if (table.contains(key)) (*value)["variable"] = table[key]["text"];
    }
    for (auto &item : value->items()) ResolveVariableNames(&item.value(), table);
  } else if (value->is_array()) {
    for (json &item : *value) ResolveVariableNames(&item, table);
  }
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

std::map<std::string, json> TokensByName(const std::vector<json> &dumps) {
  std::map<std::string, json> tokens;
  for (size_t i = 0; i < dumps.size(); ++i) {
    if (!dumps[i].contains("tokens")) continue;
    std::string phase = dumps.size() == 2 ? (i == 0 ? "PEI" : "DXE") : "image";
    // A token listed as sharing an earlier token's SKU elements has them.
    std::map<uint64_t, const json *> by_number;
    for (const json &token : dumps[i]["tokens"])
      by_number[token["token_number"].get<uint64_t>()] = &token;
    for (const json &token : dumps[i]["tokens"]) {
      json resolved = token;
      if (token.contains("same_as_token")) {
        auto shared = by_number.find(token["same_as_token"].get<uint64_t>());
        if (shared != by_number.end())
          for (const char *key : {"SkuIdList", "elements"})
            if (shared->second->contains(key)) resolved[key] = (*shared->second)[key];
      }
      if (dumps[i].contains("variable_names"))
        ResolveVariableNames(&resolved, dumps[i]["variable_names"]);
      json comparable = WithoutPlacement(resolved);
      comparable["phase"] = phase;
      tokens[TokenKey(token, phase)] = comparable;
    }
  }
  return tokens;
}

// A VPD address in hex, as the region is given; anything else as it is.
std::string Shown(const json &value, const std::string &field) {
  bool address = field.size() >= 14 && field.compare(field.size() - 14, 14, "VpdHead.Offset") == 0;
  if (address && value.is_number_unsigned()) return formats::Hex(value.get<uint64_t>());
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

std::string DiffSummary(const json &diff) {
  if (DiffIsEmpty(diff)) return "no token differs";
  return std::to_string(diff["only_in_a"].size()) + " only in A, " +
         std::to_string(diff["only_in_b"].size()) + " only in B, " +
         std::to_string(diff["changed"].size()) + " changed";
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
    for (const json &change : token["changes"]) {
      std::string field = change["field"].get<std::string>();
      text << "  " << field << ": " << Shown(change["a"], field) << " -> "
           << Shown(change["b"], field) << "\n";
    }
  }
  if (DiffIsEmpty(diff)) text << "no token differs\n";
  return text.str();
}

}  // namespace pcdimage

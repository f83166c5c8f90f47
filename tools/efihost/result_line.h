// One machine-readable result: ordered key=value fields, printed as a text
// line ("<op> -> key=value ...") or as a JSON object.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace efihost {

struct Fields {
  std::vector<std::pair<std::string, std::string>> Items;
  Fields &Add(std::string key, std::string value) {
    Items.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  std::string Text() const;             // "k=v k=v"
  nlohmann::ordered_json Json() const;  // {"k": "v", ...}
};

struct CallbackRecord {
  std::string Name;
  Fields Received;
  std::string Action;  // the operation the callback ran, if it has one
  Fields ActionResult;
};

struct ResultRecord {
  size_t Line = 0;
  std::string Text;  // the operation as written
  Fields Result;
  std::vector<CallbackRecord> Callbacks;
  std::optional<std::string> Unmet;  // the expectation the result did not meet
  std::string TextLines() const;     // the result line, then one line per callback
  nlohmann::ordered_json Json() const;
};

}  // namespace efihost

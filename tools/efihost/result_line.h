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
  // Members only the JSON form carries (a fixed-width value's bytes), after
  // the items.
  nlohmann::ordered_json JsonExtra = nlohmann::ordered_json::object();
  Fields &Add(std::string key, std::string value) {
    Items.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  std::string Text() const;  // "k=v k=v"
  // {"k": v, ...} in the JSON output's form: hex numbers as numbers, "hex:"
  // bytes as {"bytes", "length"}, quoted text without its quotes, L"text" as
  // {"text", "encoding": "UCS-2"}, "-" and "null" as null.
  nlohmann::ordered_json Json() const;
};

struct CallbackRecord {
  std::string Name;
  Fields Received;
  std::string Action;  // the operation the callback ran, if it has one
  Fields ActionResult;
};

struct ResultRecord {
  size_t Line = 0;
  std::string Text;    // the operation as written, without its expectation
  std::string Expect;  // the expectation as written ("== 0x1e"), if any
  Fields Result;
  std::vector<CallbackRecord> Callbacks;
  std::optional<std::string> Unmet;  // the expectation the result did not meet
  // "OP -> RESULT [expect EXPECTATION]", then one line per callback.
  std::string TextLines() const;
  nlohmann::ordered_json Json() const;
};

}  // namespace efihost

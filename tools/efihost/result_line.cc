/*
 * Turns one operation's result into a text line or a JSON object. Fields holds ordered string
 * pairs, and the text form prints those strings as they are. The JSON form goes through FieldJson,
 * which picks a JSON type from how each string is spelt. ResultRecord builds on both for the
 * operation, its expectation and the callbacks it set off.
 */
#include "tools/efihost/result_line.h"

#include "tools/efihost/text_util.h"

namespace efihost {

std::string Fields::Text() const {
  std::string text;
  for (const auto &item : Items) {
    if (!text.empty()) text.push_back(' ');
    text += item.first + "=" + item.second;
  }
  return text;
}

namespace {

// A quoted text field's text, or nothing when the value is not one.
std::optional<std::string> Unquoted(const std::string &value) {
  // A lone quote is its own front and back, so the length test keeps it from passing as a quoted
  // text.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  try {
    nlohmann::json parsed = nlohmann::json::parse(value);
    if (parsed.is_string()) return parsed.get<std::string>();
  } catch (const nlohmann::json::exception &) {
  }
  return std::nullopt;
}

nlohmann::ordered_json FieldJson(const std::string &value) {
  uint64_t number = 0;
  // Only the 0x spelling makes a number: "0x1e" becomes 30, while "30" stays a string.
  if (value.rfind("0x", 0) == 0 && ParseUnsigned(value, &number)) return number;
  if (value == "-" || value == "null") return nullptr;
  if (value.rfind("hex:", 0) == 0) {
    std::vector<uint8_t> bytes;
    ParseHexBytes(value.substr(4), &bytes);
    return {{"bytes", SpacedHexBytes(bytes.data(), bytes.size())}, {"length", bytes.size()}};
  }
  if (std::optional<std::string> text = Unquoted(value)) return *text;
  if (value.size() > 1 && value[0] == 'L')
    if (std::optional<std::string> text = Unquoted(value.substr(1)))
      return {{"text", *text}, {"encoding", "UCS-2"}};
  return value;
}

}  // namespace

nlohmann::ordered_json Fields::Json() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto &item : Items) {
    nlohmann::ordered_json value = FieldJson(item.second);
    // A text field says which encoding its text had.
    if (item.first == "text" && value.is_string())
      value = {{"text", value.get<std::string>()}, {"encoding", "ASCII"}};
    // A repeated key keeps its first place but takes the last value, whereas the text form prints
    // each pair.
    object[item.first] = value;
  }
  for (const auto &extra : JsonExtra.items()) object[extra.key()] = extra.value();
  return object;
}

std::string ResultRecord::TextLines() const {
  std::string text = Text + " -> " + Result.Text();
  if (!Expect.empty()) text += " [expect " + Expect + "]";
  text += "\n";
  for (const CallbackRecord &callback : Callbacks) {
    text += "  callback " + callback.Name + " " + callback.Received.Text() + "\n";
    if (!callback.Action.empty())
      text += "    does " + callback.Action + " -> " + callback.ActionResult.Text() + "\n";
  }
  if (Unmet) text += "  EXPECTATION NOT MET: wanted " + *Unmet + "\n";
  return text;
}

nlohmann::ordered_json ResultRecord::Json() const {
  nlohmann::ordered_json object;
  object["line"] = Line;
  object["op"] = Text;
  if (!Expect.empty()) object["expect"] = Expect;
  object["result"] = Result.Json();
  if (!Callbacks.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CallbackRecord &callback : Callbacks) {
      nlohmann::ordered_json entry;
      entry["callback"] = callback.Name;
      // The received fields go straight into the entry, beside the callback's name. They need a
      // named object because items() only refers to it, and a temporary would be gone before the
      // loop ran.
      nlohmann::ordered_json received = callback.Received.Json();
      for (auto &item : received.items()) entry[item.key()] = item.value();
      if (!callback.Action.empty()) {
        entry["does"] = callback.Action;
        entry["does_result"] = callback.ActionResult.Json();
      }
      list.push_back(entry);
    }
    object["callbacks"] = list;
  }
  // Written for a met expectation too, so a reader can tell it from an operation that had none.
  if (!Expect.empty()) object["expectation_met"] = !Unmet.has_value();
  if (Unmet) object["expectation_not_met"] = *Unmet;
  return object;
}

}  // namespace efihost

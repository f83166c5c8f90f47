/*
 * Renders results as text lines or JSON objects, with Fields as the shared building block for a
 * result, for what a callback received and for what its action returned.
 */
#include "tools/efihost/result_line.h"

namespace efihost {

std::string Fields::Text() const {
  std::string text;
  for (const auto &item : Items) {
    if (!text.empty()) text.push_back(' ');
    text += item.first + "=" + item.second;
  }
  return text;
}

nlohmann::ordered_json Fields::Json() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto &item : Items) {
    const std::string &value = item.second;
    // Quoted text values are stored without their quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      // Parsing as JSON also undoes the escapes inside the quotes. A value that is no valid JSON
      // string, such as "a"b", throws and is stored below as it stands, quotes included.
      try {
        object[item.first] = nlohmann::ordered_json::parse(value);
        continue;
      } catch (const nlohmann::json::exception &) {
      }
    }
    // Other values stay strings, numbers too. If a key occurs twice the later value wins here,
    // while Text prints both.
    object[item.first] = value;
  }
  return object;
}

std::string ResultRecord::TextLines() const {
  std::string text = Text + " -> " + Result.Text() + "\n";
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
  object["result"] = Result.Json();
  if (!Callbacks.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CallbackRecord &callback : Callbacks) {
      nlohmann::ordered_json entry;
      entry["callback"] = callback.Name;
      nlohmann::ordered_json received = callback.Received.Json();
      // Received fields sit on the same level as "callback", so none of them may use that key.
      for (auto &item : received.items()) entry[item.key()] = item.value();
      if (!callback.Action.empty()) {
        entry["does"] = callback.Action;
        entry["does_result"] = callback.ActionResult.Json();
      }
      list.push_back(entry);
    }
    object["callbacks"] = list;
  }
  if (Unmet) object["expectation_not_met"] = *Unmet;
  return object;
}

}  // namespace efihost

#include "tools/efihost/variable_file.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

using nlohmann::json;

bool ReadVariable(const json &entry, const std::string &where, platform::Variable *out,
                  std::string *problem) {
  if (!entry.is_object()) {
    *problem = where + ": must be an object with name, vendor, attributes and data";
    return false;
  }
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it.key() != "name" && it.key() != "vendor" && it.key() != "attributes" &&
        it.key() != "data" && it.key() != "comment") {
      *problem = where + ": unknown key \"" + it.key() + "\"";
      return false;
    }
  }
  for (const char *key : {"name", "vendor", "attributes", "data"}) {
    if (!entry.contains(key)) {
      *problem = where + ": missing \"" + key + "\"";
      return false;
    }
  }
  if (!entry["name"].is_string() || entry["name"].get<std::string>().empty() ||
      !Utf8ToUcs2(entry["name"].get<std::string>(), &out->Name)) {
    *problem = where + ".name: must be a non-empty string of UCS-2 characters";
    return false;
  }
  if (out->Name.find(u'\0') != std::u16string::npos) {
    *problem = where + ".name: must not hold a NUL character";
    return false;
  }
  if (!entry["vendor"].is_string() ||
      !ParseGuidText(entry["vendor"].get<std::string>(), &out->Vendor)) {
    *problem = where + ".vendor: must be a GUID string (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)";
    return false;
  }
  const json &attributes = entry["attributes"];
  uint64_t value = 0;
  if (attributes.is_number_unsigned()) {
    value = attributes.get<uint64_t>();
  } else if (!attributes.is_string() || !ParseUnsigned(attributes.get<std::string>(), &value)) {
    *problem = where + ".attributes: must be a number or a number string such as \"0x7\"";
    return false;
  }
  if (value > 0xFFFFFFFFu) {
    *problem = where + ".attributes: " + Hex(value) + " does not fit 32 bits";
    return false;
  }
  out->Attributes = static_cast<uint32_t>(value);
  if (!entry["data"].is_string() || !ParseHexBytes(entry["data"].get<std::string>(), &out->Data)) {
    *problem = where + ".data: must be a string of hex bytes such as \"01 02 ff\"";
    return false;
  }
  return true;
}

}  // namespace

bool LoadVariableFile(const std::string &path, std::vector<platform::Variable> *out,
                      std::string *error) {
  std::ifstream file(path);
  if (!file) {
    *error = path + ": cannot open the variable store file";
    return false;
  }
  json document;
  try {
    document = json::parse(file);
  } catch (const json::parse_error &e) {
    *error = path + ": not valid JSON: " + e.what();
    return false;
  }
  if (!document.is_object() || !document.contains("variables") ||
      !document["variables"].is_array()) {
    *error = path + ": expected an object {\"variables\": [...]}";
    return false;
  }
  std::vector<platform::Variable> variables;
  const json &list = document["variables"];
  for (size_t i = 0; i < list.size(); ++i) {
    platform::Variable variable;
    std::string problem;
    std::string where = "variables[" + std::to_string(i) + "]";
    if (!ReadVariable(list[i], where, &variable, &problem)) {
      *error = path + ": " + problem;
      return false;
    }
    for (const platform::Variable &other : variables) {
      if (other.Name == variable.Name &&
          std::memcmp(&other.Vendor, &variable.Vendor, sizeof(EFI_GUID)) == 0) {
        *error = path + ": " + where + ": variable \"" + Ucs2ToUtf8(variable.Name) +
                 "\" of vendor " + GuidText(variable.Vendor) + " appears twice";
        return false;
      }
    }
    variables.push_back(std::move(variable));
  }
  *out = std::move(variables);
  return true;
}

bool SaveVariableFile(const std::string &path, const std::vector<platform::Variable> &variables,
                      std::string *error) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const platform::Variable &variable : variables) {
    std::string data;
    for (size_t i = 0; i < variable.Data.size(); ++i) {
      if (i != 0) data.push_back(' ');
      data += HexBytes(&variable.Data[i], 1);
    }
    list.push_back(nlohmann::ordered_json{{"name", Ucs2ToUtf8(variable.Name)},
                                          {"vendor", GuidText(variable.Vendor)},
                                          {"attributes", Hex(variable.Attributes)},
                                          {"data", data}});
  }
  std::ofstream file(path, std::ios::trunc);
  if (!file) {
    *error = path + ": cannot write the variable store file";
    return false;
  }
  // One variable a line, so that a diff shows which variables changed.
  file << "{\"variables\": [";
  for (size_t i = 0; i < list.size(); ++i) file << (i == 0 ? "\n  " : ",\n  ") << list[i].dump();
  file << (list.empty() ? "]}\n" : "\n]}\n");
  if (!file.flush()) {
    *error = path + ": writing the variable store file failed";
    return false;
  }
  return true;
}

}  // namespace efihost

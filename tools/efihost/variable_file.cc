/*
 * Reads the JSON variable store file into platform::Variable values and writes such values back
 * out as JSON. LoadVariableFile passes the entries one by one to ReadVariable, which stops at the
 * first thing wrong with an entry. The inner checks throw messages that begin with a member path
 * such as ".vendor: ", and LoadVariableFile catches them to put the file and the entry's index in
 * front. A load therefore yields the whole list or throws.
 */
#include "tools/efihost/variable_file.h"

#include "tools/efihost/guid_names.h"

#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/json_file.h"
#include "formats/text_encoding.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

using nlohmann::json;

constexpr uint32_t kBootServiceAccess = 0x2;
constexpr uint32_t kStorableAttributes = 0xF;  // NV, BS, RT, HR

EFI_GUID Vendor(const json &value, const std::map<std::string, EFI_GUID> &names) {
  EFI_GUID guid{};
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // GUID text is tried before the name map, so a map entry whose name itself reads as a GUID is
    // never looked up.
    if (ParseGuidText(text, &guid)) return guid;
    auto named = names.find(text);
    if (named != names.end()) return named->second;
  }
  throw formats::Error(
      ".vendor: " +
      UnknownGuidText(value.is_string() ? value.get<std::string>() : value.dump(), names));
}

uint32_t Attributes(const json &value) {
  uint32_t attributes = 0;
  if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFu)
    attributes = static_cast<uint32_t>(value.get<uint64_t>());
  else if (!value.is_string())
    throw formats::Error(
        ".attributes: must be a 32-bit number, a number string such as \"0x7\" or flags such as "
        "\"NV|BS|RT\"");
  else if (std::string unknown;
           !ParseVariableAttributes(value.get<std::string>(), &attributes, &unknown))
    throw formats::Error(".attributes: " + AttributesError(value.get<std::string>(), unknown));
  // Tested on the parsed number, so every spelling meets the same rule: "NV|RT" and 5 both give
  // 0x5, which lacks 0x2 and is refused.
  if ((attributes & kBootServiceAccess) == 0)
    throw formats::Error(
        ".attributes: " + Hex(attributes) +
        " lacks BOOTSERVICE_ACCESS (BS, 0x2); no UEFI store holds such a variable");
  // For example 0x27 leaves 0x20 after the mask and is refused, while 0x7 leaves nothing and
  // passes.
  if ((attributes & ~kStorableAttributes) != 0)
    throw formats::Error(".attributes: " + Hex(attributes) +
                         " holds bits beyond NV|BS|RT|HR (0xf), which describe writes, not a "
                         "stored variable");
  return attributes;
}

platform::Variable ReadVariable(const json &entry, const std::map<std::string, EFI_GUID> &names) {
  if (!entry.is_object())
    throw formats::Error(": must be an object with name, vendor, attributes and data");
  // "comment" is accepted but not copied into the Variable, so loading a file and saving it again
  // drops the comments.
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it.key() != "name" && it.key() != "vendor" && it.key() != "attributes" &&
        it.key() != "data" && it.key() != "comment")
      throw formats::Error(": unknown key \"" + it.key() + "\"");
  }
  // Must come before the lookups below: operator[] on a const json object has undefined behaviour
  // when the key is absent.
  for (const char *key : {"name", "vendor", "attributes", "data"})
    if (!entry.contains(key)) throw formats::Error(": missing \"" + std::string(key) + "\"");
  platform::Variable out;
  try {
    // A name that is not a string, cannot be converted or is empty ends up as an empty Name in
    // each case, so the one check after the catch reports all three.
    if (entry["name"].is_string()) out.Name = formats::Utf8ToUcs2(entry["name"].get<std::string>());
  } catch (const formats::Error &) {
    out.Name.clear();
  }
  if (out.Name.empty())
    throw formats::Error(".name: must be a non-empty string of UCS-2 characters");
  if (out.Name.find(u'\0') != std::u16string::npos)
    throw formats::Error(".name: must not hold a NUL character");
  out.Vendor = Vendor(entry["vendor"], names);
  out.Attributes = Attributes(entry["attributes"]);
  if (!entry["data"].is_string() || !ParseHexBytes(entry["data"].get<std::string>(), &out.Data))
    throw formats::Error(".data: must be a string of hex bytes such as \"01 02 ff\"");
  if (out.Data.empty())
    throw formats::Error(".data: is empty; a UEFI store holds no variable without data");
  return out;
}

}  // namespace

std::vector<platform::Variable> LoadVariableFile(const std::string &path,
                                                 const std::map<std::string, EFI_GUID> &names) {
  json document = formats::ReadJsonFile(path, "the variable store file");
  if (!document.is_object() || !document.contains("variables") || !document["variables"].is_array())
    throw formats::Error(path + ": expected an object {\"variables\": [...]}");
  std::vector<platform::Variable> variables;
  const json &list = document["variables"];
  for (size_t i = 0; i < list.size(); ++i) {
    std::string where = path + ": variables[" + std::to_string(i) + "]";
    if (list[i].is_object() && list[i].contains("name") && list[i]["name"].is_string())
      where += " (" + list[i]["name"].get<std::string>() + ")";
    platform::Variable variable;
    try {
      variable = ReadVariable(list[i], names);
    } catch (const formats::Error &e) {
      throw formats::Error(where + e.what());
    }
    // Name and vendor together identify a variable, so the same name under two vendors is fine.
    // Each entry is compared with all earlier ones, and the later one is reported.
    for (const platform::Variable &other : variables) {
      if (other.Name == variable.Name && formats::GuidEqual(other.Vendor, variable.Vendor))
        throw formats::Error(where + ": variable \"" + Ucs2ToUtf8(variable.Name) + "\" of vendor " +
                             GuidText(variable.Vendor) + " appears twice");
    }
    variables.push_back(std::move(variable));
  }
  return variables;
}

void SaveVariableFile(const std::string &path, const std::vector<platform::Variable> &variables) {
  // ordered_json keeps the members in the order given here; plain json would sort them by key.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const platform::Variable &variable : variables) {
    std::string data;
    // Builds lower-case pairs with single spaces, such as "01 a0 ff", which ParseHexBytes accepts
    // on loading.
    for (size_t i = 0; i < variable.Data.size(); ++i) {
      if (i != 0) data.push_back(' ');
      data += HexBytes(&variable.Data[i], 1);
    }
    list.push_back(nlohmann::ordered_json{{"name", Ucs2ToUtf8(variable.Name)},
                                          {"vendor", GuidText(variable.Vendor)},
                                          {"attributes", Hex(variable.Attributes)},
                                          {"data", data}});
  }
  // One variable a line, so that a diff shows which variables changed.
  std::string text = "{\"variables\": [";
  for (size_t i = 0; i < list.size(); ++i) text += (i == 0 ? "\n  " : ",\n  ") + list[i].dump();
  text += list.empty() ? "]}\n" : "\n]}\n";
  if (path == "-") {
    std::cout << text << std::flush;
    return;
  }
  std::ofstream file(path, std::ios::trunc);
  if (!file) throw formats::Error(path + ": cannot write the variable store file");
  file << text;
  // The stream buffers its output, so a write error may only show at the flush; without this check
  // a cut-off file would pass for a saved one.
  if (!file.flush()) throw formats::Error(path + ": writing the variable store file failed");
}

}  // namespace efihost

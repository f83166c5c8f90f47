/*
 * Translates between GUIDs and the names people use for them. Reports go from GUID to name through
 * a fixed table, while scripts and variable files go from name to GUID through a map read from
 * JSON. That map is gathered by one reader that accepts two layouts and walks token entries
 * recursively, and it comes back ordered by name. The same kind of map feeds the message for a
 * word that could not be resolved, so the user sees which names were available.
 */
#include "tools/efihost/guid_names.h"

#include <nlohmann/json.hpp>

#include "formats/error.h"
#include "formats/json_file.h"
#include "tools/efihost/text_util.h"

#include <cstring>

#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

// Guid is compared as text with what GuidText prints, so an entry must use exactly that spelling,
// upper-case digits and dashes included, or it will not match.
struct NamedGuid {
  const char *Guid;
  const char *Name;
};

// Public UEFI/PI identifiers and this project's own.
const NamedGuid kNames[] = {
    {"5B1B31A1-9562-11D2-8E3F-00A0C969723B", "EFI_LOADED_IMAGE_PROTOCOL"},
    {"BC62157E-3E33-4FEC-9920-2D3B36D750DF", "EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL"},
    {"09576E91-6D3F-11D2-8E39-00A0C969723B", "EFI_DEVICE_PATH_PROTOCOL"},
    {"220E73B6-6BDB-4413-8405-B974B108619A", "EFI_FIRMWARE_VOLUME2_PROTOCOL"},
    {"03583FF6-CB36-4940-947E-B9B39F4AFAF7", "EFI_SMBIOS_PROTOCOL"},
    {"EF9FC172-A1B2-4693-B327-6D32FC416042", "EFI_HII_DATABASE_PROTOCOL"},
    {"0FD96974-23AA-4CDC-B9CB-98D17750322A", "EFI_HII_STRING_PROTOCOL"},
    {"587E72D7-CC50-4F79-8209-CA291FC1A10F", "EFI_HII_CONFIG_ROUTING_PROTOCOL"},
    {"E9CA4775-8657-47FC-97E7-7ED65A084324", "EFI_HII_FONT_PROTOCOL"},
    {"31A6406A-6BDF-4E46-B2A2-EBAA89C40920", "EFI_HII_IMAGE_PROTOCOL"},
    {"11B34006-D85B-4D0A-A290-D5A571310EF7", "PCD_TOKEN_PROTOCOL"},
    {"5BE40F57-FA68-4610-BBBF-E9C5FCDAD365", "PCD_TOKEN_INFO_PROTOCOL"},
    {"13A3F0F6-264A-3EF0-F2E0-DEC512342F34", "EFI_PCD_PROTOCOL"},
    {"FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E", "EFI_GET_PCD_INFO_PROTOCOL"},
    {"511CE018-0018-4002-2012-173805010203", "LOG_BUFFER_PROTOCOL"},
    {"7739F24C-93D7-11D4-9A3A-0090273FC14D", "EFI_HOB_LIST"},
    {"EB9D2D31-2D88-11D3-9A16-0090273FC14D", "SMBIOS_TABLE"},
};

}  // namespace

std::string GuidName(const EFI_GUID &guid) {
  std::string text = GuidText(guid);
  for (const NamedGuid &entry : kNames) {
    if (text == entry.Guid) return entry.Name;
  }
  // An unlisted GUID is no error: its registry text stands in for the name.
  return text;
}

std::string UnknownGuidText(const std::string &word, const std::map<std::string, EFI_GUID> &names) {
  std::string known;
  size_t listed = 0;
  for (const auto &entry : names) {
    // With eight names all are listed; a ninth adds ", ..." instead of its name and ends the loop,
    // which keeps the message short however large the map is.
    if (listed++ == 8) {
      known += ", ...";
      break;
    }
    known += (known.empty() ? "" : ", ") + entry.first;
  }
  return "\"" + word + "\" is neither a GUID nor a known space or vendor name (" +
         (known.empty() ? "none known" : "known: " + known) +
         "; names come from the images' name tables, --pcd's description and --names FILE)";
}

namespace {

// Every NAME / NAME_guid pair of an entry, nested objects included (a
// variable's name and vendor may come as an object of their own).
void AddNamePairs(const nlohmann::json &entry, std::map<std::string, EFI_GUID> *names) {
  // After an array's items are walked, the next test returns, since an array is no object; plain
  // values end there too.
  if (entry.is_array())
    for (const nlohmann::json &item : entry) AddNamePairs(item, names);
  if (!entry.is_object()) return;
  for (const auto &item : entry.items()) {
    if (item.value().is_structured()) AddNamePairs(item.value(), names);
    const std::string &key = item.key();
    const std::string suffix = "_guid";
    // A key must be longer than the suffix, so a bare "_guid", which would leave an empty stem, is
    // passed over. "space_guid" has 10 characters, 5 of them suffix, and leaves "space".
    if (key.size() <= suffix.size() ||
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string stem = key.substr(0, key.size() - suffix.size());
    EFI_GUID guid{};
    // The stem is looked up with contains first because indexing a const JSON object with a
    // missing key is undefined. When a name comes up twice, emplace keeps the GUID found first.
    if (item.value().is_string() && entry.contains(stem) && entry[stem].is_string() &&
        ParseGuidText(item.value().get<std::string>(), &guid))
      names->emplace(entry[stem].get<std::string>(), guid);
  }
}

}  // namespace

std::map<std::string, EFI_GUID> ReadGuidNamesFile(const std::string &path) {
  const nlohmann::json file = formats::ReadJsonFile(path, "the names file");
  std::map<std::string, EFI_GUID> names;
  // A top-level array is itself the token list. For an object the pointer moves to its "tokens"
  // member, or to null when there is none, so a description without tokens still gives its spaces
  // and guids.
  const nlohmann::json *tokens = &file;
  if (file.is_object()) {
    for (const char *list : {"spaces", "guids"}) {
      if (!file.contains(list) || !file[list].is_array()) continue;
      for (const nlohmann::json &entry : file[list]) {
        EFI_GUID guid{};
        if (entry.is_object() && entry.contains("name") && entry.contains("guid") &&
            entry["name"].is_string() && entry["guid"].is_string() &&
            ParseGuidText(entry["guid"].get<std::string>(), &guid))
          names.emplace(entry["name"].get<std::string>(), guid);
      }
    }
    tokens = file.contains("tokens") ? &file["tokens"] : nullptr;
  }
  if (tokens != nullptr && tokens->is_array())
    for (const nlohmann::json &entry : *tokens) AddNamePairs(entry, &names);
  // Entries that don't fit are skipped silently above, so an empty map is the one sign that the
  // wrong kind of file was given.
  if (names.empty())
    throw formats::Error(path +
                         ": names no space or vendor GUID (expected the tokens.json of pcdimage "
                         "build, or a description with \"spaces\" or \"guids\")");
  return names;
}

}  // namespace efihost

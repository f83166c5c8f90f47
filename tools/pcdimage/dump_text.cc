// Renders a decoded database image (DumpImage's JSON) as readable text.
#include <set>
#include <sstream>

#include "formats/hex.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {
namespace {

using nlohmann::json;

// Bytes in a "bytes" string ("01 02 03").
size_t Count(const json &bytes) { return (bytes.get<std::string>().size() + 1) / 3; }

// Turns the JSON tree that DumpImage produces into indented text. DumpJsonToText walks the tree
// from the header through the tables to the tokens, and hands each token to RenderToken, which
// passes its storage to RenderStorage and from there its value to RenderValue. They all append to
// one shared stream, so the order of calls is the order of the output. Optional keys are tested
// with contains() first; the others are read directly from const objects and must be present with
// the expected type.
std::string Num(const json &value) {
  uint64_t number = value.get<uint64_t>();
  return formats::Hex(number) + " (" + std::to_string(number) + ")";
}

void RenderValue(std::ostringstream &text, const json &value, const std::string &indent,
                 const std::string &type) {
  if (value.contains("problem")) {
    text << indent << "unreadable: " << value["problem"].get<std::string>() << "\n";
    return;
  }
  if (value.contains("value")) {
    uint64_t number = value["value"].get<uint64_t>();
    text << indent << "value " << formats::Hex(number) << " (" << number << ")";
    if (type == "BOOLEAN") text << (number == 0 ? " FALSE" : number == 1 ? " TRUE" : " non-zero");
    text << "\n";
  }
  if (value.contains("text")) {
    bool ascii = value["encoding"] == "ASCII";
    text << indent << "text " << (ascii ? "\"" : "L\"") << value["text"].get<std::string>()
         << "\" (" << value["encoding"].get<std::string>() << ")\n";
  }
  text << indent << "bytes [" << value["bytes"].get<std::string>() << "]";
  if (value.contains("truncated"))
    text << " ... (the first " << Count(value["bytes"]) << " of " << value["length"] << " bytes)";
  text << "\n";
}

// The context the text needs besides a token: which variable names were
// already written out.
struct TextState {
  const json *VariableNames = nullptr;
  std::set<std::string> NamesShown;
};

void RenderVariable(std::ostringstream &text, const json &storage, TextState &state) {
  std::string key = std::to_string(storage["NameOffset"].get<uint64_t>());
  text << " variable ";
  if (state.VariableNames && state.VariableNames->contains(key)) {
    const json &name = (*state.VariableNames)[key];
    if (state.NamesShown.insert(key).second) {
      text << "L\"" << name["text"].get<std::string>() << "\"";
      if (name.contains("truncated"))
        text << "... (the first " << name["text"].get<std::string>().size() << " of "
             << name["length"] << " characters)";
    } else {
      text << "(the name at NameOffset " << formats::Hex(storage["NameOffset"].get<uint64_t>())
           << ", shown above)";
    }
  } else {
    text << "(unreadable name)";
  }
}

void RenderStorage(std::ostringstream &text, const json &storage, const std::string &kind,
                   const std::string &type, const std::string &indent, TextState &state) {
  text << indent << "at " << formats::Hex(storage["at"].get<uint64_t>());
  if (kind == "DATA") {
    text << " (inline value)\n";
    RenderValue(text, storage["value"], indent, type);
  } else if (kind == "STRING") {
    text << " StringHead.Offset " << formats::Hex(storage["StringHead.Offset"].get<uint64_t>())
         << " (string pool)\n";
    RenderValue(text, storage["value"], indent, type);
  } else if (kind == "VPD") {
    text << " VpdHead.Offset " << formats::Hex(storage["VpdHead.Offset"].get<uint64_t>(), 8)
         << " (VPD address, " << storage["vpd_size"].get<uint64_t>() << " bytes)\n";
    if (storage.contains("value")) RenderValue(text, storage["value"], indent, type);
  } else {
    RenderVariable(text, storage, state);
    text << " vendor " << storage["vendor_guid"].get<std::string>() << " (GuidIndex "
         << storage["GuidIndex"] << ")\n";
    text << indent << "NameOffset " << formats::Hex(storage["NameOffset"].get<uint64_t>())
         << "  ValueOffset " << storage["ValueOffset"] << "  DefaultOffset "
         << formats::Hex(storage["DefaultOffset"].get<uint64_t>());
    if (storage.contains("default_StringHead.Offset"))
      text << " -> StringHead.Offset "
           << formats::Hex(storage["default_StringHead.Offset"].get<uint64_t>());
    text << "\n";
    text << indent << "default:\n";
    RenderValue(text, storage["default"], indent + "  ", type);
  }
}

void RenderToken(std::ostringstream &text, const json &token, TextState &state) {
  text << "  token " << token["token_number"] << "  local index " << token["local_index"] << "  "
       << token["range"].get<std::string>();
  if (token.contains("names"))
    text << "  " << token["names"]["space"].get<std::string>() << "."
         << token["names"]["token"].get<std::string>();
  text << "\n";
  if (token.contains("problem")) {
    text << "    unreadable: " << token["problem"].get<std::string>() << "\n";
    return;
  }
  std::string kind = token["kind"].get<std::string>();
  std::string type = token["type"].get<std::string>();
  text << "    LocalTokenNumber " << formats::Hex(token["LocalTokenNumber"].get<uint64_t>(), 8)
       << ": kind " << kind << (token["sku"].get<bool>() ? "|SKU" : "") << ", width "
       << token["width"] << " (" << type << ")"
       << (token["bool_flag"].get<bool>() ? ", BOOL flag" : "") << ", offset "
       << formats::Hex(token["offset"].get<uint64_t>())
       << (token["in_zero_fill"].get<bool>() ? " (zero-fill area)" : "") << "\n";
  if (token.contains("external"))
    for (const json &entry : token["external"])
      text << "    external: ExternalToken " << Num(entry["ExternalToken"]) << " in space "
           << (entry.contains("space_guid") ? entry["space_guid"].get<std::string>() : "?")
           << " (map position " << entry["position"] << ")\n";
  if (token.contains("names"))
    text << "    names: SpaceNameOffset "
         << formats::Hex(token["names"]["SpaceNameOffset"].get<uint64_t>()) << ", TokenNameOffset "
         << formats::Hex(token["names"]["TokenNameOffset"].get<uint64_t>()) << "\n";
  if (token.contains("sizes")) {
    const json &sizes = token["sizes"];
    text << "    sizes: run start " << sizes["run_start"] << ", MaxSize " << sizes["MaxSize"];
    if (sizes.contains("unused")) text << ", unused entry " << sizes["unused"];
    if (sizes.contains("CurrentSize")) text << ", CurrentSize " << sizes["CurrentSize"].dump();
    text << "\n";
  }
  if (token.contains("storage")) RenderStorage(text, token["storage"], kind, type, "    ", state);
  if (token.contains("SkuHead")) {
    text << "    SkuHead: DataStartOffset "
         << formats::Hex(token["SkuHead"]["DataStartOffset"].get<uint64_t>()) << ", SkuListOffset "
         << formats::Hex(token["SkuHead"]["SkuListOffset"].get<uint64_t>());
    if (token.contains("same_as_token")) {
      text << ": the elements of token " << token["same_as_token"] << ", listed there\n";
      return;
    }
    text << "; SkuIdList " << token["SkuIdList"].dump() << "\n";
    for (const json &element : token["elements"]) {
      text << "    SKU " << element["id"] << " element at "
           << formats::Hex(element["offset"].get<uint64_t>());
      if (element.contains("CurrentSize")) text << ", CurrentSize " << element["CurrentSize"];
      text << "\n";
      if (element.contains("problem"))
        text << "      unreadable: " << element["problem"].get<std::string>() << "\n";
      if (element.contains("storage"))
        RenderStorage(text, element["storage"], kind, type, "      ", state);
    }
  }
}

}  // namespace

std::string DumpJsonToText(const nlohmann::json &dump) {
  std::ostringstream text;
  text << "PCD database image, " << dump["file_size"] << " bytes\n";
  if (dump.contains("empty")) text << "  empty image (all-zero header)\n";
  if (dump.contains("header")) {
    const json &header = dump["header"];
    text << "Header\n";
    text << "  Signature            " << header["Signature"].get<std::string>()
         << (header["SignatureValid"].get<bool>() ? " (valid)" : " (NOT the database signature)")
         << "\n";
    for (const char *field :
         {"Reserved16", "ImageLength", "ZeroFillLength", "TokenTableOffset", "ExternalMapOffset",
          "SpaceGuidTableOffset", "StringPoolOffset", "SizeTableOffset", "Reserved48",
          "NameTableOffset", "TokenCount", "ExternalTokenCount", "SpaceGuidCount", "ActiveSkuId",
          "Reserved63"}) {
      std::string name = field;
      text << "  " << name << std::string(21 - name.size(), ' ') << Num(header[field]) << "\n";
    }
    const json &numbering = dump["numbering"];
    uint64_t base = numbering["pei_token_count"].get<uint64_t>();
    std::string source = numbering["source"].get<std::string>();
    text << "Numbering: first token is number " << base + 1 << " (PEI token count " << base
         << (source == "given" ? ", given"
             : source == "external map"
                 ? ", from the external map"
                 : ", assumed; pass --pei-image or --pei-token-count for a DXE image")
         << ")\n";
    text << "GUID table (" << dump["guid_table"].size() << ")\n";
    for (size_t g = 0; g < dump["guid_table"].size(); ++g)
      text << "  [" << g << "] " << dump["guid_table"][g].get<std::string>() << "\n";
    text << "External map (" << dump["external_map"].size() << ")\n";
    for (const json &entry : dump["external_map"])
      text << "  [" << entry["position"] << "] ExternalToken " << Num(entry["ExternalToken"])
           << "  LocalToken " << entry["LocalToken"] << "  GuidIndex " << entry["GuidIndex"]
           << "\n";
    text << "Size table (" << dump["size_table"].size() << " entries) " << dump["size_table"].dump()
         << "\n";
    text << "Tokens (" << dump["tokens"].size() << ")\n";
    TextState state;
    if (dump.contains("variable_names")) state.VariableNames = &dump["variable_names"];
    for (const json &token : dump["tokens"]) RenderToken(text, token, state);
  }
  if (!dump["problems"].empty()) {
    text << "Problems (" << dump["problems"].size() << ")\n";
    for (const json &problem : dump["problems"])
      text << "  " << problem["message"].get<std::string>() << "\n";
  }
  return text.str();
}

std::string DumpImageText(const std::vector<uint8_t> &image, const DumpOptions &options) {
  return DumpJsonToText(DumpImage(image, options));
}

}  // namespace pcdimage

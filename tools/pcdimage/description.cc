// Validates a JSON database description and encodes its values.
#include "tools/pcdimage/description.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <stdexcept>

#include "formats/error.h"
#include "formats/json_file.h"
#include "formats/text_encoding.h"
#include "formats/bytes.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {
namespace {

using nlohmann::json;

// Every message has the form "path: text", and Collect relies on the first ": " to find where the
// path ends. Being noreturn, it lets callers with a return value end on a Fail call.
[[noreturn]] void Fail(const std::string &where, const std::string &what) {
  throw formats::Error(where.empty() ? what : where + ": " + what);
}

// Stops at the first unknown key. The reported path includes that key: "foo" inside images.pei is
// reported at images.pei.foo, and at the top level, where the path is empty, just at foo.
void CheckKeys(const json &object, const std::string &where,
               std::initializer_list<const char *> allowed) {
  if (!object.is_object()) Fail(where, "must be a JSON object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = std::any_of(allowed.begin(), allowed.end(),
                             [&](const char *key) { return it.key() == key; });
    if (!known)
      Fail(where.empty() ? it.key() : where + "." + it.key(), "unknown key \"" + it.key() + "\"");
  }
}

// "UINT8 (at most 255)" for the widths' limits, "0..N" for others.
std::string RangeName(uint64_t max) {
  // The type name is derived from the limit alone, not from the token's declared type. A limit
  // that is no integer width, such as the 0x1000000 of vpd_region.size, reads "at most 16777216".
  const char *type = max == 0xFF         ? "UINT8"
                     : max == 0xFFFF     ? "UINT16"
                     : max == 0xFFFFFFFF ? "UINT32"
                     : max == UINT64_MAX ? "UINT64"
                                         : nullptr;
  std::string range = "at most " + std::to_string(max);
  return type ? std::string(type) + " (" + range + ")" : range;
}

// A number given as a JSON integer or as a decimal / 0x-hex string.
uint64_t ReadNumber(const json &value, const std::string &where, uint64_t max) {
  uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    // The JSON parser stores non-negative integers as unsigned, so a parsed file gets here only
    // with a negative number; the conversion below covers signed values built in code.
    if (value.get<int64_t>() < 0) Fail(where, "negative numbers are not allowed");
    number = static_cast<uint64_t>(value.get<int64_t>());
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // A bare "0x" has only two characters, so it is not taken as hex and then fails the digit
    // check on its "x".
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Digits alone: std::stoull would also take a sign, white space or a
    // second 0x.
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos)
      Fail(where, "\"" + text + "\" is not a number");
    // The digits were checked above, so overflow of 64 bits is the only error left for stoull to
    // raise. The base is passed explicitly, which makes "010" ten and not octal eight.
    try {
      number = std::stoull(digits, nullptr, hex ? 16 : 10);
    } catch (const std::out_of_range &) {
      Fail(where, "\"" + text + "\" is out of range for " + RangeName(max));
    }
  } else if (value.is_number_float() && value.get<double>() >= 18446744073709551616.0) {
    // The JSON parser turns an integer too large for 64 bits into a floating-point number. The
    // bound is 2^64, so such a value gets a range message instead of being told to be an integer.
    Fail(where, value.dump() + " is out of range for " + RangeName(max));
  } else {
    Fail(where, "must be a non-negative integer or a number string, not " + value.dump());
  }
  // Callers narrow the result with a cast, so this check is what keeps the cast from dropping
  // bits: 256 against a limit of 0xFF is refused and does not become 0.
  if (number > max) Fail(where, value.dump() + " is out of range for " + RangeName(max));
  return number;
}

std::string ReadString(const json &value, const std::string &where) {
  if (!value.is_string()) Fail(where, "must be a string");
  return value.get<std::string>();
}

bool ReadBool(const json &value, const std::string &where) {
  if (!value.is_boolean()) Fail(where, "must be true or false");
  return value.get<bool>();
}

// Replaces the converter's own error with one that carries the JSON path, which Collect and the
// reader need to place the fault.
std::u16string Ucs2(const std::string &text, const std::string &where) {
  std::u16string units;
  try {
    units = formats::Utf8ToUcs2(text);
  } catch (const formats::Error &) {
    Fail(where,
         "malformed UTF-8, or characters outside the basic multilingual plane, which have no UCS-2 "
         "form");
  }
  return units;
}

// The result includes the terminating NUL: "abc" gives 61 62 63 00, and an empty string gives a
// single zero byte. Callers that only want the ASCII check, as for names, ignore the result.
std::vector<uint8_t> AsciiBytes(const std::string &text, const std::string &where) {
  std::vector<uint8_t> bytes;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80)
      Fail(where, "an ASCII string must not hold non-ASCII characters");
    bytes.push_back(static_cast<uint8_t>(c));
  }
  bytes.push_back(0);
  return bytes;
}

// A pointer value: "text" (ASCII + NUL), [bytes], {"ascii": ..}, {"utf16": ..}
// or {"bytes": [..]}.
std::vector<uint8_t> PointerValue(const json &value, const std::string &where) {
  if (value.is_string()) return AsciiBytes(value.get<std::string>(), where);
  // Points at whichever array holds the byte list, the bare one or the one under "bytes", so both
  // forms share the loop at the end. The text forms return before that.
  const json *bytes = nullptr;
  if (value.is_array()) {
    bytes = &value;
  } else if (value.is_object()) {
    if (value.size() != 1)
      Fail(where, "a pointer value object holds exactly one of \"ascii\", \"utf16\", \"bytes\"");
    if (value.contains("ascii"))
      return AsciiBytes(ReadString(value["ascii"], where + ".ascii"), where);
    if (value.contains("utf16")) {
      std::u16string text = Ucs2(ReadString(value["utf16"], where + ".utf16"), where);
      // The terminator is added before the conversion to bytes, so "Hi" is stored as three UCS-2
      // units and the NUL counts towards the value's size.
      text.push_back(0);
      return formats::Ucs2Bytes(text);
    }
    if (value.contains("bytes")) {
      bytes = &value["bytes"];
      if (!bytes->is_array()) Fail(where + ".bytes", "must be an array of byte values");
    } else {
      Fail(where, "unknown pointer value form " + value.dump() +
                      " (use \"ascii\", \"utf16\" or \"bytes\")");
    }
  } else {
    Fail(where,
         "a POINTER value is a string, an array of bytes, or {\"ascii\"|\"utf16\"|\"bytes\": ...}");
  }
  std::vector<uint8_t> out;
  // Byte lists are taken as they are: no NUL is added, and an empty array gives an empty value.
  for (size_t i = 0; i < bytes->size(); ++i)
    out.push_back(
        static_cast<uint8_t>(ReadNumber((*bytes)[i], where + "[" + std::to_string(i) + "]", 0xFF)));
  return out;
}

std::vector<uint8_t> FixedValue(const json &value, DatumType type, const std::string &where) {
  uint32_t width = DatumWidth(type);
  uint64_t number = 0;
  if (type == DatumType::Boolean && value.is_boolean()) {
    number = value.get<bool>() ? 1 : 0;
  } else {
    // Shifting a 64-bit one by 64 is undefined, so width 8 gets its limit directly. For UINT16 the
    // formula gives (1 << 16) - 1 = 65535. The width is never 0 here because EncodeValue sends
    // POINTER values to PointerValue.
    uint64_t max = width == 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
    number = ReadNumber(value, where, max);
  }
  std::vector<uint8_t> bytes(width);
  // Writes the low byte first whatever the host's byte order: 0x1234 as a UINT16 becomes 34 12.
  for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * i));
  return bytes;
}

// The match is exact and case-sensitive, so "uint8" is refused. On failure *out is left untouched.
bool ParseDatumType(const std::string &text, DatumType *out) {
  static const std::pair<const char *, DatumType> kTypes[] = {{"UINT8", DatumType::Uint8},
                                                              {"UINT16", DatumType::Uint16},
                                                              {"UINT32", DatumType::Uint32},
                                                              {"UINT64", DatumType::Uint64},
                                                              {"BOOLEAN", DatumType::Boolean},
                                                              {"POINTER", DatumType::Pointer}};
  for (const auto &entry : kTypes) {
    if (text == entry.first) {
      *out = entry.second;
      return true;
    }
  }
  return false;
}

bool ParseValueKind(const std::string &text, ValueKind *out) {
  static const std::pair<const char *, ValueKind> kKinds[] = {{"data", ValueKind::Data},
                                                              {"string", ValueKind::String},
                                                              {"vpd", ValueKind::Vpd},
                                                              {"hii", ValueKind::Hii}};
  for (const auto &entry : kKinds) {
    if (text == entry.first) {
      *out = entry.second;
      return true;
    }
  }
  return false;
}

// Fills the caller's model in one pass over the JSON and gathers faults in errors_ instead of
// stopping at the first. Checks throw through Fail, Collect turns the exception into a list entry,
// and Finish throws the whole list. An object serves one Parse call, since the lists it gathers
// are not reset.
class Parser {
 public:
  explicit Parser(DescriptionModel *model) : model_(*model) {}

  // Every fault of the description, one per place (the first in each space,
  // GUID, option block and token); throws DescriptionErrors with all of them.
  void Parse(const json &desc) {
    Collect([&] {
      CheckKeys(desc, "", {"spaces", "guids", "images", "vpd_region", "tokens", "comment"});
      if (!desc.contains("spaces")) Fail("", "missing \"spaces\"");
      if (!desc.contains("tokens")) Fail("", "missing \"tokens\"");
    });
    // A description without these two members cannot be read further, as the lookups below need
    // both keys to be present. This is the only early stop.
    if (!errors_.empty()) Finish();
    // The order matters: GUID references search the spaces first and the "guids" entries next,
    // tokens look up their space, and VPD tokens ask whether a region was given. A space that
    // failed to parse is missing from the model, so tokens that name it are reported as well.
    ParseSpaces(desc["spaces"]);
    if (desc.contains("guids")) ParseGuids(desc["guids"]);
    if (desc.contains("images")) Collect([&] { ParseImages(desc["images"]); });
    if (desc.contains("vpd_region")) Collect([&] { ParseVpdRegion(desc["vpd_region"]); });
    const json &tokens = desc["tokens"];
    if (!tokens.is_array()) Collect([&] { Fail("tokens", "must be an array"); });
    for (size_t i = 0; tokens.is_array() && i < tokens.size(); ++i) {
      std::string label;
      if (tokens[i].is_object() && tokens[i].contains("name") && tokens[i]["name"].is_string())
        label = " (" + tokens[i]["name"].get<std::string>() + ")";
      Collect([&] { ParseToken(tokens[i], i); }, label);
    }
    // Duplicates are looked for only when nothing else failed. A faulty token is not in the model,
    // so the comparison would otherwise cover an incomplete list.
    if (errors_.empty()) CheckUniqueness();
    Finish();
  }

  // Runs one part of the parse; its fault is kept, with `label` (the token's
  // name) after its JSON path, and the parse goes on.
  template <typename Part>
  void Collect(Part part, const std::string &label = "") {
    try {
      part();
    } catch (const formats::Error &e) {
      std::string message = e.what();
      // With label " (PcdFoo)", the message "tokens[3].type: unknown type" becomes "tokens[3].type
      // (PcdFoo): unknown type". A message without ": " is kept unlabelled.
      size_t path_end = message.find(": ");
      if (!label.empty() && path_end != std::string::npos) message.insert(path_end, label);
      errors_.push_back(message);
    }
  }

  void Finish() {
    if (!errors_.empty()) throw DescriptionErrors(errors_);
  }

 private:
  // An entry of "guids". These stay inside the parser for GuidReference to resolve; the model
  // receives only the GUIDs that were looked up.
  struct NamedGuid {
    std::string Name;
    EFI_GUID Guid;
  };

  // Accepts a literal GUID only. Definitions of spaces and named GUIDs use it, so one definition
  // cannot refer to another by name.
  EFI_GUID ReadGuid(const json &value, const std::string &where) {
    EFI_GUID guid{};
    std::string text = ReadString(value, where);
    if (!ParseGuid(text, &guid))
      Fail(where, "\"" + text + "\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
    return guid;
  }

  // A GUID given as a literal or by the name of a space or a named GUID;
  // `name` (if given) receives the name it was given by.
  EFI_GUID GuidReference(const json &value, const std::string &where, std::string *name = nullptr) {
    std::string text = ReadString(value, where);
    std::string unused;
    std::string &given_name = name ? *name : unused;
    given_name = text;
    // A space's name wins over an equal name in "guids", and both win over reading the text as a
    // literal GUID. For a literal the given name is cleared, so an empty name tells the caller
    // that no name was used.
    for (const SpaceDesc &space : model_.Spaces)
      if (space.Name == text) return space.Guid;
    for (const NamedGuid &named : guids_)
      if (named.Name == text) return named.Guid;
    given_name.clear();
    EFI_GUID guid{};
    if (ParseGuid(text, &guid)) return guid;
    Fail(where,
         "\"" + text + "\" is neither a GUID nor the name of a space or of an entry of \"guids\"");
  }

  void ParseSpaces(const json &spaces) {
    // A wrong type here is recorded and Parse goes on, so faults in the other sections are still
    // reported in the same run.
    if (!spaces.is_array()) return Collect([&] { Fail("spaces", "must be an array"); });
    for (size_t i = 0; i < spaces.size(); ++i) Collect([&] { ParseSpace(spaces[i], i); });
  }

  void ParseSpace(const json &entry, size_t i) {
    std::string where = "spaces[" + std::to_string(i) + "]";
    CheckKeys(entry, where, {"name", "guid"});
    if (!entry.contains("name") || !entry.contains("guid"))
      Fail(where, "needs \"name\" and \"guid\"");
    SpaceDesc space;
    space.Name = ReadString(entry["name"], where + ".name");
    AsciiBytes(space.Name, where + ".name");
    space.Guid = ReadGuid(entry["guid"], where + ".guid");
    // Only the name must be unique. Two spaces may share a GUID, which is why CheckUniqueness
    // compares external numbers by GUID and not by space.
    for (const SpaceDesc &other : model_.Spaces)
      if (other.Name == space.Name) Fail(where, "space \"" + space.Name + "\" is declared twice");
    model_.Spaces.push_back(space);
  }

  void ParseGuids(const json &guids) {
    if (!guids.is_array()) return Collect([&] { Fail("guids", "must be an array"); });
    for (size_t i = 0; i < guids.size(); ++i)
      Collect([&] {
        std::string where = "guids[" + std::to_string(i) + "]";
        CheckKeys(guids[i], where, {"name", "guid"});
        if (!guids[i].contains("name") || !guids[i].contains("guid"))
          Fail(where, "needs \"name\" and \"guid\"");
        // Both members are read before the entry is appended, and a braced list is evaluated left
        // to right, so a bad name is reported ahead of a bad GUID and a faulty entry is not
        // stored.
        guids_.push_back({ReadString(guids[i]["name"], where + ".name"),
                          ReadGuid(guids[i]["guid"], where + ".guid")});
      });
  }

  void ParseImageOptions(const json &options, const std::string &where, ImageOptions *out) {
    // Each option that is absent leaves the value already in *out, so the defaults are those of
    // ImageOptions.
    CheckKeys(options, where, {"names", "active_sku", "zero_fill", "align", "extra_guids"});
    if (options.contains("names")) out->Names = ReadBool(options["names"], where + ".names");
    if (options.contains("active_sku"))
      out->ActiveSku =
          static_cast<uint8_t>(ReadNumber(options["active_sku"], where + ".active_sku", 0xFF));
    if (options.contains("zero_fill"))
      out->ZeroFill = ReadBool(options["zero_fill"], where + ".zero_fill");
    if (options.contains("align")) out->Align = ReadBool(options["align"], where + ".align");
    if (options.contains("extra_guids")) {
      const json &extra = options["extra_guids"];
      if (!extra.is_array()) Fail(where + ".extra_guids", "must be an array");
      for (size_t i = 0; i < extra.size(); ++i)
        out->ExtraGuids.push_back(
            GuidReference(extra[i], where + ".extra_guids[" + std::to_string(i) + "]"));
    }
  }

  void ParseImages(const json &images) {
    CheckKeys(images, "images", {"pei", "dxe"});
    if (images.contains("pei")) ParseImageOptions(images["pei"], "images.pei", &model_.Pei);
    if (images.contains("dxe")) ParseImageOptions(images["dxe"], "images.dxe", &model_.Dxe);
  }

  void ParseVpdRegion(const json &region) {
    CheckKeys(region, "vpd_region", {"base", "size"});
    if (!region.contains("base") || !region.contains("size"))
      Fail("vpd_region", "needs \"base\" and \"size\"");
    model_.VpdBase = ReadNumber(region["base"], "vpd_region.base", 0xFFFFFFFF);
    model_.VpdSize =
        static_cast<uint32_t>(ReadNumber(region["size"], "vpd_region.size", 0x1000000));
    // Compares the end of the region, not its start: base 0xFFFFF000 with size 0x1000 ends exactly
    // at 4 GiB and passes, while size 0x1001 is refused.
    if (*model_.VpdBase + model_.VpdSize > 0x100000000ull)
      Fail("vpd_region", "the region must lie below 4 GiB (VPD offsets are 32-bit addresses)");
  }

  void ParseToken(const json &token, size_t index) {
    std::string where = "tokens[" + std::to_string(index) + "]";
    CheckKeys(token, where,
              {"name", "space", "phase", "number", "external", "type", "max_size", "kind", "value",
               "skus", "sku_order", "allow_missing_default_sku", "variable", "vendor",
               "value_offset", "vpd_offset", "zero_fill", "comment"});
    // The token is built locally and added to the model only at the end, so a fault anywhere below
    // leaves no partial token behind. Type and kind are read before any value, because encoding
    // and the SKU checks depend on them.
    TokenDesc out;
    if (!token.contains("name")) Fail(where, "missing \"name\"");
    out.Name = ReadString(token["name"], where + ".name");
    AsciiBytes(out.Name, where + ".name");
    // Carries the name itself because CheckUniqueness adds its messages directly, without passing
    // through Collect and its label.
    out.Where = where + " (" + out.Name + ")";

    if (!token.contains("space")) Fail(where, "missing \"space\"");
    std::string space = ReadString(token["space"], where + ".space");
    auto found = std::find_if(model_.Spaces.begin(), model_.Spaces.end(),
                              [&](const SpaceDesc &s) { return s.Name == space; });
    if (found == model_.Spaces.end()) Fail(where + ".space", "unknown space \"" + space + "\"");
    // Stored as an index into model_.Spaces, which stays valid because the spaces are complete
    // before the first token is read.
    out.Space = static_cast<size_t>(found - model_.Spaces.begin());

    if (!token.contains("phase")) Fail(where, "missing \"phase\" (\"PEI\" or \"DXE\")");
    std::string phase = ReadString(token["phase"], where + ".phase");
    if (phase == "PEI") {
      out.TokenPhase = Phase::Pei;
    } else if (phase == "DXE") {
      out.TokenPhase = Phase::Dxe;
    } else {
      Fail(where + ".phase", "unknown phase \"" + phase + "\" (\"PEI\" or \"DXE\")");
    }

    // Only the 16-bit range is checked here; the number is kept as an expectation and is not
    // compared with anything in the parser.
    if (token.contains("number"))
      out.ExpectedNumber =
          static_cast<uint32_t>(ReadNumber(token["number"], where + ".number", 0xFFFF));
    if (token.contains("external")) {
      out.External = true;
      out.ExternalNumber =
          static_cast<uint32_t>(ReadNumber(token["external"], where + ".external", 0xFFFFFFFF));
    }

    if (!token.contains("type")) Fail(where, "missing \"type\"");
    std::string type = ReadString(token["type"], where + ".type");
    if (!ParseDatumType(type, &out.Type))
      Fail(where + ".type",
           "unknown type \"" + type + "\" (UINT8, UINT16, UINT32, UINT64, BOOLEAN or POINTER)");
    if (token.contains("kind")) {
      std::string kind = ReadString(token["kind"], where + ".kind");
      if (!ParseValueKind(kind, &out.Kind))
        Fail(where + ".kind", "unknown kind \"" + kind + "\" (data, string, vpd or hii)");
    }
    bool pointer = out.Type == DatumType::Pointer;
    if (out.Kind == ValueKind::String && !pointer)
      Fail(where + ".kind", "kind \"string\" needs type POINTER");
    if (token.contains("max_size") && !pointer)
      Fail(where + ".max_size", "\"max_size\" belongs to POINTER tokens only");
    // These keys are refused for other kinds instead of being ignored, so a misplaced one does not
    // silently have no effect. ParseSkus repeats the test for keys inside a SKU entry.
    if (out.Kind != ValueKind::Hii)
      for (const char *key : {"variable", "vendor", "value_offset"})
        if (token.contains(key))
          Fail(where + "." + key, std::string("\"") + key + "\" belongs to kind \"hii\" only");
    if (out.Kind != ValueKind::Vpd && token.contains("vpd_offset"))
      Fail(where + ".vpd_offset", "\"vpd_offset\" belongs to kind \"vpd\" only");
    if (token.contains("zero_fill"))
      out.ZeroFillAllowed = ReadBool(token["zero_fill"], where + ".zero_fill");

    // Holds the fields given at token level. With "skus" it is the template each SKU starts from;
    // otherwise it becomes the token's single element.
    ElementDesc base;
    ReadElementFields(token, where, &base);
    if (token.contains("skus")) {
      if (token.contains("value"))
        Fail(where + ".skus", "give either \"value\" or \"skus\", not both");
      out.Sku = true;
      ParseSkus(token, where, base, &out);
    } else {
      if (token.contains("sku_order") || token.contains("allow_missing_default_sku"))
        Fail(where, "\"sku_order\" and \"allow_missing_default_sku\" need \"skus\"");
      if (token.contains("value"))
        base.Value = EncodeValue(token["value"], out, where + ".value");
      else
        base.Value = DefaultValue(out);
      out.Elements.push_back(base);
    }
    CheckElements(token, where, &out);
    model_.Tokens.push_back(std::move(out));
  }

  std::vector<uint8_t> EncodeValue(const json &value, const TokenDesc &token,
                                   const std::string &where) {
    if (token.Type == DatumType::Pointer) return PointerValue(value, where);
    return FixedValue(value, token.Type, where);
  }

  std::vector<uint8_t> DefaultValue(const TokenDesc &token) {
    // A UINT32 without a value becomes four zero bytes. POINTER has width 0, so its default is an
    // empty value without even a NUL.
    return std::vector<uint8_t>(DatumWidth(token.Type), 0);
  }

  // Fields that a SKU entry may override: variable, vendor, value_offset, vpd_offset.
  void ReadElementFields(const json &object, const std::string &where, ElementDesc *element) {
    if (object.contains("variable")) {
      std::string name = ReadString(object["variable"], where + ".variable");
      if (name.empty()) Fail(where + ".variable", "\"variable\" must not be empty");
      element->VariableName = Ucs2(name, where + ".variable");
      // The stored name includes its NUL, so "Setup" is six units. Since an empty name was refused
      // above, an empty VariableName later means that no "variable" was given, which is what
      // CheckElements tests.
      element->VariableName.push_back(0);
    }
    if (object.contains("vendor"))
      element->Vendor = GuidReference(object["vendor"], where + ".vendor", &element->VendorName);
    if (object.contains("value_offset"))
      element->ValueOffset = static_cast<uint16_t>(
          ReadNumber(object["value_offset"], where + ".value_offset", 0xFFFF));
    if (object.contains("vpd_offset"))
      element->VpdOffset = static_cast<uint32_t>(
          ReadNumber(object["vpd_offset"], where + ".vpd_offset", 0xFFFFFFFF));
  }

  void ParseSkus(const json &token, const std::string &where, const ElementDesc &base,
                 TokenDesc *out) {
    const json &skus = token["skus"];
    if (!skus.is_object() || skus.empty())
      Fail(where + ".skus", "\"skus\" must be a non-empty object {\"id\": value}");
    // Entries are gathered here first, so they can be sorted and checked before any of them is put
    // into the token in its final order.
    std::vector<ElementDesc> by_id;
    for (auto it = skus.begin(); it != skus.end(); ++it) {
      std::string entry_where = where + ".skus[\"" + it.key() + "\"]";
      // Starts as a copy of the token-level fields, so an entry overrides only the keys it names
      // and inherits the others.
      ElementDesc element = base;
      // JSON keys are strings, so the id goes through the string form of ReadNumber. "1" and "0x1"
      // are different keys with the same id, which is the duplicate the loop below catches.
      element.SkuId = static_cast<uint8_t>(ReadNumber(json(it.key()), entry_where + " id", 0xFF));
      for (const ElementDesc &other : by_id)
        if (other.SkuId == element.SkuId)
          Fail(where, "SKU id " + std::to_string(element.SkuId) + " appears twice");
      const json &entry = it.value();
      // {"value": ...} with overrides, or the bare value.
      if (entry.is_object() &&
          (entry.contains("value") || entry.contains("variable") || entry.contains("vendor") ||
           entry.contains("value_offset") || entry.contains("vpd_offset"))) {
        CheckKeys(entry, entry_where,
                  {"value", "variable", "vendor", "value_offset", "vpd_offset"});
        if (out->Kind != ValueKind::Hii)
          for (const char *key : {"variable", "vendor", "value_offset"})
            if (entry.contains(key))
              Fail(entry_where, std::string("\"") + key + "\" belongs to kind \"hii\" only");
        if (out->Kind != ValueKind::Vpd && entry.contains("vpd_offset"))
          Fail(entry_where, "\"vpd_offset\" belongs to kind \"vpd\" only");
        ReadElementFields(entry, entry_where, &element);
        element.Value = entry.contains("value")
                            ? EncodeValue(entry["value"], *out, entry_where + ".value")
                            : DefaultValue(*out);
      } else {
        // An object without any of the override keys, such as {"ascii": "x"}, also lands here and
        // is read as a plain pointer value.
        element.Value = EncodeValue(entry, *out, entry_where);
      }
      by_id.push_back(element);
    }
    // The JSON object iterates its keys as text, which puts "10" before "2"; the numeric sort
    // gives ascending ids when there is no "sku_order". It also puts id 0, if present, at the
    // front for the check below.
    std::sort(by_id.begin(), by_id.end(),
              [](const ElementDesc &a, const ElementDesc &b) { return a.SkuId < b.SkuId; });
    bool allow_missing =
        token.contains("allow_missing_default_sku") &&
        ReadBool(token["allow_missing_default_sku"], where + ".allow_missing_default_sku");
    if (!allow_missing && by_id.front().SkuId != 0)
      Fail(where,
           "\"skus\" must include SKU id 0, the default (set \"allow_missing_default_sku\" to "
           "build one without it)");
    if (!token.contains("sku_order")) {
      out->Elements = by_id;
      return;
    }
    const json &order = token["sku_order"];
    if (!order.is_array()) Fail(where + ".sku_order", "must be an array of SKU ids");
    for (size_t i = 0; i < order.size(); ++i) {
      uint8_t id = static_cast<uint8_t>(
          ReadNumber(order[i], where + ".sku_order[" + std::to_string(i) + "]", 0xFF));
      // Each id found is removed from by_id, so a repeated id and an unknown id both fail this
      // search, and whatever remains after the loop was not listed. For ids 0, 1 and 2, [0, 2, 1]
      // is accepted, while [0, 1] leaves 2 over and is refused.
      auto it = std::find_if(by_id.begin(), by_id.end(),
                             [&](const ElementDesc &e) { return e.SkuId == id; });
      if (it == by_id.end())
        Fail(where + ".sku_order",
             "id " + std::to_string(id) + " is not a key of \"skus\" or appears twice");
      out->Elements.push_back(*it);
      by_id.erase(it);
    }
    if (!by_id.empty()) Fail(where + ".sku_order", "must list every id of \"skus\" once");
  }

  void CheckElements(const json &token, const std::string &where, TokenDesc *out) {
    bool pointer = out->Type == DatumType::Pointer;
    if (pointer) {
      // The size limit is per token, so the largest value over all SKUs decides. The sizes include
      // the NUL of text values: "abc" needs 4 bytes, and a "max_size" of 3 is refused.
      uint32_t largest = 0;
      for (const ElementDesc &element : out->Elements)
        largest = std::max<uint32_t>(largest, static_cast<uint32_t>(element.Value.size()));
      if (token.contains("max_size")) {
        out->MaxSize =
            static_cast<uint32_t>(ReadNumber(token["max_size"], where + ".max_size", 0xFFFF));
        if (largest > out->MaxSize)
          Fail(where + ".max_size", "a value of " + std::to_string(largest) +
                                        " bytes exceeds \"max_size\" " +
                                        std::to_string(out->MaxSize));
      } else {
        // Without "max_size" the largest value sets the limit, and it must meet the same 16-bit
        // bound that ReadNumber applies to a given one.
        if (largest > 0xFFFF)
          Fail(where, "a value larger than 65535 bytes does not fit a size-table entry");
        out->MaxSize = largest;
      }
    }
    for (const ElementDesc &element : out->Elements) {
      std::string sku_where = out->Sku ? where + " SKU " + std::to_string(element.SkuId) : where;
      if (out->Kind == ValueKind::Hii) {
        if (element.VariableName.empty()) Fail(sku_where, "kind \"hii\" needs \"variable\"");
        // Looks in the JSON for where a vendor was given: one on the token reaches every SKU
        // through the copied base, otherwise this SKU's own entry must have it.
        if (!token.contains("vendor") && !HasOverride(token, element.SkuId, "vendor"))
          Fail(sku_where, "kind \"hii\" needs \"vendor\"");
      }
      // A VPD element without its own offset is accepted when the description has a region; the
      // offset then stays unset in the model.
      if (out->Kind == ValueKind::Vpd && !element.VpdOffset && !model_.VpdBase)
        Fail(sku_where,
             "kind \"vpd\" needs \"vpd_offset\" (or a \"vpd_region\" to place the value in)");
    }
  }

  bool HasOverride(const json &token, uint8_t id, const char *key) {
    if (!token.contains("skus")) return false;
    for (auto it = token["skus"].begin(); it != token["skus"].end(); ++it) {
      // Keys are compared as numbers so that "0x1" matches id 1. ParseSkus has already read every
      // key successfully, so this call does not fail and needs no path.
      if (ReadNumber(json(it.key()), "", 0xFF) == id && it.value().is_object() &&
          it.value().contains(key))
        return true;
    }
    return false;
  }

  // Each duplicate is reported at its second use, naming the first; indexed
  // so that databases of tens of thousands of tokens check quickly.
  void CheckUniqueness() {
    // Names are unique within one space, across both phases. External numbers are keyed by phase,
    // GUID and number, so PEI and DXE may reuse a number, but two spaces with the same GUID share
    // one range.
    std::map<std::pair<size_t, std::string>, size_t> names;
    std::map<std::tuple<int, std::string, uint32_t>, size_t> externals;
    for (size_t i = 0; i < model_.Tokens.size(); ++i) {
      const TokenDesc &a = model_.Tokens[i];
      // The token's own index stands for no clash. emplace keeps the existing entry when the key
      // is taken, so a third use of a name is also reported against the first.
      size_t name_clash = i, external_clash = i;
      auto name = names.emplace(std::make_pair(a.Space, a.Name), i);
      if (!name.second) name_clash = name.first->second;
      if (a.External) {
        const EFI_GUID &guid = model_.Spaces[a.Space].Guid;
        // The GUID's raw bytes serve as the map key, because a string has the ordering that
        // std::map needs.
        std::string guid_bytes(reinterpret_cast<const char *>(&guid), sizeof(EFI_GUID));
        auto external = externals.emplace(std::make_tuple(static_cast<int>(a.TokenPhase),
                                                          guid_bytes, a.ExternalNumber),
                                          i);
        if (!external.second) external_clash = external.first->second;
      }
      if (name_clash < i)
        errors_.push_back(a.Where + ": token \"" + a.Name + "\" is already declared in space \"" +
                          model_.Spaces[a.Space].Name + "\" by " + model_.Tokens[name_clash].Where);
      if (external_clash < i)
        errors_.push_back(a.Where + ": external number " + std::to_string(a.ExternalNumber) +
                          " is already used in this space and phase by " +
                          model_.Tokens[external_clash].Where);
    }
  }

  DescriptionModel &model_;
  std::vector<NamedGuid> guids_;
  std::vector<std::string> errors_;
};

}  // namespace

// Size in bytes of a fixed-width value. POINTER yields 0 because its length comes from the value
// itself, so callers must handle that type before using the width.
uint32_t DatumWidth(DatumType type) {
  switch (type) {
    case DatumType::Uint8:
    case DatumType::Boolean: return 1;
    case DatumType::Uint16: return 2;
    case DatumType::Uint32: return 4;
    case DatumType::Uint64: return 8;
    case DatumType::Pointer: return 0;
  }
  return 0;
}

const char *DatumTypeName(DatumType type) {
  switch (type) {
    case DatumType::Uint8: return "UINT8";
    case DatumType::Uint16: return "UINT16";
    case DatumType::Uint32: return "UINT32";
    case DatumType::Uint64: return "UINT64";
    case DatumType::Boolean: return "BOOLEAN";
    case DatumType::Pointer: return "POINTER";
  }
  return "?";
}

const char *ValueKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Data: return "data";
    case ValueKind::String: return "string";
    case ValueKind::Vpd: return "vpd";
    case ValueKind::Hii: return "hii";
  }
  return "?";
}

DescriptionErrors::DescriptionErrors(std::vector<std::string> errors)
    : formats::Error(Joined(errors)), errors_(std::move(errors)) {}

std::string DescriptionErrors::Joined(const std::vector<std::string> &errors) {
  std::string text;
  // Puts one message on each line with no trailing newline, so what() prints the whole list, while
  // errors_ keeps the messages separate.
  for (const std::string &error : errors) text += (text.empty() ? "" : "\n") + error;
  return text;
}

DescriptionModel ParseDescription(const nlohmann::json &desc) {
  DescriptionModel model;
  try {
    // Collect catches only formats::Error. An exception from the JSON library itself ends the
    // parse at once and is converted here, so callers have a single error type to handle;
    // DescriptionErrors derives from it and passes through unchanged.
    Parser(&model).Parse(desc);
  } catch (const nlohmann::json::exception &e) {
    throw formats::Error(formats::JsonMessage(e.what()));
  }
  return model;
}

}  // namespace pcdimage

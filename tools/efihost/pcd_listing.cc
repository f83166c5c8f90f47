#include "tools/efihost/pcd_listing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>

#include "formats/bytes.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

// A walk that never ends would hang the tool; no database holds this many.
constexpr size_t kWalkLimit = 0x10000;

// Known tells a real answer from the defaults: when it is false, Type is still 0 and must not be
// taken as a type.
struct Info {
  bool Known = false;
  EFI_PCD_TYPE Type = 0;
  uint64_t Size = 0;
  std::string Name;
};

// A null guid asks about a token of the local numbering, otherwise number is an external one. A
// missing protocol or a failed query both come back with Known false.
Info QueryInfo(platform::Platform &plat, const PcdProtocols &p, const EFI_GUID *guid,
               UINTN number) {
  Info info;
  if (p.GetPcdInfo == nullptr) return info;
  EFI_PCD_INFO raw{};
  if (EFI_ERROR(p.GetPcdInfo->GetInfo(guid, number, &raw))) return info;
  info.Known = true;
  info.Type = raw.PcdType;
  info.Size = raw.PcdSize;
  // The name is copied before the buffer goes back to the pool; freeing it first would leave the
  // copy reading released memory.
  if (raw.PcdName != nullptr) info.Name = raw.PcdName;
  FreeHandedBuffer(plat, raw.PcdName);
  return info;
}

// Puts the lowest byte first, so numbers and pointer data share one byte form: 0x1234 with width 2
// gives 34 12.
std::vector<uint8_t> Little(uint64_t value, size_t width) {
  std::vector<uint8_t> bytes(width);
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// Reads the value with the reader its type calls for; without a type, the
// pointer reader's bytes of the reported size.
using ReadableFn = std::function<size_t(const void *)>;

// Needs p.Pcd when guid is set and p.Token when it is not. The null flag is written only on the
// pointer path, so the caller must set it to false beforehand.
std::vector<uint8_t> ReadValue(const PcdProtocols &p, const EFI_GUID *guid, UINTN number,
                               const Info &info, uint64_t size, const ReadableFn &readable,
                               bool *null) {
  bool by_guid = guid != nullptr;
  EFI_PCD_PROTOCOL *pcd = p.Pcd;
  PCD_TOKEN_PROTOCOL *tp = p.Token;
  switch (info.Known ? info.Type : EFI_PCD_TYPE_PTR) {
    case EFI_PCD_TYPE_8:
      return Little(by_guid ? pcd->Get8(guid, number) : tp->TokenGet8(number), 1);
    case EFI_PCD_TYPE_BOOL:
      return Little(by_guid ? pcd->GetBool(guid, number) : tp->TokenGetBool(number), 1);
    case EFI_PCD_TYPE_16:
      return Little(by_guid ? pcd->Get16(guid, number) : tp->TokenGet16(number), 2);
    case EFI_PCD_TYPE_32:
      return Little(by_guid ? pcd->Get32(guid, number) : tp->TokenGet32(number), 4);
    case EFI_PCD_TYPE_64:
      return Little(by_guid ? pcd->Get64(guid, number) : tp->TokenGet64(number), 8);
    default: {
      const uint8_t *value = static_cast<const uint8_t *>(by_guid ? pcd->GetPtr(guid, number)
                                                                  : tp->TokenGetPtr(number));
      *null = value == nullptr;
      if (value == nullptr) return {};
      // The reported size is cut to what the memory behind the pointer holds. With size 32 and 16
      // readable bytes, 16 are copied and Describe records the other 16 as PastEnd.
      return std::vector<uint8_t>(value, value + std::min<uint64_t>(size, readable(value)));
    }
  }
}

ListedToken Describe(platform::Platform &plat, const PcdProtocols &p, const EFI_GUID *guid,
                     UINTN number, const ReadableFn &readable) {
  ListedToken token;
  token.External = guid != nullptr;
  token.Number = number;
  if (guid != nullptr) token.SpaceGuid = *guid;
  Info info = QueryInfo(plat, p, guid, number);
  token.Name = info.Known && !info.Name.empty() ? info.Name : "-";
  if (token.Name.size() > kShownNameLength) {
    token.NameLength = token.Name.size();
    token.Name.resize(kShownNameLength);
  }
  token.Type = info.Known ? PcdTypeShortName(info.Type) : "-";
  token.Size =
      info.Known ? info.Size
                 : (guid != nullptr ? p.Pcd->GetSize(guid, number) : p.Token->TokenGetSize(number));
  bool null = false;
  token.Value = ReadValue(p, guid, number, info, token.Size, readable, &null);
  bool pointer = !info.Known || info.Type == EFI_PCD_TYPE_PTR;
  if (pointer && !null && token.Value.size() < token.Size)
    token.PastEnd = token.Size - token.Value.size();
  return token;
}

// "text..." with the whole length, for text cut to `shown` characters.
std::string ClippedQuoted(const std::string &text, size_t length, size_t shown) {
  if (length <= shown) return Quoted(text);
  return Quoted(text.substr(0, shown)) + "... (" + std::to_string(length) + " characters)";
}

std::string ValueText(const std::string &type, uint64_t size, const std::vector<uint8_t> &v,
                      uint64_t past_end) {
  if (type != "POINTER" && type != "-") return Hex(formats::LoadLeN(v.data(), v.size()));
  if (v.empty() && past_end == 0) return size == 0 ? "(empty)" : "null";
  // Only a known pointer token is shown as text; without a type it may be a number.
  std::optional<DecodedText> text;
  if (type == "POINTER") text = TextOfValue(v);
  if (text) {
    std::string shown =
        ClippedQuoted(ClipText(text->Text, kShownTextLength), text->Length, kShownTextLength);
    return text->Encoding == TextEncoding::Ucs2 ? "L" + shown : shown;
  }
  const size_t shown = std::min(v.size(), size_t{16});
  std::string hex = "hex:" + HexBytes(v.data(), shown);
  if (v.size() > shown) hex += "...";
  if (past_end != 0) hex += " (" + Hex(past_end) + " bytes past the end)";
  return hex;
}

std::string ValueText(const ListedToken &token) {
  return ValueText(token.Type, token.Size, token.Value, token.PastEnd);
}

std::string TokenColumn(const ListedToken &token) {
  if (!token.External) return Hex(token.Number);
  std::string space = token.SpaceName.empty() ? GuidText(token.SpaceGuid) : token.SpaceName;
  std::string text = space + "/" + Hex(token.Number);
  // TokenNumber is 0 until AddFacts finds the external number in the catalogue, so the parentheses
  // appear only for a known mapping.
  if (token.TokenNumber != 0) text += " (" + Hex(token.TokenNumber) + ")";
  return text;
}

std::string SkuColumn(const ListedToken &token) {
  if (token.SameSkuValuesAs != 0) return "as token " + Hex(token.SameSkuValuesAs);
  std::string text;
  for (const ListedToken::SkuValue &sku : token.SkuValues)
    text += (text.empty() ? "" : " ") + Hex(sku.Sku) + ":" +
            ValueText(token.Type, sku.Size, sku.Value, sku.PastEnd);
  return text;
}

// Each SKU's value, read with that SKU made active; the active SKU returns.
void ReadSkuValues(platform::Platform &plat, const PcdProtocols &p, const EFI_GUID *guid,
                   const std::vector<uint8_t> &skus, const ReadableFn &readable,
                   ListedToken *token) {
  if (p.GetPcdInfo == nullptr) return;
  UINTN active = p.GetPcdInfo->GetSku();
  std::vector<uint8_t> ordered = skus;
  std::sort(ordered.begin(), ordered.end());
  for (uint8_t sku : ordered) {
    p.Pcd->SetSku(sku);
    ListedToken under = Describe(plat, p, guid, static_cast<UINTN>(token->Number), readable);
    token->SkuValues.push_back({sku, under.Size, std::move(under.Value), under.PastEnd});
  }
  p.Pcd->SetSku(active);
}

// Adds the images' facts to a listed token. `with_skus` holds the tokens
// whose SKU values the listing read; a token that has one's values by
// construction refers to it, so a head shared by many tokens is read once.
void AddFacts(platform::Platform &plat, const PcdProtocols &p, const ImageCatalog *catalog,
              const EFI_GUID *guid, const ReadableFn &readable, std::set<uint64_t> *with_skus,
              ListedToken *token) {
  if (catalog == nullptr) return;
  uint64_t number = token->Number;
  if (token->External) {
    auto found = catalog->ExternalNumbers.find(GuidText(token->SpaceGuid) + "/" + Hex(number));
    if (found == catalog->ExternalNumbers.end()) return;
    number = token->TokenNumber = found->second;
  }
  auto facts = catalog->Tokens.find(number);
  if (facts == catalog->Tokens.end()) return;
  token->Kind = facts->second.Kind;
  const TokenFacts &known = facts->second;
  // Per-SKU values need GetSku to restore the active SKU afterwards.
  if (!known.Skus || known.Skus->empty() || p.GetPcdInfo == nullptr) return;
  if (known.SameValuesAs != 0 && with_skus->count(known.SameValuesAs) != 0) {
    token->SameSkuValuesAs = known.SameValuesAs;
    return;
  }
  ReadSkuValues(plat, p, guid, *known.Skus, readable, token);
  with_skus->insert(number);
}

}  // namespace

std::vector<ListedToken> ListDatabase(platform::Platform &plat, const PcdProtocols &p,
                                      const ReadableFn &readable, const ImageCatalog *catalog) {
  std::vector<ListedToken> tokens;
  std::set<uint64_t> with_skus;
  if (p.Pcd == nullptr || p.Token == nullptr) return tokens;
  plat.Activate();
  UINTN cursor = 0;
  for (size_t steps = 0;
       steps < kWalkLimit && !EFI_ERROR(p.Pcd->GetNextToken(nullptr, &cursor)) && cursor != 0;
       ++steps) {
    tokens.push_back(Describe(plat, p, nullptr, cursor, readable));
    AddFacts(plat, p, catalog, nullptr, readable, &with_skus, &tokens.back());
  }

  const EFI_GUID *space = nullptr;
  for (size_t spaces = 0;
       spaces < kWalkLimit && !EFI_ERROR(p.Pcd->GetNextTokenSpace(&space)) && space != nullptr;
       ++spaces) {
    EFI_GUID guid = *space;
    Info space_info = QueryInfo(plat, p, &guid, 0);
    UINTN external = 0;
    // A number met twice would repeat the same steps for ever.
    std::set<UINTN> seen;
    for (size_t steps = 0;
         steps < kWalkLimit && !EFI_ERROR(p.Pcd->GetNextToken(&guid, &external)) && external != 0 &&
         seen.insert(external).second;
         ++steps) {
      ListedToken token = Describe(plat, p, &guid, external, readable);
      token.SpaceName = space_info.Name;
      AddFacts(plat, p, catalog, &guid, readable, &with_skus, &token);
      tokens.push_back(token);
    }
  }
  return tokens;
}

std::string ListingTable(const std::vector<ListedToken> &tokens) {
  bool kinds = std::any_of(tokens.begin(), tokens.end(),
                           [](const ListedToken &t) { return !t.Kind.empty(); });
  bool skus = std::any_of(tokens.begin(), tokens.end(), [](const ListedToken &t) {
    return !t.SkuValues.empty() || t.SameSkuValuesAs != 0;
  });
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head = {"TOKEN", "NAME", "TYPE"};
  if (kinds) head.push_back("KIND");
  head.insert(head.end(), {"SIZE", "VALUE"});
  if (skus) head.push_back("PER SKU");
  rows.push_back(head);
  for (const ListedToken &token : tokens) {
    std::string name = token.Name;
    if (token.NameLength != 0) name += "...(" + std::to_string(token.NameLength) + ")";
    std::vector<std::string> row = {TokenColumn(token), name, token.Type};
    if (kinds) row.push_back(token.Kind.empty() ? "-" : token.Kind);
    row.insert(row.end(), {Hex(token.Size), ValueText(token)});
    if (skus) row.push_back(SkuColumn(token));
    rows.push_back(row);
  }
  std::vector<size_t> width(head.size(), 0);
  for (const auto &row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  std::string text;
  for (const auto &row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  if (tokens.empty()) text += "(the database lists no tokens)\n";
  return text;
}

namespace {

// A value in the JSON output's form: a fixed-width one as its number beside
// its bytes; a pointer value as its bytes (the first kShownValueBytes) and,
// when it is text, the text.
void AddValueJson(const std::string &type, uint64_t size, const std::vector<uint8_t> &v,
                  uint64_t past_end, nlohmann::ordered_json *out) {
  nlohmann::ordered_json &entry = *out;
  const bool fixed = type != "POINTER" && type != "-";
  if (fixed) entry["value"] = formats::LoadLeN(v.data(), v.size());
  const size_t shown = std::min(v.size(), kShownValueBytes);
  entry["bytes"] = SpacedHexBytes(v.data(), shown);
  entry["length"] = fixed ? v.size() : size;
  if (shown < v.size() || past_end != 0) entry["truncated"] = true;
  if (past_end != 0) entry["past_end"] = past_end;
  if (type != "POINTER") return;
  if (std::optional<DecodedText> text = TextOfValue(v)) {
    entry["text"] = ClipText(text->Text, kShownTextLength);
    entry["encoding"] = TextEncodingName(text->Encoding);
    if (text->Length > kShownTextLength) entry["text_length"] = text->Length;
  }
}

}  // namespace

nlohmann::ordered_json ListingJson(const std::vector<ListedToken> &tokens) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ListedToken &token : tokens) {
    nlohmann::ordered_json entry;
    if (token.External) {
      entry["space"] = GuidText(token.SpaceGuid);
      if (!token.SpaceName.empty()) entry["space_name"] = token.SpaceName;
      entry["external"] = token.Number;
      if (token.TokenNumber != 0) entry["token"] = token.TokenNumber;
    } else {
      entry["token"] = token.Number;
    }
    entry["name"] = token.Name;
    if (token.NameLength != 0) entry["name_length"] = token.NameLength;
    entry["type"] = token.Type;
    if (!token.Kind.empty()) entry["kind"] = token.Kind;
    entry["size"] = token.Size;
    AddValueJson(token.Type, token.Size, token.Value, token.PastEnd, &entry);
    if (token.SameSkuValuesAs != 0) entry["skus_same_as_token"] = token.SameSkuValuesAs;
    if (!token.SkuValues.empty()) {
      nlohmann::ordered_json per_sku = nlohmann::ordered_json::object();
      for (const ListedToken::SkuValue &sku : token.SkuValues) {
        nlohmann::ordered_json value;
        value["size"] = sku.Size;
        AddValueJson(token.Type, sku.Size, sku.Value, sku.PastEnd, &value);
        per_sku[std::to_string(sku.Sku)] = value;
      }
      entry["skus"] = per_sku;
    }
    list.push_back(entry);
  }
  return list;
}

}  // namespace efihost

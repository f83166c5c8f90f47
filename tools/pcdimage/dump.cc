// Decodes a PCD database image for inspection. Every load is bounds-checked
// against the image as the driver sees it (initialised bytes followed by the
// zero-fill area); what cannot be read is reported, never guessed.
//
// The output stays proportional to the image whatever the image shares: a
// SKU head, list or name used by many tokens is decoded and listed once and
// referred to afterwards, at most kShownBytes of a value are listed, names
// are scanned once per NUL they end at, and the number of elements decoded is
// bounded by the image's initialised size (DumpLimitError past it).
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <tuple>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hex.h"
#include "formats/text_encoding.h"
#include "pcd/image_format.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {
namespace {

using nlohmann::json;

// Bytes of a value listed in full; longer values are listed as their start.
constexpr uint32_t kShownBytes = 64;
// Bytes of a pointer value examined for a text reading.
constexpr uint32_t kTextScanBytes = 1024;
// Characters of a name listed; longer names are listed as their start.
constexpr uint64_t kShownNameChars = 1024;

// Bytes 01 FF become "01 FF", and an empty vector gives an empty string. The buffer fits the
// longest piece: a space, two digits and the NUL.
std::string HexBytes(const std::vector<uint8_t> &bytes) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", bytes[i]);
    text += byte;
  }
  return text;
}

// The image as the driver sees it at run time: the initialised bytes, then
// the zero-fill area. The zero-fill bytes are never stored, so a header that
// claims gigabytes of them costs nothing to inspect.
class View {
 public:
  // Takes a copy, since ExtendByZeroFill later cuts it. Until that call the size is simply that of
  // the file.
  explicit View(const std::vector<uint8_t> &image) : bytes_(image), size_(image.size()) {}

  // Bytes past ImageLength are dropped so that they cannot be taken for zero-fill. A 100-byte file
  // with ImageLength 80 and ZeroFillLength 16 keeps 80 bytes and gets a size of 96. The sum is
  // made in 64 bits because the two 32-bit header fields could overflow a 32-bit one.
  void ExtendByZeroFill(uint32_t image_length, uint32_t zero_fill) {
    bytes_.resize(std::min<size_t>(bytes_.size(), image_length));
    size_ = uint64_t{bytes_.size()} + zero_fill;
  }

  uint64_t Size() const { return size_; }
  uint64_t Initialised() const { return bytes_.size(); }

  // A range that ends exactly at the size passes: with 96 bytes, 4 at offset 92 are accepted and 4
  // at 94 throw. `what` names the structure being read and ends up in the problem list.
  void Need(uint64_t offset, uint64_t size, const char *what) const {
    if (offset + size > size_)
      throw formats::Error(std::string(what) + " at " + formats::Hex(offset) + " (" +
                           std::to_string(size) + " bytes) lies beyond the image's " +
                           std::to_string(size_) + " bytes");
  }

  // Does no bounds check of its own. An offset past the stored bytes reads as 0, which is right
  // only after Need has shown that it lies in the zero-fill area.
  uint8_t At(uint64_t offset) const { return offset < bytes_.size() ? bytes_[offset] : 0; }

  uint8_t U8(uint64_t offset, const char *what) const { return Field(offset, 1, what)[0]; }
  uint16_t U16(uint64_t offset, const char *what) const {
    return formats::LoadLe16(Field(offset, 2, what).data());
  }
  uint32_t U32(uint64_t offset, const char *what) const {
    return formats::LoadLe32(Field(offset, 4, what).data());
  }
  EFI_GUID Guid(uint64_t offset, const char *what) const {
    return formats::LoadGuid(Bytes(offset, formats::GUID_SIZE, what), 0);
  }
  std::vector<uint8_t> Bytes(uint64_t offset, uint64_t size, const char *what) const {
    Need(offset, size, what);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    for (size_t i = 0; i < out.size(); ++i) out[i] = At(offset + i);
    return out;
  }

  // The image offset of the NUL unit (1 or 2 bytes) that ends the string at
  // `offset`. A string that starts inside one already scanned ends at the
  // same NUL, so each byte is scanned once however many names share it.
  uint64_t EndOfString(uint64_t offset, unsigned unit, const char *what) {
    std::map<uint64_t, uint64_t> &ends = unit == 1 ? ascii_ends_ : ucs2_ends_[offset & 1];
    auto known = ends.upper_bound(offset);
    if (known != ends.begin() && std::prev(known)->second >= offset)
      return std::prev(known)->second;
    for (uint64_t at = offset;; at += unit) {
      Need(at, unit, what);  // beyond the image: no NUL before its end
      if (At(at) == 0 && (unit == 1 || At(at + 1) == 0)) {
        ends[offset] = at;
        return at;
      }
    }
  }

 private:
  // The `width` (at most 8) bytes at `offset`, zero-fill included.
  std::array<uint8_t, 8> Field(uint64_t offset, unsigned width, const char *what) const {
    Need(offset, width, what);
    std::array<uint8_t, 8> field{};
    for (unsigned i = 0; i < width; ++i) field[i] = At(offset + i);
    return field;
  }

  std::vector<uint8_t> bytes_;  // the initialised bytes
  uint64_t size_ = 0;           // with the zero-fill area
  std::map<uint64_t, uint64_t> ascii_ends_;
  std::map<uint64_t, uint64_t> ucs2_ends_[2];  // by the parity of the start
};

bool Printable(uint32_t c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

// A text reading of a value, when its bytes look like a NUL-terminated ASCII
// or UCS-2 string.
void AddText(json *value, const std::vector<uint8_t> &bytes) {
  if (bytes.size() >= 2 && bytes.back() == 0) {
    bool ascii = true;
    for (size_t i = 0; i + 1 < bytes.size() && ascii; ++i) ascii = Printable(bytes[i]);
    if (ascii) {
      (*value)["text"] = std::string(bytes.begin(), bytes.end() - 1);
      (*value)["encoding"] = "ASCII";
      return;
    }
  }
  if (bytes.size() >= 4 && bytes.size() % 2 == 0 && bytes[bytes.size() - 1] == 0 &&
      bytes[bytes.size() - 2] == 0) {
    std::u16string units;
    for (size_t i = 0; i + 2 < bytes.size(); i += 2) {
      uint16_t unit = formats::LoadLe16(bytes.data() + i);
      if (!Printable(unit)) return;
      units += static_cast<char16_t>(unit);
    }
    (*value)["text"] = formats::Ucs2ToUtf8(units);
    (*value)["encoding"] = "UCS-2";
  }
}

// Expects the kind bits with the SKU bit already removed; a combination outside the list gives
// null, which the caller reports as invalid.
const char *KindName(uint32_t kind) {
  switch (kind) {
    case TOKEN_KIND_DATA: return "DATA";
    case TOKEN_KIND_STRING: return "STRING";
    case TOKEN_KIND_VPD: return "VPD";
    case TOKEN_KIND_HII: return "HII";
    case TOKEN_KIND_HII_STRING: return "HII_STRING";
  }
  return nullptr;
}

// The datum type as the information queries report it.
const char *TypeName(uint32_t descriptor) {
  // The boolean flag changes the name only at width 8; at other widths it is ignored here and
  // shows only as "bool_flag" in the dump.
  switch (descriptor & TOKEN_WIDTH_MASK) {
    case TOKEN_WIDTH_PTR: return "POINTER";
    case TOKEN_WIDTH_8: return (descriptor & TOKEN_FLAG_BOOL) ? "BOOLEAN" : "UINT8";
    case TOKEN_WIDTH_16: return "UINT16";
    case TOKEN_WIDTH_32: return "UINT32";
    case TOKEN_WIDTH_64: return "UINT64";
  }
  return nullptr;
}

class Dumper {
 public:
  Dumper(const std::vector<uint8_t> &image, const DumpOptions &options)
      : raw_(image), view_(image), options_(options) {}

  json Run() {
    json out = json::object();
    out["file_size"] = raw_.size();
    if (raw_.size() < PCD_HEADER_SIZE) {
      Problem("the image holds " + std::to_string(raw_.size()) +
              " bytes, fewer than the 64-byte header");
      out["problems"] = problems_;
      return out;
    }
    bool all_zero = true;
    for (uint32_t i = 0; i < PCD_HEADER_SIZE; ++i) all_zero = all_zero && raw_[i] == 0;
    if (all_zero) {
      out["empty"] = true;
      out["problems"] = problems_;
      return out;
    }
    out["header"] = Header();
    view_.ExtendByZeroFill(image_length_, zero_fill_length_);
    // Every element of a consistent image without shared lists holds at
    // least its SKU id byte, and the header alone is 64 bytes.
    element_budget_ = 2 * view_.Initialised();
    out["numbering"] = Numbering();
    out["guid_table"] = GuidTable();
    out["external_map"] = ExternalMap();
    out["size_table"] = SizeTable();
    json tokens = json::array();
    // The token table is build-time content: entries past the initialised
    // bytes (zero-fill or beyond) are claims, not tokens, and are not listed.
    uint32_t readable = token_count_;
    const uint64_t end = view_.Initialised();
    if (uint64_t{token_table_} + 4ull * token_count_ > end) {
      readable = token_table_ >= end ? 0 : static_cast<uint32_t>((end - token_table_) / 4);
      Problem("the token table (TokenTableOffset " + formats::Hex(token_table_) + ", TokenCount " +
                  std::to_string(token_count_) +
                  ") extends beyond the image's initialised bytes; only " +
                  std::to_string(readable) + " entries are shown",
              "TokenTableOffset");
    }
    for (uint32_t i = 0; i < readable; ++i) tokens.push_back(Token(i));
    out["tokens"] = std::move(tokens);
    out["variable_names"] = variable_names_;
    out["problems"] = problems_;
    return out;
  }

 private:
  void Problem(const std::string &what, const char *field = nullptr) {
    json problem = {{"message", what}};
    if (field) problem["field"] = field;
    problems_.push_back(std::move(problem));
  }

  void TokenProblem(uint32_t index, const std::string &what) {
    problems_.push_back({{"message", "token " + std::to_string(Number(index)) + ": " + what},
                         {"token_number", Number(index)}});
  }

  uint32_t Number(uint32_t index) const { return base_ + index + 1; }

  // Whether a table entry lies in the initialised bytes; the first one that
  // does not ends its table with one problem, not one line per claimed entry.
  bool InInitialised(uint64_t at, uint64_t size, const char *table, const char *field) {
    if (at + size <= view_.Initialised()) return true;
    Problem(std::string(table) + " (" + field +
                ") extends beyond the image's initialised bytes at " + formats::Hex(at),
            field);
    return false;
  }

  // One more element decoded; past the budget the dump cannot stay
  // proportional to the image and stops.
  void Spend() {
    if (++elements_decoded_ > element_budget_)
      throw DumpLimitError("the dump stops after " + std::to_string(element_budget_) +
                           " decoded values and heads, the most an image of " +
                           std::to_string(view_.Initialised()) +
                           " initialised bytes can hold without sharing them");
  }

  json Header() {
    EFI_GUID signature = formats::LoadGuid(raw_, HDR_SIGNATURE);
    image_length_ = formats::LoadLe32(raw_, HDR_IMAGE_LENGTH);
    zero_fill_length_ = formats::LoadLe32(raw_, HDR_ZERO_FILL_LENGTH);
    token_table_ = formats::LoadLe32(raw_, HDR_TOKEN_TABLE_OFFSET);
    external_map_ = formats::LoadLe32(raw_, HDR_EXTERNAL_MAP_OFFSET);
    guid_table_ = formats::LoadLe32(raw_, HDR_SPACE_GUID_TABLE_OFFSET);
    string_pool_ = formats::LoadLe32(raw_, HDR_STRING_POOL_OFFSET);
    size_table_ = formats::LoadLe32(raw_, HDR_SIZE_TABLE_OFFSET);
    name_table_ = formats::LoadLe32(raw_, HDR_NAME_TABLE_OFFSET);
    token_count_ = formats::LoadLe16(raw_, HDR_TOKEN_COUNT);
    external_count_ = formats::LoadLe16(raw_, HDR_EXTERNAL_TOKEN_COUNT);
    guid_count_ = formats::LoadLe16(raw_, HDR_SPACE_GUID_COUNT);
    bool signature_ok = formats::GuidEqual(signature, PCD_IMAGE_SIGNATURE_GUID);
    if (!signature_ok)
      Problem("Signature " + FormatGuid(signature) + " is not the database image signature",
              "Signature");
    if (raw_.size() < image_length_)
      Problem("the file holds " + std::to_string(raw_.size()) + " bytes, fewer than ImageLength " +
                  std::to_string(image_length_),
              "ImageLength");
    if (raw_.size() > image_length_)
      Problem("the file holds " + std::to_string(raw_.size() - image_length_) +
                  " bytes beyond ImageLength",
              "ImageLength");
    if (external_count_ > token_count_)
      Problem("ExternalTokenCount " + std::to_string(external_count_) + " exceeds TokenCount " +
                  std::to_string(token_count_),
              "ExternalTokenCount");
    return json{{"Signature", FormatGuid(signature)},
                {"SignatureValid", signature_ok},
                {"Reserved16", formats::LoadLe32(raw_, HDR_RESERVED16)},
                {"ImageLength", image_length_},
                {"ZeroFillLength", zero_fill_length_},
                {"TokenTableOffset", token_table_},
                {"ExternalMapOffset", external_map_},
                {"SpaceGuidTableOffset", guid_table_},
                {"StringPoolOffset", string_pool_},
                {"SizeTableOffset", size_table_},
                {"Reserved48", formats::LoadLe32(raw_, HDR_RESERVED48)},
                {"NameTableOffset", name_table_},
                {"TokenCount", token_count_},
                {"ExternalTokenCount", external_count_},
                {"SpaceGuidCount", guid_count_},
                {"ActiveSkuId", raw_[HDR_ACTIVE_SKU_ID]},
                {"Reserved63", raw_[HDR_RESERVED63]}};
  }

  // Which token number the image's first token has. Map entries hold
  // system-wide numbers, and every one names a token of this image, so the
  // largest of them, less TokenCount, is as many PEI tokens as there must at
  // least be (exactly as many when the image's last token is mapped, as
  // builders lay it out).
  json Numbering() {
    json out;
    // A count given by the caller wins over anything the map suggests.
    if (options_.PeiTokenCount) {
      base_ = *options_.PeiTokenCount;
      out["source"] = "given";
    } else {
      uint32_t largest = 0;
      for (uint32_t p = 0; p < external_count_; ++p) {
        uint64_t entry = uint64_t{external_map_} + EXTERNAL_ENTRY_SIZE * p;
        // Stops without a problem entry because ExternalMap walks the same table later and reports
        // where it ends.
        if (entry + EXTERNAL_ENTRY_SIZE > view_.Size()) break;
        largest = std::max<uint32_t>(largest, view_.U16(entry + EXTERNAL_ENTRY_LOCAL_TOKEN,
                                                        "external map entry"));
      }
      // With 10 tokens and a largest LocalToken of 25, base_ is 15 and the image's tokens are
      // numbered 16 to 25. With a largest of 8 the map proves nothing, so numbering from 1 is
      // assumed.
      base_ = largest > token_count_ ? largest - token_count_ : 0;
      out["source"] = largest > token_count_ ? "external map" : "assumed";
    }
    out["pei_token_count"] = base_;
    return out;
  }

  json GuidTable() {
    json out = json::array();
    for (uint32_t g = 0; g < guid_count_; ++g) {
      if (!InInitialised(uint64_t{guid_table_} + GUID_ENTRY_SIZE * g, GUID_ENTRY_SIZE,
                         "the GUID table", "SpaceGuidTableOffset"))
        break;
      out.push_back(
          FormatGuid(view_.Guid(uint64_t{guid_table_} + GUID_ENTRY_SIZE * g, "GUID table entry")));
    }
    return out;
  }

  std::string GuidAt(uint32_t index) {
    if (index >= guid_count_)
      throw formats::Error("GuidIndex " + std::to_string(index) + " is beyond SpaceGuidCount " +
                           std::to_string(guid_count_));
    return FormatGuid(
        view_.Guid(uint64_t{guid_table_} + GUID_ENTRY_SIZE * index, "GUID table entry"));
  }

  json ExternalMap() {
    json out = json::array();
    for (uint32_t p = 0; p < external_count_; ++p) {
      uint64_t entry = uint64_t{external_map_} + EXTERNAL_ENTRY_SIZE * p;
      if (!InInitialised(entry, EXTERNAL_ENTRY_SIZE, "the external map", "ExternalMapOffset"))
        break;
      uint32_t external = view_.U32(entry + EXTERNAL_ENTRY_EXTERNAL_TOKEN, "external map entry");
      uint16_t local_token = view_.U16(entry + EXTERNAL_ENTRY_LOCAL_TOKEN, "external map entry");
      uint16_t guid_index = view_.U16(entry + EXTERNAL_ENTRY_GUID_INDEX, "external map entry");
      json item = {{"position", p},
                   {"ExternalToken", external},
                   {"LocalToken", local_token},
                   {"GuidIndex", guid_index}};
      try {
        item["space_guid"] = GuidAt(guid_index);
      } catch (const DumpLimitError &) {
        throw;
      } catch (const formats::Error &e) {
        Problem("external map entry " + std::to_string(p) + ": " + e.what());
      }
      // An entry may name a plain token as well as an external one; only
      // a token of another image is out of place.
      int64_t local_index = int64_t{local_token} - base_ - 1;
      if (local_index < 0 || local_index >= token_count_) {
        Problem("external map entry " + std::to_string(p) + ": LocalToken " +
                std::to_string(local_token) + " is not a token of this image (" +
                std::to_string(base_ + 1) + ".." + std::to_string(base_ + token_count_) + ")");
      } else {
        item["local_index"] = local_index;
        externals_[static_cast<uint32_t>(local_index)].push_back(item);
      }
      out.push_back(item);
    }
    return out;
  }

  // Takes the local index, counted from 0, not the token number.
  uint32_t Descriptor(uint32_t index) {
    return view_.U32(uint64_t{token_table_} + 4 * index, "token table entry");
  }

  // For a SKU token the descriptor's offset leads to a SkuHead, not to a value. The SKU list it
  // points to starts with a count byte, followed by that many ids, so a token has at most 255
  // SKUs.
  uint32_t SkuCount(uint32_t descriptor) {
    uint32_t head = descriptor & TOKEN_OFFSET_MASK;
    uint32_t list = view_.U32(uint64_t{head} + SKU_HEAD_SKU_LIST_OFFSET, "SkuHead");
    return view_.U8(list, "SkuIdList");
  }

  // Entries of a token's size-table group.
  uint32_t GroupSize(uint32_t descriptor) {
    // Fixed-width tokens take no entries. A pointer token has MaxSize followed by its current
    // size, or one current size per SKU, so three SKUs make a group of 4. VPD is tested before SKU
    // because a VPD group stays at two entries however many SKUs the token has.
    if ((descriptor & TOKEN_WIDTH_MASK) != TOKEN_WIDTH_PTR) return 0;
    if (descriptor & TOKEN_KIND_VPD) return 2;
    if (descriptor & TOKEN_KIND_SKU) return 1 + SkuCount(descriptor);
    return 2;
  }

  // The run start of every token, as far as the groups can be sized: a
  // token's run is unknown once an earlier pointer token's SKU list cannot
  // be read.
  json SizeTable() {
    json out = json::array();
    uint64_t entries = 0;
    try {
      const uint64_t end = view_.Initialised();
      for (uint32_t i = 0; i < token_count_; ++i) {
        if (uint64_t{token_table_} + 4ull * i + 4 > end) break;
        run_starts_.push_back(static_cast<uint32_t>(entries));
        entries += GroupSize(Descriptor(i));
      }
    } catch (const DumpLimitError &) {
      throw;
    } catch (const formats::Error &e) {
      Problem("the size table cannot be sized past token " +
              std::to_string(Number(static_cast<uint32_t>(run_starts_.size()) - 1)) + ": " +
              e.what());
      run_starts_.pop_back();
    }
    for (uint64_t s = 0; s < entries; ++s) {
      if (!InInitialised(uint64_t{size_table_} + 2 * s, 2, "the size table", "SizeTableOffset"))
        break;
      out.push_back(view_.U16(uint64_t{size_table_} + 2 * s, "size table entry"));
    }
    return out;
  }

  uint32_t RunStart(uint32_t index) {
    if (index < run_starts_.size()) return run_starts_[index];
    throw formats::Error(
        "its size-table run cannot be located: an earlier pointer token's SKU list is unreadable");
  }

  uint16_t SizeEntry(uint64_t entry) {
    return view_.U16(uint64_t{size_table_} + 2 * entry, "size table entry");
  }

  json Token(uint32_t index) {
    json out = {{"local_index", index}};
    out["token_number"] = Number(index);
    bool external = index + external_count_ >= token_count_ && external_count_ <= token_count_;
    out["range"] = external ? "external" : "plain";
    try {
      uint32_t descriptor = Descriptor(index);
      DecodeDescriptor(index, descriptor, &out);
    } catch (const DumpLimitError &) {
      throw;
    } catch (const formats::Error &e) {
      out["problem"] = e.what();
      TokenProblem(index, e.what());
    }
    return out;
  }

  void DecodeDescriptor(uint32_t index, uint32_t descriptor, json *out) {
    uint32_t kind = descriptor & TOKEN_KIND_MASK & ~TOKEN_KIND_SKU;
    bool sku = (descriptor & TOKEN_KIND_SKU) != 0;
    uint32_t width = (descriptor & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT;
    uint32_t offset = descriptor & TOKEN_OFFSET_MASK;
    (*out)["LocalTokenNumber"] = descriptor;
    const char *kind_name = KindName(kind);
    (*out)["kind"] = kind_name ? kind_name : "invalid";
    (*out)["sku"] = sku;
    (*out)["width"] = width;
    const char *type = TypeName(descriptor);
    (*out)["type"] = type ? type : "invalid";
    (*out)["bool_flag"] = (descriptor & TOKEN_FLAG_BOOL) != 0;
    (*out)["offset"] = offset;
    (*out)["in_zero_fill"] = offset >= image_length_;

    auto externals = externals_.find(index);
    if (externals != externals_.end())
      for (json &entry : externals->second) (*out)["external"].push_back(std::move(entry));
    if (name_table_ != 0) (*out)["names"] = Names(index);

    if (!kind_name) {
      TokenProblem(index, "kind " + formats::Hex(kind, 8) + " is not part of the format");
      return;
    }
    if (!type)
      TokenProblem(index, "width field " + std::to_string(width) + " is not part of the format");
    bool pointer = (descriptor & TOKEN_WIDTH_MASK) == TOKEN_WIDTH_PTR;
    uint32_t max_size = 0;
    std::vector<uint16_t> current;
    if (pointer) {
      uint32_t run = RunStart(index);
      max_size = SizeEntry(run);
      json sizes = {{"run_start", run}, {"MaxSize", max_size}};
      if (kind == TOKEN_KIND_VPD) {
        sizes["unused"] = SizeEntry(uint64_t{run} + 1);
      } else {
        uint32_t count = sku ? SkuCount(descriptor) : 1;
        for (uint32_t i = 0; i < count; ++i) current.push_back(SizeEntry(uint64_t{run} + 1 + i));
        sizes["CurrentSize"] = current;
        for (uint16_t size : current)
          if (size > max_size)
            TokenProblem(index, "a current size " + std::to_string(size) + " exceeds MaxSize " +
                                    std::to_string(max_size));
      }
      (*out)["sizes"] = sizes;
    }
    uint32_t datum_size = pointer ? max_size : width;

    if (!sku) {
      (*out)["storage"] = Storage(kind, offset, datum_size, pointer,
                                  pointer && !current.empty() ? current[0] : datum_size);
      return;
    }
    uint32_t data_start = view_.U32(uint64_t{offset} + SKU_HEAD_DATA_START_OFFSET, "SkuHead");
    uint32_t list = view_.U32(uint64_t{offset} + SKU_HEAD_SKU_LIST_OFFSET, "SkuHead");
    (*out)["SkuHead"] = {{"DataStartOffset", data_start}, {"SkuListOffset", list}};
    // A head of the same content and shape as an earlier token's has the
    // very same elements: listed there.
    auto key = std::make_tuple(data_start, list, kind, datum_size, pointer, current);
    auto earlier = shared_heads_.find(key);
    if (earlier != shared_heads_.end()) {
      (*out)["same_as_token"] = earlier->second;
      return;
    }
    shared_heads_.emplace(key, Number(index));
    (*out)["SkuIdList"] = SkuIds(list);
    uint32_t count = static_cast<uint32_t>((*out)["SkuIdList"].size());
    uint32_t element_size = kind == TOKEN_KIND_DATA ? datum_size
                            : kind == TOKEN_KIND_STRING || kind == TOKEN_KIND_VPD
                                ? 4
                                : VARIABLE_HEAD_SIZE;
    json elements = json::object();
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t id = (*out)["SkuIdList"][i].get<uint8_t>();
      uint64_t at = uint64_t{data_start} + uint64_t{i} * element_size;
      json element = {{"id", id}, {"offset", at}};
      if (pointer && kind != TOKEN_KIND_VPD) element["CurrentSize"] = current[i];
      uint32_t shown = pointer ? (kind == TOKEN_KIND_VPD ? max_size : current[i]) : datum_size;
      try {
        element["storage"] = Storage(kind, at, datum_size, pointer, shown);
      } catch (const DumpLimitError &) {
        throw;
      } catch (const formats::Error &e) {
        element["problem"] = e.what();
        TokenProblem(index, "SKU " + std::to_string(id) + ": " + e.what());
      }
      std::string key_text = std::to_string(id);
      // A list naming one id twice: the later element is the one no
      // selection reaches, listed under its position.
      if (elements.contains(key_text)) key_text += " (element " + std::to_string(i) + ")";
      elements[key_text] = std::move(element);
    }
    (*out)["elements"] = std::move(elements);
  }

  json SkuIds(uint32_t list) {
    uint32_t count = view_.U8(list, "SkuIdList");
    view_.Need(list, 1 + uint64_t{count}, "SkuIdList");
    json ids = json::array();
    for (uint32_t i = 0; i < count; ++i)
      ids.push_back(view_.U8(uint64_t{list} + 1 + i, "SkuIdList"));
    return ids;
  }

  // An ASCII name of the string pool, at most kShownNameChars of it. A byte
  // outside printable ASCII is shown as \xNN: a hostile image's name must
  // neither reach a terminal as control codes nor break the JSON's UTF-8.
  json PoolName(uint32_t pool_offset, const char *what) {
    uint64_t at = uint64_t{string_pool_} + pool_offset;
    uint64_t length = view_.EndOfString(at, 1, what) - at;
    std::string text;
    for (uint64_t i = 0; i < std::min(length, kShownNameChars); ++i) {
      uint8_t byte = view_.At(at + i);
      if (byte >= 0x20 && byte < 0x7F) {
        text += static_cast<char>(byte);
      } else {
        static const char kDigits[] = "0123456789ABCDEF";
        text += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
      }
    }
    json name = {{"text", text}};
    if (length > kShownNameChars) name["length"] = length;
    return name;
  }

  json Names(uint32_t index) {
    uint64_t entry = uint64_t{name_table_} + NAME_ENTRY_SIZE * index;
    uint32_t space = view_.U32(entry + NAME_ENTRY_SPACE_NAME_OFFSET, "name table entry");
    uint32_t token = view_.U32(entry + NAME_ENTRY_TOKEN_NAME_OFFSET, "name table entry");
    json space_name = PoolName(space, "space name");
    json token_name = PoolName(token, "token name");
    json out = {{"SpaceNameOffset", space},
                {"TokenNameOffset", token},
                {"space", space_name["text"]},
                {"token", token_name["text"]}};
    if (space_name.contains("length")) out["space_length"] = space_name["length"];
    if (token_name.contains("length")) out["token_length"] = token_name["length"];
    return out;
  }

  // The variable name at a string-pool offset, entered once in the dump's
  // table of variable names.
  void VariableName(uint32_t name_offset) {
    std::string key = std::to_string(name_offset);
    if (variable_names_.contains(key)) return;
    uint64_t at = uint64_t{string_pool_} + name_offset;
    uint64_t units = (view_.EndOfString(at, 2, "variable name") - at) / 2;
    std::u16string text;
    for (uint64_t i = 0; i < std::min(units, kShownNameChars); ++i)
      text += static_cast<char16_t>(view_.At(at + 2 * i) | (view_.At(at + 2 * i + 1) << 8));
    json name = {{"text", formats::Ucs2ToUtf8(text)}, {"length", units}};
    if (units > kShownNameChars) name["truncated"] = true;
    variable_names_[key] = std::move(name);
  }

  // The value at `at`: a fixed-width number beside its bytes, or a pointer
  // value's current bytes (the first kShownBytes of them) with a text
  // reading.
  static json Value(const View &view, uint64_t at, uint32_t datum_size, bool pointer,
                    uint32_t shown) {
    json value;
    view.Need(at, datum_size, "value");
    if (!pointer) {
      std::vector<uint8_t> bytes = view.Bytes(at, datum_size, "value");
      value["value"] = formats::LoadLeN(bytes.data(), bytes.size());
      value["bytes"] = HexBytes(bytes);
      value["length"] = datum_size;
      return value;
    }
    uint32_t length = std::min(shown, datum_size);
    std::vector<uint8_t> head = view.Bytes(at, std::min<uint32_t>(length, kShownBytes), "value");
    value["bytes"] = HexBytes(head);
    value["length"] = length;
    if (length > kShownBytes) value["truncated"] = true;
    if (length <= kTextScanBytes) {
      std::vector<uint8_t> current = length <= kShownBytes ? head : view.Bytes(at, length, "value");
      AddText(&value, current);
    }
    return value;
  }

  json Storage(uint32_t kind, uint64_t at, uint32_t datum_size, bool pointer, uint32_t shown) {
    Spend();
    json out = {{"at", at}};
    switch (kind) {
      case TOKEN_KIND_DATA: out["value"] = Value(view_, at, datum_size, pointer, shown); break;
      case TOKEN_KIND_STRING: {
        uint32_t pool_offset = view_.U32(at, "StringHead");
        out["StringHead.Offset"] = pool_offset;
        out["value"] =
            Value(view_, uint64_t{string_pool_} + pool_offset, datum_size, pointer, shown);
        break;
      }
      case TOKEN_KIND_VPD:
        out["VpdHead.Offset"] = view_.U32(at, "VpdHead");
        out["vpd_size"] = datum_size;
        if (options_.Vpd) out["value"] = VpdValue(out["VpdHead.Offset"], datum_size, pointer);
        break;
      case TOKEN_KIND_HII:
      case TOKEN_KIND_HII_STRING: {
        uint32_t name = view_.U32(at + VARIABLE_HEAD_NAME_OFFSET, "VariableHead");
        uint32_t default_offset = view_.U32(at + VARIABLE_HEAD_DEFAULT_OFFSET, "VariableHead");
        uint16_t guid_index = view_.U16(at + VARIABLE_HEAD_GUID_INDEX, "VariableHead");
        out["NameOffset"] = name;
        out["DefaultOffset"] = default_offset;
        out["GuidIndex"] = guid_index;
        out["ValueOffset"] = view_.U16(at + VARIABLE_HEAD_VALUE_OFFSET, "VariableHead");
        VariableName(name);
        out["vendor_guid"] = GuidAt(guid_index);
        if (kind == TOKEN_KIND_HII) {
          out["default"] = Value(view_, default_offset, datum_size, pointer, shown);
        } else {
          uint32_t pool_offset = view_.U32(default_offset, "default StringHead");
          out["default_StringHead.Offset"] = pool_offset;
          out["default"] =
              Value(view_, uint64_t{string_pool_} + pool_offset, datum_size, pointer, shown);
        }
        break;
      }
    }
    return out;
  }

  // A VPD value read from the region given to the dump, or why it cannot be.
  json VpdValue(uint64_t address, uint32_t size, bool pointer) {
    const VpdRegion &region = *options_.Vpd;
    if (address < region.Base || address + size > region.Base + region.Bytes.size())
      return {{"problem", "the value (" + std::to_string(size) + " bytes at " +
                              formats::Hex(address) + ") lies outside the VPD region " +
                              formats::Hex(region.Base) + ".." +
                              formats::Hex(region.Base + region.Bytes.size() - 1)}};
    View region_view(region.Bytes);
    return Value(region_view, address - region.Base, size, pointer, size);
  }

  const std::vector<uint8_t> &raw_;
  View view_;
  DumpOptions options_;
  json problems_ = json::array();
  json variable_names_ = json::object();
  uint32_t base_ = 0;
  uint32_t image_length_ = 0, zero_fill_length_ = 0;
  uint32_t token_table_ = 0, external_map_ = 0, guid_table_ = 0, string_pool_ = 0, size_table_ = 0,
           name_table_ = 0;
  uint32_t token_count_ = 0, external_count_ = 0, guid_count_ = 0;
  std::map<uint32_t, std::vector<json>> externals_;  // map entries by local index
  std::vector<uint32_t> run_starts_;  // size-table group start of each token, as far as readable
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, bool, std::vector<uint16_t>>,
           uint32_t>
      shared_heads_;  // SKU head content and shape -> the token that listed its elements
  uint64_t elements_decoded_ = 0;
  uint64_t element_budget_ = 0;
};

}  // namespace

// A damaged image still gives a result: what could not be read is described under "problems", and
// "tokens" is absent when the header is short or all zero.
nlohmann::json DumpImage(const std::vector<uint8_t> &image, const DumpOptions &options) {
  return Dumper(image, options).Run();
}

}  // namespace pcdimage

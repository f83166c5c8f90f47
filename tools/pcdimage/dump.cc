// Decodes a PCD database image for inspection. Every load is bounds-checked
// against the image as the driver sees it (initialised bytes followed by the
// zero-fill area); what cannot be read is reported, never guessed.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "pcd/image_format.h"
#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hex.h"
#include "formats/text_encoding.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {
namespace {

using nlohmann::json;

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
  uint64_t U64(uint64_t offset, const char *what) const {
    return formats::LoadLe64(Field(offset, 8, what).data());
  }
  EFI_GUID Guid(uint64_t offset, const char *what) const {
    return formats::LoadGuid(Bytes(offset, formats::GUID_SIZE, what), 0);
  }
  std::vector<uint8_t> Bytes(uint64_t offset, uint64_t size, const char *what) const {
    // Checked before the allocation, so a size that does not fit the image throws before memory is
    // reserved for it.
    Need(offset, size, what);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    for (size_t i = 0; i < out.size(); ++i) out[i] = At(offset + i);
    return out;
  }
  std::string Ascii(uint64_t offset, const char *what) const {
    std::string text;
    // Each byte is checked on its own, so a string with no NUL ends in an error at the end of the
    // image. One that runs into the zero-fill area ends at its first zero.
    for (uint64_t at = offset;; ++at) {
      uint8_t c = U8(at, what);
      if (c == 0) return text;
      text += static_cast<char>(c);
    }
  }
  // UCS-2 with NUL, as UTF-8.
  std::string Ucs2(uint64_t offset, const char *what) const {
    // The terminator is a whole 16-bit zero, so a zero byte inside a unit, as in 41 00, does not
    // end the name.
    std::u16string units;
    for (uint64_t at = offset;; at += 2) {
      uint16_t unit = U16(at, what);
      if (unit == 0) return formats::Ucs2ToUtf8(units);
      units += static_cast<char16_t>(unit);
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
};

// A text reading of a value, when its bytes look like a NUL-terminated ASCII
// or UCS-2 string.
void AddText(json *value, const std::vector<uint8_t> &bytes) {
  // Tab, line feed and carriage return count as text, so multi-line strings still get a reading.
  auto printable = [](uint32_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
  };
  // ASCII is tried first: 41 00 reads as ascii "A". In 41 00 42 00 00 00 the zero at index 1 is
  // not printable, so the bytes fall through to the UCS-2 test and read as "AB". A lone NUL gets
  // no text.
  if (bytes.size() >= 2 && bytes.back() == 0) {
    bool ascii = true;
    for (size_t i = 0; i + 1 < bytes.size() && ascii; ++i) ascii = printable(bytes[i]);
    if (ascii && bytes.size() > 1) {
      (*value)["ascii"] = std::string(bytes.begin(), bytes.end() - 1);
      return;
    }
  }
  // Four bytes are the least that hold one character and its two-byte NUL. A unit that is not
  // printable, an embedded NUL among them, ends the attempt without adding a field.
  if (bytes.size() >= 4 && bytes.size() % 2 == 0 && bytes[bytes.size() - 1] == 0 &&
      bytes[bytes.size() - 2] == 0) {
    std::u16string units;
    for (size_t i = 0; i + 2 < bytes.size(); i += 2) {
      uint16_t unit = formats::LoadLe16(bytes.data() + i);
      if (!printable(unit)) return;
      units += static_cast<char16_t>(unit);
    }
    (*value)["utf16"] = formats::Ucs2ToUtf8(units);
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

// Holds the state of one dump, and Run fills it in a fixed order. Header sets the offsets and
// counts, Numbering sets base_, ExternalMap collects externals_ and SizeTable collects
// run_starts_. Token decoding comes last because it draws on all of them. Errors thrown by View
// are caught near the item being read and become entries in "problems", so the rest of the image
// is still shown.
class Dumper {
 public:
  Dumper(const std::vector<uint8_t> &image, const DumpOptions &options)
      : raw_(image), view_(image), options_(options) {}

  json Run() {
    json out = json::object();
    out["file_size"] = raw_.size();
    // Header reads fixed offsets from the raw bytes without going through View, so this check is
    // what keeps those reads in bounds.
    if (raw_.size() < PCD_HEADER_SIZE) {
      Problem("the image holds " + std::to_string(raw_.size()) +
              " bytes, fewer than the 64-byte header");
      out["problems"] = problems_;
      return out;
    }
    // Only the header's bytes are examined. An image whose header is all zero is reported as
    // "empty" and gets no token list, with no complaint about its signature.
    bool all_zero = true;
    for (uint32_t i = 0; i < PCD_HEADER_SIZE; ++i) all_zero = all_zero && raw_[i] == 0;
    if (all_zero) {
      out["empty"] = true;
      out["problems"] = problems_;
      return out;
    }
    out["header"] = Header();
    // Has to follow Header, which sets both lengths, and precede the table readers, whose checks
    // are made against the extended size.
    view_.ExtendByZeroFill(image_length_, zero_fill_length_);
    out["numbering"] = Numbering();
    out["guid_table"] = GuidTable();
    out["external_map"] = ExternalMap();
    out["size_table"] = SizeTable();
    json tokens = json::array();
    // The token table is build-time content: entries past the initialised
    // bytes (zero-fill or beyond) are claims, not tokens, and are not listed.
    uint32_t readable = token_count_;
    const uint64_t end = view_.Initialised();
    // With the table at 80, the initialised bytes ending at 100 and 10 tokens claimed, the table
    // would end at 120, so (100 - 80) / 4 = 5 entries are shown. The test for a table starting at
    // or past the end keeps the unsigned subtraction from wrapping.
    if (uint64_t{token_table_} + 4ull * token_count_ > end) {
      readable = token_table_ >= end ? 0 : static_cast<uint32_t>((end - token_table_) / 4);
      Problem("the token table of " + std::to_string(token_count_) + " entries at " +
              formats::Hex(token_table_) + " extends beyond the image's initialised bytes; only " +
              std::to_string(readable) + " entries are shown");
    }
    for (uint32_t i = 0; i < readable; ++i) tokens.push_back(Token(i));
    out["tokens"] = std::move(tokens);
    out["problems"] = problems_;
    return out;
  }

 private:
  void Problem(const std::string &what) { problems_.push_back(what); }

  // Whether a table entry lies in the initialised bytes; the first one that
  // does not ends its table with one problem, not one line per claimed entry.
  bool InInitialised(uint64_t at, uint64_t size, const char *table) {
    // Stricter than View::Need, which also accepts the zero-fill area. The tables are content
    // written at build time, so an entry made of zero-fill is not listed.
    if (at + size <= view_.Initialised()) return true;
    Problem(std::string(table) + " extends beyond the image's initialised bytes at " +
            formats::Hex(at));
    return false;
  }

  // Fills the members that the other methods rely on, so it runs first. A wrong signature or
  // length is reported but does not stop the dump, as the tables may still be readable.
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
      Problem("Signature " + FormatGuid(signature) + " is not the database image signature");
    if (raw_.size() < image_length_)
      Problem("the file holds " + std::to_string(raw_.size()) + " bytes, fewer than ImageLength " +
              std::to_string(image_length_));
    if (raw_.size() > image_length_)
      Problem("the file holds " + std::to_string(raw_.size() - image_length_) +
              " bytes beyond ImageLength");
    if (external_count_ > token_count_) Problem("ExternalTokenCount exceeds TokenCount");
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
                         "the GUID table"))
        break;
      try {
        out.push_back(FormatGuid(
            view_.Guid(uint64_t{guid_table_} + GUID_ENTRY_SIZE * g, "GUID table entry")));
      } catch (const formats::Error &e) {
        Problem(e.what());
        break;
      }
    }
    return out;
  }

  std::string GuidAt(uint32_t index) {
    // Throws instead of returning a placeholder, and the caller decides what is lost: ExternalMap
    // omits one field, while Storage lets the error reach the token or SKU element.
    if (index >= guid_count_)
      throw formats::Error("GuidIndex " + std::to_string(index) + " is beyond SpaceGuidCount");
    return FormatGuid(
        view_.Guid(uint64_t{guid_table_} + GUID_ENTRY_SIZE * index, "GUID table entry"));
  }

  json ExternalMap() {
    json out = json::array();
    for (uint32_t p = 0; p < external_count_; ++p) {
      if (!InInitialised(uint64_t{external_map_} + EXTERNAL_ENTRY_SIZE * p, EXTERNAL_ENTRY_SIZE,
                         "the external map"))
        break;
      try {
        uint64_t entry = uint64_t{external_map_} + EXTERNAL_ENTRY_SIZE * p;
        uint32_t external = view_.U32(entry + EXTERNAL_ENTRY_EXTERNAL_TOKEN, "external map entry");
        uint16_t local_token = view_.U16(entry + EXTERNAL_ENTRY_LOCAL_TOKEN, "external map entry");
        uint16_t guid_index = view_.U16(entry + EXTERNAL_ENTRY_GUID_INDEX, "external map entry");
        json item = {{"position", p},
                     {"ExternalToken", external},
                     {"LocalToken", local_token},
                     {"GuidIndex", guid_index}};
        // A bad GUID index costs the entry only its "space_guid"; the entry itself is still listed
        // and matched to its token.
        try {
          item["space_guid"] = GuidAt(guid_index);
        } catch (const formats::Error &e) {
          Problem("external map entry " + std::to_string(p) + ": " + e.what());
        }
        // An entry may name a plain token as well as an external one; only
        // a token of another image is out of place.
        int64_t local_index = int64_t{local_token} - base_ - 1;
        // The index is computed in signed 64 bits so that a number below the image's range turns
        // negative instead of wrapping. With base_ 15, LocalToken 16 gives index 0, and 15 gives
        // -1, which is rejected.
        if (local_index < 0 || local_index >= token_count_) {
          Problem("external map entry " + std::to_string(p) + ": LocalToken " +
                  std::to_string(local_token) + " is not a token of this image (" +
                  std::to_string(base_ + 1) + ".." + std::to_string(base_ + token_count_) + ")");
        } else {
          item["local_index"] = local_index;
          // Several map entries may name the same token, hence a list per index. The copy is taken
          // after "local_index" is set and is handed to the token in DecodeDescriptor.
          externals_[static_cast<uint32_t>(local_index)].push_back(item);
        }
        out.push_back(item);
      } catch (const formats::Error &e) {
        Problem(e.what());
        break;
      }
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

  // The table's length comes from adding up the groups of all tokens. Groups of 0, 2 and 4 entries
  // start at 0, 0 and 2 and make a table of 6.
  json SizeTable() {
    json out = json::array();
    uint32_t entries = 0;
    try {
      for (uint32_t i = 0; i < token_count_; ++i) {
        // Recorded before the group is measured, so a token whose own group cannot be read still
        // has its start; the tokens after it have none.
        run_starts_.push_back(entries);
        entries += GroupSize(Descriptor(i));
      }
      for (uint32_t s = 0; s < entries; ++s) {
        if (!InInitialised(uint64_t{size_table_} + 2 * s, 2, "the size table")) break;
        out.push_back(view_.U16(uint64_t{size_table_} + 2 * s, "size table entry"));
      }
    } catch (const formats::Error &e) {
      Problem("size table: " + std::string(e.what()));
    }
    return out;
  }

  // A start is missing only when the group of an earlier token could not be read. Counting again
  // then raises that same error, which becomes the problem of the token being decoded.
  uint32_t RunStart(uint32_t index) {
    if (index < run_starts_.size()) return run_starts_[index];
    uint32_t start = 0;
    for (uint32_t i = 0; i < index; ++i) start += GroupSize(Descriptor(i));
    return start;
  }

  // `entry` counts 16-bit entries from the start of the table: a token's run start plus a position
  // within its group.
  uint16_t SizeEntry(uint32_t entry) {
    return view_.U16(uint64_t{size_table_} + 2 * entry, "size table entry");
  }

  json Token(uint32_t index) {
    json out = {{"local_index", index}};
    out["token_number"] = base_ + index + 1;
    // External tokens are the last ones of the table: of 10 tokens with 4 external, index 6 is the
    // first external one. Adding on the left avoids an unsigned subtraction, and a header claiming
    // more external tokens than tokens makes them all "plain".
    bool external = index + external_count_ >= token_count_ && external_count_ <= token_count_;
    out["range"] = external ? "external" : "plain";
    try {
      uint32_t descriptor = Descriptor(index);
      // Writes straight into `out`, so when decoding fails halfway the fields already read stay in
      // the dump beside "problem".
      DecodeDescriptor(index, descriptor, &out);
    } catch (const formats::Error &e) {
      out["problem"] = e.what();
      Problem("token " + std::to_string(index) + ": " + e.what());
    }
    return out;
  }

  void DecodeDescriptor(uint32_t index, uint32_t descriptor, json *out) {
    // The SKU bit is orthogonal to the kind: it says that there are several elements, while the
    // remaining bits say how each is stored.
    uint32_t kind = descriptor & TOKEN_KIND_MASK & ~TOKEN_KIND_SKU;
    bool sku = (descriptor & TOKEN_KIND_SKU) != 0;
    uint32_t width = (descriptor & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT;
    uint32_t offset = descriptor & TOKEN_OFFSET_MASK;
    (*out)["LocalTokenNumber"] = formats::Hex(descriptor, 8);
    const char *kind_name = KindName(kind);
    (*out)["kind"] = kind_name ? kind_name : "invalid " + formats::Hex(kind, 8);
    (*out)["sku"] = sku;
    (*out)["width"] = width;
    const char *type = TypeName(descriptor);
    (*out)["type"] = type ? type : "invalid width " + std::to_string(width);
    (*out)["bool_flag"] = (descriptor & TOKEN_FLAG_BOOL) != 0;
    (*out)["offset"] = offset;
    (*out)["in_zero_fill"] = offset >= image_length_;

    auto externals = externals_.find(index);
    // The entries are moved out, so this works once per token, which suffices because Run decodes
    // each index once.
    if (externals != externals_.end())
      for (json &entry : externals->second) (*out)["external"].push_back(std::move(entry));
    // A zero table offset means the image carries no names. The lookup comes before the kind
    // check, so a token with an invalid kind can still be identified.
    if (name_table_ != 0) (*out)["names"] = Names(index);

    // Without a known kind there is no telling what lies at the offset, so decoding ends here. An
    // unknown width is only reported, and the raw field then serves as the byte count.
    if (!kind_name) {
      Problem("token " + std::to_string(index) + ": kind " + formats::Hex(kind, 8) +
              " is not part of the format");
      return;
    }
    if (!type)
      Problem("token " + std::to_string(index) + ": width field " + std::to_string(width) +
              " is not part of the format");
    bool pointer = (descriptor & TOKEN_WIDTH_MASK) == TOKEN_WIDTH_PTR;
    uint32_t max_size = 0;
    std::vector<uint16_t> current;
    if (pointer) {
      uint32_t run = RunStart(index);
      max_size = SizeEntry(run);
      json sizes = {{"run_start", run}, {"MaxSize", max_size}};
      // `current` stays empty for VPD, and the code below then falls back on MaxSize.
      if (kind == TOKEN_KIND_VPD) {
        sizes["unused"] = SizeEntry(run + 1);
      } else {
        uint32_t count = sku ? SkuCount(descriptor) : 1;
        for (uint32_t i = 0; i < count; ++i) current.push_back(SizeEntry(run + 1 + i));
        sizes["CurrentSize"] = current;
        // An excessive current size is reported but kept as read; Value limits the text reading to
        // the bytes it has.
        for (uint16_t size : current)
          if (size > max_size)
            Problem("token " + std::to_string(index) + ": a current size " + std::to_string(size) +
                    " exceeds MaxSize");
      }
      (*out)["sizes"] = sizes;
    }
    // A pointer value occupies MaxSize bytes whatever its current size, so MaxSize is also the
    // distance between SKU elements of the DATA kind.
    uint32_t datum_size = pointer ? max_size : width;

    if (!sku) {
      (*out)["storage"] = Storage(kind, offset, datum_size, pointer,
                                  pointer && !current.empty() ? current[0] : datum_size);
      return;
    }
    uint32_t data_start = view_.U32(uint64_t{offset} + SKU_HEAD_DATA_START_OFFSET, "SkuHead");
    uint32_t list = view_.U32(uint64_t{offset} + SKU_HEAD_SKU_LIST_OFFSET, "SkuHead");
    (*out)["SkuHead"] = {{"DataStartOffset", data_start}, {"SkuListOffset", list}};
    // The same byte that SkuCount read when `current` was filled, so current[i] exists for every i
    // below this count.
    uint32_t count = view_.U8(list, "SkuIdList");
    // The elements lie one after another from DataStartOffset. DATA elements are the values
    // themselves, STRING and VPD elements are 4-byte heads, and HII elements are variable heads. A
    // DATA pointer with MaxSize 16 and its elements at 0x100 has its third one at 0x120.
    uint32_t element_size = kind == TOKEN_KIND_DATA ? datum_size
                            : kind == TOKEN_KIND_STRING || kind == TOKEN_KIND_VPD
                                ? 4
                                : VARIABLE_HEAD_SIZE;
    json ids = json::array();
    json elements = json::array();
    for (uint32_t i = 0; i < count; ++i) {
      // The 1 skips the count byte at the start of the list.
      uint8_t id = view_.U8(uint64_t{list} + 1 + i, "SkuIdList");
      ids.push_back(id);
      uint32_t at = data_start + i * element_size;
      json element = {{"id", id}, {"offset", at}};
      if (pointer && kind != TOKEN_KIND_VPD) element["CurrentSize"] = current[i];
      uint32_t shown = pointer ? (kind == TOKEN_KIND_VPD ? max_size : current[i]) : datum_size;
      // Caught for each SKU, so one unreadable element does not hide the others.
      try {
        element["storage"] = Storage(kind, at, datum_size, pointer, shown);
      } catch (const formats::Error &e) {
        element["problem"] = e.what();
        Problem("token " + std::to_string(index) + " SKU " + std::to_string(id) + ": " + e.what());
      }
      elements.push_back(element);
    }
    (*out)["SkuIdList"] = ids;
    (*out)["elements"] = elements;
  }

  json Names(uint32_t index) {
    // The name table is indexed by local index and has an entry for each token. Both offsets in an
    // entry count from the start of the string pool, not of the image.
    uint64_t entry = uint64_t{name_table_} + NAME_ENTRY_SIZE * index;
    uint32_t space = view_.U32(entry + NAME_ENTRY_SPACE_NAME_OFFSET, "name table entry");
    uint32_t token = view_.U32(entry + NAME_ENTRY_TOKEN_NAME_OFFSET, "name table entry");
    return {{"SpaceNameOffset", space},
            {"TokenNameOffset", token},
            {"space", view_.Ascii(uint64_t{string_pool_} + space, "space name")},
            {"token", view_.Ascii(uint64_t{string_pool_} + token, "token name")}};
  }

  // The value bytes at `at`: the fixed-width number, or the pointer bytes
  // with their current length and a text reading.
  json Value(uint64_t at, uint32_t datum_size, bool pointer, uint32_t shown) {
    json value;
    // All of MaxSize is shown in hex, including what lies past the current length, while the text
    // reading covers the current length only. With MaxSize 16 and a current size of 6, "bytes"
    // lists 16 bytes and AddText sees the first 6.
    std::vector<uint8_t> bytes = view_.Bytes(at, datum_size, "value");
    value["bytes"] = HexBytes(bytes);
    if (!pointer) {
      value["number"] = formats::LoadLeN(bytes.data(), bytes.size());
    } else {
      // A damaged size table can state a current size above MaxSize; the minimum keeps the end
      // iterator inside the bytes read.
      std::vector<uint8_t> current(bytes.begin(),
                                   bytes.begin() + std::min<size_t>(shown, bytes.size()));
      AddText(&value, current);
    }
    return value;
  }

  // `at` is the token's own offset, or that of one SKU element. What it addresses depends on the
  // kind: the value itself for DATA, otherwise a head that leads on to it.
  json Storage(uint32_t kind, uint32_t at, uint32_t datum_size, bool pointer, uint32_t shown) {
    json out = {{"at", at}};
    switch (kind) {
      case TOKEN_KIND_DATA: out["value"] = Value(at, datum_size, pointer, shown); break;
      case TOKEN_KIND_STRING: {
        // The head holds an offset into the string pool, so the value is found in two steps.
        uint32_t pool_offset = view_.U32(at, "StringHead");
        out["StringHead.Offset"] = pool_offset;
        out["value"] = Value(uint64_t{string_pool_} + pool_offset, datum_size, pointer, shown);
        break;
      }
      case TOKEN_KIND_VPD:
        // The value lies outside the image, so only its location and size are given and no bytes
        // are read.
        out["VpdHead.Offset"] = view_.U32(at, "VpdHead");
        out["vpd_size"] = datum_size;
        break;
      case TOKEN_KIND_HII:
      case TOKEN_KIND_HII_STRING: {
        // The name offset counts from the string pool, the default offset from the start of the
        // image.
        uint32_t name = view_.U32(uint64_t{at} + VARIABLE_HEAD_NAME_OFFSET, "VariableHead");
        uint32_t default_offset =
            view_.U32(uint64_t{at} + VARIABLE_HEAD_DEFAULT_OFFSET, "VariableHead");
        uint16_t guid_index = view_.U16(uint64_t{at} + VARIABLE_HEAD_GUID_INDEX, "VariableHead");
        out["NameOffset"] = name;
        out["DefaultOffset"] = default_offset;
        out["GuidIndex"] = guid_index;
        out["ValueOffset"] = view_.U16(uint64_t{at} + VARIABLE_HEAD_VALUE_OFFSET, "VariableHead");
        out["variable_name"] = view_.Ucs2(uint64_t{string_pool_} + name, "variable name");
        out["vendor_guid"] = GuidAt(guid_index);
        if (kind == TOKEN_KIND_HII) {
          out["default"] = Value(default_offset, datum_size, pointer, shown);
        } else {
          // Takes one step more than HII: the default offset leads to a string head, whose offset
          // into the pool leads to the bytes.
          uint32_t pool_offset = view_.U32(default_offset, "default StringHead");
          out["default_StringHead.Offset"] = pool_offset;
          out["default"] = Value(uint64_t{string_pool_} + pool_offset, datum_size, pointer, shown);
        }
        break;
      }
    }
    return out;
  }

  // A reference, so the image has to outlive the Dumper. It keeps the file as given, including
  // bytes past ImageLength that view_ drops.
  const std::vector<uint8_t> &raw_;
  View view_;
  DumpOptions options_;
  json problems_ = json::array();
  // Number of tokens numbered before this image's first one; a token's number is base_ + local
  // index + 1.
  uint32_t base_ = 0;
  uint32_t image_length_ = 0, zero_fill_length_ = 0;
  uint32_t token_table_ = 0, external_map_ = 0, guid_table_ = 0, string_pool_ = 0, size_table_ = 0,
           name_table_ = 0;
  uint32_t token_count_ = 0, external_count_ = 0, guid_count_ = 0;
  std::map<uint32_t, std::vector<json>> externals_;  // map entries by local index
  std::vector<uint32_t> run_starts_;  // size-table group start of each token, as far as readable
};

}  // namespace

// A damaged image still gives a result: what could not be read is described under "problems", and
// "tokens" is absent when the header is short or all zero.
nlohmann::json DumpImage(const std::vector<uint8_t> &image, const DumpOptions &options) {
  return Dumper(image, options).Run();
}

}  // namespace pcdimage

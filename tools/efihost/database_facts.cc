// ReadDatabaseFacts: one bounded walk over each image's tokens. Every load
// is checked against the image as the driver sees it (initialised bytes, then
// the zero-fill area); a shared SKU list, name or VPD head is decoded once.
#include <algorithm>
#include <unordered_map>

#include "formats/bytes.h"
#include "pcd/image_format.h"
#include "tools/efihost/database_images.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

class ImageBytes {
 public:
  explicit ImageBytes(const std::vector<uint8_t> &image) : bytes_(image) {
    uint32_t length = formats::LoadLe32(image, HDR_IMAGE_LENGTH);
    initialised_ = std::min<uint64_t>(image.size(), length);
    extent_ = initialised_ + formats::LoadLe32(image, HDR_ZERO_FILL_LENGTH);
  }

  uint64_t Initialised() const { return initialised_; }
  bool Holds(uint64_t offset, uint64_t size) const {
    return offset <= extent_ && size <= extent_ - offset;
  }
  // Little-endian field of `width` bytes; false when it lies outside.
  bool Load(uint64_t offset, unsigned width, uint64_t *value) const {
    if (!Holds(offset, width)) return false;
    *value = 0;
    for (unsigned i = 0; i < width; ++i) *value |= uint64_t{At(offset + i)} << (8 * i);
    return true;
  }
  uint8_t At(uint64_t offset) const { return offset < initialised_ ? bytes_[offset] : 0; }
  // NUL-terminated printable ASCII, at most kMaxNameLength characters; false
  // when the text runs off the image or past that length, or holds a byte
  // that is no printable character (no name a script could give, and one
  // that must reach neither a terminal nor the JSON report).
  bool Ascii(uint64_t offset, std::string *text) const {
    text->clear();
    for (uint64_t at = offset; Holds(at, 1); ++at) {
      uint8_t c = At(at);
      if (c == 0) return true;
      if (c < 0x20 || c >= 0x7F) return false;
      if (text->size() == kMaxNameLength) return false;
      text->push_back(static_cast<char>(c));
    }
    return false;
  }

 private:
  const std::vector<uint8_t> &bytes_;
  uint64_t initialised_ = 0;
  uint64_t extent_ = 0;
};

std::string KindLabel(uint32_t kind) {
  switch (kind) {
    case TOKEN_KIND_DATA: return "data";
    case TOKEN_KIND_STRING: return "string";
    case TOKEN_KIND_VPD: return "VPD";
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING: return "HII";
  }
  return "unknown(" + Hex(kind) + ")";
}

class FactsReader {
 public:
  explicit FactsReader(DatabaseFacts *facts) : facts_(facts) {}

  // Reads one image whose first token is number `first`; returns its
  // TokenCount (0 for an image it cannot read at all).
  uint32_t Read(const std::vector<uint8_t> &image, uint64_t first) {
    if (image.size() < PCD_HEADER_SIZE) return 0;
    ImageBytes bytes(image);
    const uint32_t token_table = formats::LoadLe32(image, HDR_TOKEN_TABLE_OFFSET);
    const uint32_t external_map = formats::LoadLe32(image, HDR_EXTERNAL_MAP_OFFSET);
    const uint32_t guid_table = formats::LoadLe32(image, HDR_SPACE_GUID_TABLE_OFFSET);
    const uint32_t pool = formats::LoadLe32(image, HDR_STRING_POOL_OFFSET);
    const uint32_t size_table = formats::LoadLe32(image, HDR_SIZE_TABLE_OFFSET);
    const uint32_t name_table = formats::LoadLe32(image, HDR_NAME_TABLE_OFFSET);
    const uint32_t count = formats::LoadLe16(image, HDR_TOKEN_COUNT);
    const uint32_t externals = formats::LoadLe16(image, HDR_EXTERNAL_TOKEN_COUNT);
    const uint32_t guids = formats::LoadLe16(image, HDR_SPACE_GUID_COUNT);

    std::vector<std::string> names(count);  // "Space.Token" by local index
    std::vector<std::string> spaces(count);
    std::unordered_map<uint64_t, std::string> text_at;  // decoded names by offset
    auto name_at = [&](uint32_t offset, std::string *text) {
      auto found = text_at.find(offset);
      if (found == text_at.end()) {
        std::string decoded;
        if (!bytes.Ascii(uint64_t{pool} + offset, &decoded)) decoded.clear();
        found = text_at.emplace(offset, std::move(decoded)).first;
      }
      *text = found->second;
      return !text->empty();
    };

    std::unordered_map<uint64_t, std::shared_ptr<const std::vector<uint8_t>>> lists;
    std::unordered_map<uint32_t, uint64_t> first_with_descriptor;
    std::unordered_map<uint64_t, size_t> vpd_head_use;  // head -> first index in VpdUses
    uint64_t size_run = 0;                              // the next token's size-table run

    for (uint32_t i = 0; i < count; ++i) {
      uint64_t descriptor = 0;
      // The token table is build-time content: entries past the initialised
      // bytes are claims, not tokens.
      if (uint64_t{token_table} + 4ull * i + 4 > bytes.Initialised() ||
          !bytes.Load(uint64_t{token_table} + 4ull * i, 4, &descriptor))
        break;
      const uint32_t d = static_cast<uint32_t>(descriptor);
      const uint64_t number = first + i;
      const uint32_t kind = d & TOKEN_KIND_MASK & ~TOKEN_KIND_SKU;
      const bool sku = (d & TOKEN_KIND_SKU) != 0;
      const bool pointer = (d & TOKEN_WIDTH_MASK) == TOKEN_WIDTH_PTR;
      const uint32_t head = d & TOKEN_OFFSET_MASK;

      TokenFacts token;
      token.Kind = KindLabel(kind);
      uint32_t sku_count = 0;
      uint64_t data_start = 0;
      if (sku) {
        uint64_t list = 0;
        if (bytes.Load(uint64_t{head} + SKU_HEAD_DATA_START_OFFSET, 4, &data_start) &&
            bytes.Load(uint64_t{head} + SKU_HEAD_SKU_LIST_OFFSET, 4, &list)) {
          token.Skus = SkuList(bytes, list, &lists);
          sku_count = static_cast<uint32_t>(token.Skus->size());
        }
      }
      if (!pointer) {
        auto earlier = first_with_descriptor.emplace(d, number);
        if (!earlier.second) token.SameValuesAs = earlier.first->second;
      }

      if (name_table != 0) {
        uint64_t space_offset = 0, token_offset = 0;
        const uint64_t entry = uint64_t{name_table} + NAME_ENTRY_SIZE * uint64_t{i};
        std::string space, name;
        if (bytes.Load(entry + NAME_ENTRY_SPACE_NAME_OFFSET, 4, &space_offset) &&
            bytes.Load(entry + NAME_ENTRY_TOKEN_NAME_OFFSET, 4, &token_offset) &&
            name_at(static_cast<uint32_t>(space_offset), &space) &&
            name_at(static_cast<uint32_t>(token_offset), &name)) {
          spaces[i] = space;
          names[i] = name;
          facts_->Names.Tokens[space + "." + name] = number;
          bare_[name] = number;
          ++bare_uses_[name];
        }
      }

      // The value's size: the width, or the run's MaxSize for a pointer.
      uint64_t size = (d & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT;
      if (pointer) {
        uint64_t max_size = 0;
        if (bytes.Load(uint64_t{size_table} + 2 * size_run, 2, &max_size)) size = max_size;
        size_run += SizeRunLength(d, sku_count);
      }
      if (kind == TOKEN_KIND_VPD) {
        std::string full = names[i].empty() ? "" : spaces[i] + "." + names[i];
        if (!sku) {
          AddVpdUse(bytes, head, size, number, full, std::nullopt, &vpd_head_use);
        } else if (token.Skus) {
          for (uint32_t e = 0; e < sku_count; ++e)
            AddVpdUse(bytes, data_start + VPD_HEAD_SIZE * e, size, number, full, (*token.Skus)[e],
                      &vpd_head_use);
        }
      }
      facts_->Catalog.Tokens[number] = std::move(token);
    }

    for (uint32_t p = 0; p < externals; ++p) {
      const uint64_t entry = uint64_t{external_map} + EXTERNAL_ENTRY_SIZE * uint64_t{p};
      uint64_t external = 0, local = 0, guid_index = 0;
      if (entry + EXTERNAL_ENTRY_SIZE > bytes.Initialised() ||
          !bytes.Load(entry + EXTERNAL_ENTRY_EXTERNAL_TOKEN, 4, &external) ||
          !bytes.Load(entry + EXTERNAL_ENTRY_LOCAL_TOKEN, 2, &local) ||
          !bytes.Load(entry + EXTERNAL_ENTRY_GUID_INDEX, 2, &guid_index))
        break;
      const uint64_t guid_at = uint64_t{guid_table} + GUID_ENTRY_SIZE * guid_index;
      if (guid_index >= guids || guid_at + GUID_ENTRY_SIZE > bytes.Initialised()) continue;
      EFI_GUID guid = formats::LoadGuid(image, static_cast<size_t>(guid_at));
      std::string key = GuidText(guid) + "/";
      // The first map holding a pair is the one the driver answers from.
      facts_->Catalog.ExternalNumbers.emplace(key + Hex(external), local);
      if (local < first || local - first >= count) continue;
      const size_t index = static_cast<size_t>(local - first);
      if (names[index].empty()) continue;
      facts_->Names.Spaces.emplace(spaces[index], guid);
      facts_->Names.Externals.emplace(key + names[index], external);
      facts_->Names.Externals.emplace(key + spaces[index] + "." + names[index], external);
    }
    return count;
  }

  // Bare names unique over both images join the token names.
  void Finish() {
    for (const auto &entry : bare_)
      if (bare_uses_[entry.first] == 1) facts_->Names.Tokens.emplace(entry.first, entry.second);
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> SkuList(
      const ImageBytes &bytes, uint64_t list,
      std::unordered_map<uint64_t, std::shared_ptr<const std::vector<uint8_t>>> *lists) {
    auto found = lists->find(list);
    if (found != lists->end()) return found->second;
    auto ids = std::make_shared<std::vector<uint8_t>>();
    uint64_t count = 0;
    if (bytes.Load(list, 1, &count) && bytes.Holds(list + 1, count))
      for (uint64_t e = 0; e < count; ++e) ids->push_back(bytes.At(list + 1 + e));
    lists->emplace(list, ids);
    return ids;
  }

  // The VPD address of the head at image offset `at`. A head already listed
  // (a head several tokens share) is kept once, with the widest size read
  // there and the token that reads it.
  void AddVpdUse(const ImageBytes &bytes, uint64_t at, uint64_t size, uint64_t number,
                 const std::string &name, std::optional<uint8_t> sku,
                 std::unordered_map<uint64_t, size_t> *by_head) {
    uint64_t address = 0;
    if (!bytes.Load(at, 4, &address)) return;
    auto same_head = by_head->find(at);
    if (same_head != by_head->end()) {
      VpdUse &use = facts_->VpdUses[same_head->second];
      if (size > use.Size) {
        use.Size = size;
        use.TokenNumber = number;
        use.Name = name;
        use.Sku = sku;
      }
      return;
    }
    by_head->emplace(at, facts_->VpdUses.size());
    facts_->VpdUses.push_back(VpdUse{number, name, sku, address, size});
  }

  DatabaseFacts *facts_;
  std::map<std::string, uint64_t> bare_;  // bare token names over both images
  std::map<std::string, int> bare_uses_;
};

}  // namespace

DatabaseFacts ReadDatabaseFacts(const std::vector<uint8_t> &pei, const std::vector<uint8_t> &dxe) {
  DatabaseFacts facts;
  FactsReader reader(&facts);
  uint32_t pei_count = pei.empty() ? 0 : reader.Read(pei, 1);
  if (!dxe.empty()) reader.Read(dxe, uint64_t{pei_count} + 1);
  reader.Finish();
  return facts;
}

}  // namespace efihost

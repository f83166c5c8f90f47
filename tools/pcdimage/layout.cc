// Lays out the PEI and DXE images of a validated description.
//
// Order of the areas in an image: header, token table, external map, GUID
// table, size table, name table, value area (heads and inline values), string
// pool; the zero-fill area follows the initialised bytes. Token tables list
// the plain tokens first and the external ones last, each group in
// description order; the external map follows the external tokens' order.
#include <algorithm>
#include <map>
#include <stdexcept>

#include "formats/error.h"
#include "formats/json_file.h"
#include "formats/hex.h"
#include "formats/file.h"
#include "pcd/image_format.h"
#include "formats/bytes.h"
#include "formats/text_encoding.h"
#include "tools/pcdimage/description.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {
namespace {

// Storage offsets share a 32-bit field with the BOOL flag at bit 20, so every
// offset of an image must stay below it.
constexpr uint32_t kImageLimit = 0x00100000;

[[noreturn]] void Fail(const std::string &what) { throw formats::Error(what); }

// Rounds up to a multiple of the alignment: 13 with alignment 8 gives 20 / 8 * 8 = 16. Alignments
// 0 and 1 leave the value alone, which also avoids dividing by zero.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// True for an empty vector too, so a pointer token with an empty value can go to the zero-fill
// area.
bool AllZero(const std::vector<uint8_t> &bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

bool IsPointer(const TokenDesc &token) { return token.Type == DatumType::Pointer; }

// The image bytes of a pointer value: the value padded with zeros to MaxSize.
std::vector<uint8_t> Padded(const std::vector<uint8_t> &value, uint32_t size) {
  std::vector<uint8_t> bytes(value);
  // resize() would also cut a value longer than size, so callers rely on the value fitting its
  // MaxSize or datum width.
  bytes.resize(size, 0);
  return bytes;
}

// The VPD region shared by both images: explicit offsets are reserved first,
// the others are placed in the gaps.
class VpdPlanner {
 public:
  explicit VpdPlanner(const DescriptionModel &model) : model_(model) {
    // Without a VPD base there is no region to fill, and explicit offsets are then only checked
    // against each other.
    if (model.VpdBase) region_.assign(model.VpdSize, 0);
  }

  // Reserves every explicit offset; then assigns the others.
  void Plan(std::vector<TokenDesc> &tokens) {
    for (TokenDesc &token : tokens)
      for (ElementDesc &element : token.Elements)
        if (token.Kind == ValueKind::Vpd && element.VpdOffset)
          Reserve(token, element, *element.VpdOffset);
    // A second pass over all tokens, so that no assigned value can take a place that a later token
    // asks for explicitly. The result is written back into the model, where FillElement reads it
    // for the VPD head.
    for (TokenDesc &token : tokens)
      for (ElementDesc &element : token.Elements)
        if (token.Kind == ValueKind::Vpd && !element.VpdOffset)
          element.VpdOffset = Assign(token, element);
  }

  std::optional<VpdRegion> Region() const {
    if (!model_.VpdBase) return std::nullopt;
    return VpdRegion{*model_.VpdBase, region_};
  }

 private:
  static uint32_t ValueSize(const TokenDesc &token) {
    return IsPointer(token) ? token.MaxSize : DatumWidth(token.Type);
  }

  std::string Where(const TokenDesc &token, const ElementDesc &element) const {
    return token.Sku ? token.Where + " SKU " + std::to_string(element.SkuId) : token.Where;
  }

  void Reserve(const TokenDesc &token, const ElementDesc &element, uint32_t address) {
    uint64_t size = ValueSize(token);
    uint64_t end = uint64_t{address} + size;
    if (end > 0x100000000ull)
      Fail(Where(token, element) + ": the VPD value would end beyond 4 GiB");
    for (const auto &used : used_)
      if (address < used.second && end > used.first && size != 0)
        Fail(Where(token, element) + ": its VPD value overlaps another VPD value at " +
             formats::Hex(used.first));
    used_.push_back({address, end});
    if (!model_.VpdBase) return;
    if (address < *model_.VpdBase || end > *model_.VpdBase + model_.VpdSize)
      Fail(Where(token, element) + ": vpd_offset " + formats::Hex(address) + " (" +
           std::to_string(size) + " bytes) lies outside \"vpd_region\" " +
           formats::Hex(*model_.VpdBase) + ".." +
           formats::Hex(*model_.VpdBase + model_.VpdSize - 1) + " (" +
           std::to_string(model_.VpdSize) + " bytes)");
    std::vector<uint8_t> value = Padded(element.Value, static_cast<uint32_t>(size));
    std::copy(value.begin(), value.end(), region_.begin() + (address - *model_.VpdBase));
  }

  // First-fit search upwards from the region's base. It dereferences VpdBase, so a value without
  // an explicit offset needs a region in the description.
  uint32_t Assign(const TokenDesc &token, const ElementDesc &element) {
    uint32_t size = ValueSize(token);
    uint32_t alignment = IsPointer(token) ? 8 : std::max<uint32_t>(1, size);
    uint64_t address = AlignUp(static_cast<uint32_t>(*model_.VpdBase), alignment);
    // used_ is not sorted, so a move may land in a range already passed; the scan repeats until a
    // full pass moves nothing. With used ranges 0x108-0x110 and then 0x100-0x108, a 4-byte value
    // starting at 0x100 moves to 0x108 in the first pass and to 0x110 in the second.
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto &used : used_) {
        if (address < used.second && address + size > used.first) {
          address = AlignUp(static_cast<uint32_t>(used.second), alignment);
          moved = true;
        }
      }
    }
    if (address + size > *model_.VpdBase + model_.VpdSize)
      Fail(Where(token, element) + ": \"vpd_region\" has no room left for its value");
    Reserve(token, element, static_cast<uint32_t>(address));
    return static_cast<uint32_t>(address);
  }

  const DescriptionModel &model_;
  std::vector<uint8_t> region_;
  // Occupied VPD ranges as [start, end) addresses, in the order they were reserved.
  std::vector<std::pair<uint64_t, uint64_t>> used_;
};

// The string pool of one image. Names are shared; each string value gets its
// own MaxSize bytes, since it is written in place.
class StringPool {
 public:
  explicit StringPool(bool align) : align_(align) {}

  // Returns an offset relative to the start of the pool, like the other Add methods. A repeated
  // name gets the offset of its first copy.
  uint32_t AddName(const std::string &name) {
    auto found = names_.find(name);
    if (found != names_.end()) return found->second;
    uint32_t offset = Append(std::vector<uint8_t>(name.begin(), name.end()), 1);
    // The terminating NUL goes in after the offset is taken, so the next entry starts behind it.
    bytes_.push_back(0);
    names_[name] = offset;
    return offset;
  }

  uint32_t AddVariableName(const std::u16string &name) {
    auto found = variable_names_.find(name);
    if (found != variable_names_.end()) return found->second;
    // Aligned to 2 because the characters are 16 bits wide.
    uint32_t offset = Append(formats::Ucs2Bytes(name), 2);
    variable_names_[name] = offset;
    return offset;
  }

  uint32_t AddValue(const std::vector<uint8_t> &value, uint32_t max_size) {
    return Append(Padded(value, max_size), 2);
  }

  const std::vector<uint8_t> &Bytes() const { return bytes_; }

 private:
  uint32_t Append(const std::vector<uint8_t> &bytes, uint32_t alignment) {
    // The padding comes before the offset is taken: at size 5 with alignment 2 the pool grows to 6
    // and the entry starts there. With alignment off, the resize changes nothing.
    bytes_.resize(align_ ? AlignUp(static_cast<uint32_t>(bytes_.size()), alignment) : bytes_.size(),
                  0);
    uint32_t offset = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    if (bytes_.size() >= kImageLimit) Fail("the string pool exceeds 1 MiB");
    return offset;
  }

  bool align_;
  std::vector<uint8_t> bytes_;
  std::map<std::string, uint32_t> names_;
  std::map<std::u16string, uint32_t> variable_names_;
};

class ImageBuilder {
 public:
  ImageBuilder(const DescriptionModel &model, Phase phase, uint32_t number_base)
      : model_(model),
        options_(phase == Phase::Pei ? model.Pei : model.Dxe),
        phase_(phase),
        number_base_(number_base),
        pool_(options_.Align) {
    // Two rounds over the description, plain tokens first and external ones second, each keeping
    // description order. A token's position in tokens_ is its local index from here on.
    for (bool external : {false, true})
      for (const TokenDesc &token : model.Tokens)
        if (token.TokenPhase == phase && token.External == external) tokens_.push_back(&token);
    for (const TokenDesc *token : tokens_) external_count_ += token->External ? 1 : 0;
  }

  uint32_t TokenCount() const { return static_cast<uint32_t>(tokens_.size()); }

  std::vector<uint8_t> Build(std::vector<TokenListing> *listing) {
    const char *name = phase_ == Phase::Pei ? "PEI" : "DXE";
    if (tokens_.size() > 0xFFFF)
      Fail(std::string("the ") + name + " image has more than 65535 tokens");
    if (number_base_ + tokens_.size() > 0xFFFF)
      Fail("more than 65535 tokens in all: external map entries hold token numbers in 16 bits");
    CheckNumbers();
    CollectGuids();
    uint32_t size_entries = CountSizeEntries();

    // Fixed tables, then the value area.
    uint32_t offset = PCD_HEADER_SIZE;
    token_table_offset_ = offset;
    offset += 4 * TokenCount();
    external_map_offset_ = offset = Align(offset, 4);
    offset += EXTERNAL_ENTRY_SIZE * external_count_;
    guid_table_offset_ = offset = Align(offset, 4);
    offset += GUID_ENTRY_SIZE * static_cast<uint32_t>(guids_.size());
    size_table_offset_ = offset = Align(offset, 2);
    offset += 2 * size_entries;
    offset = Align(offset, 4);
    if (options_.Names) {
      name_table_offset_ = offset;
      offset += NAME_ENTRY_SIZE * TokenCount();
    }
    value_start_ = Align(offset, 8);

    local_tokens_.assign(tokens_.size(), 0);
    if (options_.Names) AddNames();
    for (uint32_t i = 0; i < TokenCount(); ++i) PlaceToken(i);

    uint32_t pool_offset = Align(value_start_ + static_cast<uint32_t>(values_.size()), 2);
    uint32_t image_length = Align(pool_offset + static_cast<uint32_t>(pool_.Bytes().size()), 8);
    uint32_t zero_fill_length = zero_fill_size_;
    if (uint64_t{image_length} + zero_fill_length > kImageLimit)
      Fail(std::string("the ") + name +
           " image would exceed 1 MiB, beyond what a storage offset can address");
    for (const auto &patch : zero_fill_patches_)
      local_tokens_[patch.first] |= image_length + patch.second;

    std::vector<uint8_t> image(image_length, 0);
    formats::StoreGuid(image, HDR_SIGNATURE, PCD_IMAGE_SIGNATURE_GUID);
    formats::StoreLe32(image, HDR_IMAGE_LENGTH, image_length);
    formats::StoreLe32(image, HDR_ZERO_FILL_LENGTH, zero_fill_length);
    formats::StoreLe32(image, HDR_TOKEN_TABLE_OFFSET, token_table_offset_);
    formats::StoreLe32(image, HDR_EXTERNAL_MAP_OFFSET, external_map_offset_);
    formats::StoreLe32(image, HDR_SPACE_GUID_TABLE_OFFSET, guid_table_offset_);
    formats::StoreLe32(image, HDR_STRING_POOL_OFFSET, pool_offset);
    formats::StoreLe32(image, HDR_SIZE_TABLE_OFFSET, size_table_offset_);
    formats::StoreLe32(image, HDR_NAME_TABLE_OFFSET, name_table_offset_);
    formats::StoreLe16(image, HDR_TOKEN_COUNT, static_cast<uint16_t>(TokenCount()));
    formats::StoreLe16(image, HDR_EXTERNAL_TOKEN_COUNT, static_cast<uint16_t>(external_count_));
    formats::StoreLe16(image, HDR_SPACE_GUID_COUNT, static_cast<uint16_t>(guids_.size()));
    image[HDR_ACTIVE_SKU_ID] = options_.ActiveSku;

    for (uint32_t i = 0; i < TokenCount(); ++i)
      formats::StoreLe32(image, token_table_offset_ + 4 * i, local_tokens_[i]);
    WriteExternalMap(image);
    for (size_t g = 0; g < guids_.size(); ++g)
      formats::StoreGuid(image, guid_table_offset_ + GUID_ENTRY_SIZE * g, guids_[g]);
    for (size_t s = 0; s < sizes_.size(); ++s)
      formats::StoreLe16(image, size_table_offset_ + 2 * s, sizes_[s]);
    for (size_t n = 0; n < name_entries_.size(); ++n) {
      formats::StoreLe32(image,
                         name_table_offset_ + NAME_ENTRY_SIZE * n + NAME_ENTRY_SPACE_NAME_OFFSET,
                         name_entries_[n].first);
      formats::StoreLe32(image,
                         name_table_offset_ + NAME_ENTRY_SIZE * n + NAME_ENTRY_TOKEN_NAME_OFFSET,
                         name_entries_[n].second);
    }
    std::copy(values_.begin(), values_.end(), image.begin() + value_start_);
    std::copy(pool_.Bytes().begin(), pool_.Bytes().end(), image.begin() + pool_offset);

    for (uint32_t i = 0; i < TokenCount(); ++i) listing->push_back(Listing(i));
    return image;
  }

 private:
  uint32_t Align(uint32_t value, uint32_t alignment) const {
    return options_.Align ? AlignUp(value, alignment) : value;
  }

  // Numbers are 1-based and run across both images: with 3 PEI tokens, the DXE token at local
  // index 0 is number 4.
  uint32_t Number(uint32_t local_index) const { return number_base_ + local_index + 1; }

  void CheckNumbers() const {
    for (uint32_t i = 0; i < TokenCount(); ++i) {
      const TokenDesc &token = *tokens_[i];
      if (token.ExpectedNumber && *token.ExpectedNumber != Number(i))
        Fail(token.Where + ": \"number\" " + std::to_string(*token.ExpectedNumber) +
             " does not match its place: it is token " + std::to_string(Number(i)) +
             " (PEI tokens first, plain before external in each image)");
    }
  }

  // Finds the GUID or appends it, so equal GUIDs share one entry. After CollectGuids the calls
  // made while filling the image only find existing entries; an append at that point would outgrow
  // the space set aside for the table.
  uint16_t GuidIndex(const EFI_GUID &guid) {
    for (size_t g = 0; g < guids_.size(); ++g)
      if (formats::GuidEqual(guids_[g], guid)) return static_cast<uint16_t>(g);
    // The cap keeps both the index and the table count within 16 bits.
    if (guids_.size() >= 0xFFFF) Fail("more than 65535 GUIDs in one image");
    guids_.push_back(guid);
    return static_cast<uint16_t>(guids_.size() - 1);
  }

  // Token spaces of the external map first, then the variables' vendor GUIDs.
  void CollectGuids() {
    for (const TokenDesc *token : tokens_)
      if (token->External) GuidIndex(model_.Spaces[token->Space].Guid);
    for (const TokenDesc *token : tokens_)
      if (token->Kind == ValueKind::Hii)
        for (const ElementDesc &element : token->Elements) GuidIndex(element.Vendor);
    // Extra GUIDs come last and do not disturb earlier indexes; one that is already present adds
    // nothing.
    for (const EFI_GUID &guid : options_.ExtraGuids) GuidIndex(guid);
  }

  // One group per pointer token, in local-index order.
  uint32_t CountSizeEntries() {
    // A group is MaxSize followed by the current size of each element: a pointer token with two
    // SKUs takes three entries. A VPD pointer takes two, however many SKUs it has.
    for (const TokenDesc *token : tokens_) {
      if (!IsPointer(*token)) continue;
      sizes_.push_back(static_cast<uint16_t>(token->MaxSize));
      if (token->Kind == ValueKind::Vpd) {
        sizes_.push_back(0);  // never read: a VPD value is always MaxSize long
      } else {
        for (const ElementDesc &element : token->Elements)
          sizes_.push_back(static_cast<uint16_t>(element.Value.size()));
      }
    }
    return static_cast<uint32_t>(sizes_.size());
  }

  void AddNames() {
    for (const TokenDesc *token : tokens_) {
      uint32_t space = pool_.AddName(model_.Spaces[token->Space].Name);
      uint32_t name = pool_.AddName(token->Name);
      name_entries_.push_back({space, name});
    }
  }

  // Allocates `size` bytes of the value area; returns their image offset.
  uint32_t Allocate(uint32_t size, uint32_t alignment) {
    // The alignment applies to the offset in the image, not to the index in values_. With
    // value_start_ 0x64, 5 bytes in use and alignment 4, 0x69 becomes 0x6C; allocating 4 bytes
    // then grows values_ to 12.
    uint32_t start = Align(value_start_ + static_cast<uint32_t>(values_.size()), alignment);
    if (uint64_t{start} + size >= kImageLimit) Fail("the value area exceeds 1 MiB");
    // Growing may move the buffer, so callers keep offsets rather than pointers into it. Gaps and
    // new bytes are zero.
    values_.resize(start + size - value_start_, 0);
    return start;
  }

  // Takes an image offset, as do Put32 and Put16, and expects the range to have been allocated
  // already.
  void Put(uint32_t offset, const std::vector<uint8_t> &bytes) {
    std::copy(bytes.begin(), bytes.end(), values_.begin() + (offset - value_start_));
  }

  void Put32(uint32_t offset, uint32_t value) {
    formats::StoreLe32(values_, offset - value_start_, value);
  }

  void Put16(uint32_t offset, uint16_t value) {
    formats::StoreLe16(values_, offset - value_start_, value);
  }

  static uint32_t DatumSize(const TokenDesc &token) {
    return IsPointer(token) ? token.MaxSize : DatumWidth(token.Type);
  }

  static uint32_t DatumAlignment(const TokenDesc &token) {
    return IsPointer(token) ? 8 : DatumWidth(token.Type);
  }

  static uint32_t KindBits(const TokenDesc &token) {
    switch (token.Kind) {
      case ValueKind::Data: return TOKEN_KIND_DATA;
      case ValueKind::String: return TOKEN_KIND_STRING;
      case ValueKind::Vpd: return TOKEN_KIND_VPD;
      // Variables are the one kind with two codes, because a pointer default sits behind a string
      // head and a scalar default is stored directly.
      case ValueKind::Hii: return IsPointer(token) ? TOKEN_KIND_HII_STRING : TOKEN_KIND_HII;
    }
    return 0;
  }

  // The space one element takes in the value area: the value itself for Data, otherwise a
  // fixed-size head that leads to the value.
  static uint32_t ElementSize(const TokenDesc &token) {
    switch (token.Kind) {
      case ValueKind::Data: return DatumSize(token);
      case ValueKind::String: return STRING_HEAD_SIZE;
      case ValueKind::Vpd: return VPD_HEAD_SIZE;
      case ValueKind::Hii: return VARIABLE_HEAD_SIZE;
    }
    return 0;
  }

  // Only plain values that are entirely zero qualify, since the area has no bytes in the file to
  // hold anything else. Heads and SKU tokens need initialised bytes for their offsets.
  bool InZeroFill(const TokenDesc &token) const {
    return options_.ZeroFill && token.ZeroFillAllowed && token.Kind == ValueKind::Data &&
           !token.Sku && AllZero(token.Elements[0].Value);
  }

  // Builds the token's 32-bit word from kind, width, BOOL flag and storage offset. The offset
  // occupies the low 20 bits, which is why Build and Allocate enforce the 1 MiB limit.
  void PlaceToken(uint32_t index) {
    const TokenDesc &token = *tokens_[index];
    uint32_t descriptor = KindBits(token) | (DatumWidth(token.Type) << TOKEN_WIDTH_SHIFT);
    if (token.Type == DatumType::Boolean) descriptor |= TOKEN_FLAG_BOOL;
    if (InZeroFill(token)) {
      uint32_t start = Align(zero_fill_size_, DatumAlignment(token));
      zero_fill_size_ = start + DatumSize(token);
      // Only the position within the zero-fill area is known now; Build adds the image length
      // later.
      zero_fill_patches_.push_back({index, start});
      local_tokens_[index] = descriptor;
      return;
    }
    if (!token.Sku) {
      uint32_t size = ElementSize(token);
      // Heads contain 32-bit offsets and are aligned to 4, while inline values follow their own
      // datum alignment.
      uint32_t offset = Allocate(size, token.Kind == ValueKind::Data ? DatumAlignment(token) : 4);
      FillElement(token, token.Elements[0], offset);
      local_tokens_[index] = descriptor | offset;
      return;
    }
    uint32_t count = static_cast<uint32_t>(token.Elements.size());
    uint32_t head = Allocate(SKU_HEAD_SIZE, 4);
    // One count byte followed by one byte per SKU id, so no alignment is needed.
    uint32_t list = Allocate(1 + count, 1);
    // The whole element array is allocated before any element is filled. FillElement may allocate
    // defaults for variables, and these must land behind the array rather than between its
    // elements.
    uint32_t element_size = ElementSize(token);
    uint32_t data =
        Allocate(element_size * count, token.Kind == ValueKind::Data ? DatumAlignment(token) : 4);
    Put32(head + SKU_HEAD_DATA_START_OFFSET, data);
    Put32(head + SKU_HEAD_SKU_LIST_OFFSET, list);
    values_[list - value_start_] = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
      values_[list - value_start_ + 1 + i] = token.Elements[i].SkuId;
      // Element i matches id i in the list. With three 4-byte values the array takes 12 bytes and
      // the last element sits at data + 8.
      FillElement(token, token.Elements[i], data + i * element_size);
    }
    local_tokens_[index] = descriptor | TOKEN_KIND_SKU | head;
  }

  // Writes one element (a value or a head) at `offset`, with whatever it
  // points at.
  void FillElement(const TokenDesc &token, const ElementDesc &element, uint32_t offset) {
    // The stored references differ in base: string heads hold pool-relative offsets, VPD heads
    // hold the address chosen by VpdPlanner, and a variable's default offset counts from the start
    // of the image.
    switch (token.Kind) {
      case ValueKind::Data: Put(offset, Padded(element.Value, DatumSize(token))); break;
      case ValueKind::String: Put32(offset, pool_.AddValue(element.Value, token.MaxSize)); break;
      case ValueKind::Vpd: Put32(offset, *element.VpdOffset); break;
      case ValueKind::Hii: {
        uint32_t default_offset = 0;
        if (IsPointer(token)) {
          // The default becomes a string head of its own, pointing at MaxSize bytes in the pool,
          // so the variable head reaches it in two steps.
          default_offset = Allocate(STRING_HEAD_SIZE, 4);
          Put32(default_offset, pool_.AddValue(element.Value, token.MaxSize));
        } else {
          default_offset = Allocate(DatumWidth(token.Type), DatumAlignment(token));
          Put(default_offset, element.Value);
        }
        Put32(offset + VARIABLE_HEAD_NAME_OFFSET, pool_.AddVariableName(element.VariableName));
        Put32(offset + VARIABLE_HEAD_DEFAULT_OFFSET, default_offset);
        Put16(offset + VARIABLE_HEAD_GUID_INDEX, GuidIndex(element.Vendor));
        Put16(offset + VARIABLE_HEAD_VALUE_OFFSET, element.ValueOffset);
        break;
      }
    }
  }

  // External tokens are last in the token table, so map positions follow local indexes. With 5
  // tokens of which 2 are external, positions 0 and 1 describe local indexes 3 and 4; with 10 PEI
  // tokens before them these are numbers 14 and 15.
  void WriteExternalMap(std::vector<uint8_t> &image) {
    uint32_t position = 0;
    for (uint32_t i = 0; i < TokenCount(); ++i) {
      const TokenDesc &token = *tokens_[i];
      if (!token.External) continue;
      uint32_t entry = external_map_offset_ + EXTERNAL_ENTRY_SIZE * position++;
      formats::StoreLe32(image, entry + EXTERNAL_ENTRY_EXTERNAL_TOKEN, token.ExternalNumber);
      // The system-wide number: DXE entries already count the PEI tokens.
      formats::StoreLe16(image, entry + EXTERNAL_ENTRY_LOCAL_TOKEN,
                         static_cast<uint16_t>(Number(i)));
      formats::StoreLe16(image, entry + EXTERNAL_ENTRY_GUID_INDEX,
                         GuidIndex(model_.Spaces[token.Space].Guid));
    }
  }

  TokenListing Listing(uint32_t index) const {
    const TokenDesc &token = *tokens_[index];
    TokenListing out;
    out.Number = Number(index);
    out.Phase = phase_ == Phase::Pei ? "PEI" : "DXE";
    out.LocalIndex = index;
    out.Name = token.Name;
    out.Space = model_.Spaces[token.Space].Name;
    out.SpaceGuid = model_.Spaces[token.Space].Guid;
    out.External = token.External;
    out.ExternalNumber = token.ExternalNumber;
    out.Type = DatumTypeName(token.Type);
    out.Kind = ValueKindName(token.Kind);
    out.Sku = token.Sku;
    out.MaxSize = token.MaxSize;
    for (const ElementDesc &element : token.Elements) {
      ElementListing listed;
      listed.SkuId = element.SkuId;
      if (token.Kind == ValueKind::Vpd) listed.VpdAddress = element.VpdOffset;
      if (token.Kind == ValueKind::Hii) {
        std::u16string name = element.VariableName;
        if (!name.empty() && name.back() == 0) name.pop_back();
        listed.VariableName = formats::Ucs2ToUtf8(name);
        listed.VendorGuid = element.Vendor;
        listed.VendorName = element.VendorName;
        listed.ValueOffset = element.ValueOffset;
      }
      out.Elements.push_back(listed);
    }
    return out;
  }

  const DescriptionModel &model_;
  // Must be declared before pool_: members are initialised in declaration order and the pool's
  // constructor argument reads options_.Align.
  const ImageOptions &options_;
  Phase phase_;
  uint32_t number_base_;
  std::vector<const TokenDesc *> tokens_;
  uint32_t external_count_ = 0;
  std::vector<EFI_GUID> guids_;
  std::vector<uint16_t> sizes_;
  std::vector<std::pair<uint32_t, uint32_t>> name_entries_;
  StringPool pool_;
  // Token words by local index, written to the token table once the zero-fill offsets are patched
  // in.
  std::vector<uint32_t> local_tokens_;
  // The value area without the tables before it; index 0 corresponds to image offset value_start_.
  std::vector<uint8_t> values_;
  uint32_t value_start_ = 0;
  uint32_t zero_fill_size_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> zero_fill_patches_;  // (local index, zero-fill offset)
  uint32_t token_table_offset_ = 0;
  uint32_t external_map_offset_ = 0;
  uint32_t guid_table_offset_ = 0;
  uint32_t size_table_offset_ = 0;
  uint32_t name_table_offset_ = 0;
};

}  // namespace

ImagePair BuildImages(const nlohmann::json &desc) {
  DescriptionModel model = ParseDescription(desc);
  VpdPlanner vpd(model);
  // Has to run before either Build, which dereferences every VPD offset. One planner serves both
  // phases because their values share the same region.
  vpd.Plan(model.Tokens);
  ImagePair out;
  ImageBuilder pei(model, Phase::Pei, 0);
  out.PeiTokenCount = pei.TokenCount();
  // The DXE numbers continue after the PEI ones, so the PEI token count must be known before this
  // builder is created.
  ImageBuilder dxe(model, Phase::Dxe, out.PeiTokenCount);
  out.Pei = pei.Build(&out.Tokens);
  out.Dxe = dxe.Build(&out.Tokens);
  out.Vpd = vpd.Region();
  // The platform hands the PEI image over in a GUID HOB.
  CheckPeiImageFitsHob(out.Pei);
  return out;
}

ImagePair BuildImagesFromFile(const std::string &path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = formats::ReadFile(path);
  } catch (const formats::Error &) {
    throw formats::Error(path + ": cannot open the description");
  }
  nlohmann::json desc;
  try {
    desc = nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception &e) {
    throw formats::Error(path + ": not valid JSON: " + formats::JsonMessage(e.what()));
  }
  return BuildImagesFromFileContents(desc, path);
}

ImagePair BuildImagesFromFileContents(const nlohmann::json &desc, const std::string &path) {
  try {
    return BuildImages(desc);
  } catch (const DescriptionErrors &e) {
    std::vector<std::string> located;
    for (const std::string &error : e.Errors()) located.push_back(path + ": " + error);
    throw DescriptionErrors(located);
  } catch (const formats::Error &e) {
    throw formats::Within(path, e);
  }
}

nlohmann::json TokenListingJson(const std::vector<TokenListing> &tokens) {
  nlohmann::json list = nlohmann::json::array();
  for (const TokenListing &token : tokens) {
    nlohmann::json entry = {{"number", token.Number},
                            {"phase", token.Phase},
                            {"local_index", token.LocalIndex},
                            {"name", token.Name},
                            {"space", token.Space},
                            {"space_guid", FormatGuid(token.SpaceGuid)},
                            {"type", token.Type},
                            {"kind", token.Kind},
                            {"sku", token.Sku}};
    if (token.External) entry["external"] = token.ExternalNumber;
    if (token.Type == "POINTER") entry["max_size"] = token.MaxSize;
    // Where each value lies beyond the image: beside the token, or per SKU id.
    auto placement = [&](const ElementListing &element) {
      nlohmann::json out = nlohmann::json::object();
      if (element.VpdAddress) out["vpd_address"] = *element.VpdAddress;
      if (token.Kind == "hii") {
        out["variable"] = element.VariableName;
        out["vendor_guid"] = FormatGuid(element.VendorGuid);
        if (!element.VendorName.empty()) out["vendor"] = element.VendorName;
        out["value_offset"] = element.ValueOffset;
      }
      return out;
    };
    if (token.Sku) {
      nlohmann::json skus = nlohmann::json::object();
      nlohmann::json order = nlohmann::json::array();
      for (const ElementListing &element : token.Elements) {
        skus[std::to_string(element.SkuId)] = placement(element);
        order.push_back(element.SkuId);
      }
      entry["sku_ids"] = order;
      entry["skus"] = skus;
    } else if (!token.Elements.empty()) {
      entry.update(placement(token.Elements[0]));
    }
    list.push_back(entry);
  }
  return list;
}

// Reproduces the image as it looks in memory, zero-fill area included. Input shorter than a header
// has no length fields to read and is returned unchanged.
std::vector<uint8_t> RunTimeImage(const std::vector<uint8_t> &image) {
  if (image.size() < PCD_HEADER_SIZE) return image;
  // The driver copies ImageLength bytes and zero-extends them; the header
  // stays even in the all-zero empty image, whose ImageLength is 0.
  size_t length = std::max<size_t>(formats::LoadLe32(image, HDR_IMAGE_LENGTH), PCD_HEADER_SIZE);
  // Bytes beyond the stated length are dropped, and a shorter file is completed with zeros by the
  // resize. With length 0x200, zero fill 0x40 and a file of 0x180 bytes, the result has 0x240
  // bytes.
  std::vector<uint8_t> run_time(image.begin(), image.begin() + std::min(length, image.size()));
  run_time.resize(length + formats::LoadLe32(image, HDR_ZERO_FILL_LENGTH), 0);
  return run_time;
}

}  // namespace pcdimage

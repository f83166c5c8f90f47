// Taking a database image apart and laying it out again. The layout follows
// pcdimage's builder (heads before what they lead to, names and variable
// names shared by content, each string value in its own MaxSize bytes), with
// the order of the areas and their alignment left to the caller.
#include "tests/fuzz/pcd_image_model.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "formats/bytes.h"
#include "pcd/image_format.h"

namespace fuzz_pcd {

bool Token::IsSku() const { return (Kind & TOKEN_KIND_SKU) != 0; }
uint32_t Token::BaseKind() const { return Kind & ~TOKEN_KIND_SKU; }
// The SKU bit is dropped before the comparison, so each of the five kinds is legal with or without
// it. The test is for equality, so a kind with no bit set or with an extra bit is illegal, and
// such a token is given no elements by Decode.
bool Token::KindIsLegal() const {
  const uint32_t kind = BaseKind();
  return kind == TOKEN_KIND_DATA || kind == TOKEN_KIND_STRING || kind == TOKEN_KIND_VPD ||
         kind == TOKEN_KIND_HII || kind == TOKEN_KIND_HII_STRING;
}
// A Width of 0 means the size is not in the descriptor but in MaxSize, the first entry of the
// token's run in the size table. MaxSize must therefore be filled in before this is asked of such
// a token.
uint32_t Token::OwnSize() const { return Width == 0 ? MaxSize : Width; }

namespace {

// Bounded reads of an image as it stands at run time: initialised bytes,
// then zeros up to the extent. A read past the extent spoils the decode.
class Reader {
 public:
  // Keeps a reference to the bytes, so they must outlive the reader. The extent is the length plus
  // the zero fill and may lie beyond the end of the stored bytes.
  Reader(const Vec<uint8_t> &bytes, uint32_t length, uint32_t extent)
      : bytes_(bytes), length_(length), extent_(extent) {}

  bool Ok() const { return ok_; }
  uint32_t Length() const { return length_; }

  uint8_t U8(uint64_t at) { return Fits(at, 1) ? Byte(at) : 0; }
  uint16_t U16(uint64_t at) { return Fits(at, 2) ? uint16_t(Byte(at) | Byte(at + 1) << 8) : 0; }
  uint32_t U32(uint64_t at) {
    return Fits(at, 4) ? uint32_t(U16(at)) | uint32_t(U16(at + 2)) << 16 : 0;
  }
  // The result has exactly `count` bytes, or none once a read has failed. With a length of 100 and
  // an extent of 120, 8 bytes at 96 are 4 stored bytes followed by 4 zeros.
  Vec<uint8_t> Bytes(uint64_t at, uint32_t count) {
    if (!Fits(at, count)) return {};
    Vec<uint8_t> out(count, 0);
    // Initialised bytes are copied; the zero-fill part stays zero.
    const uint64_t stored = std::min<uint64_t>(length_, bytes_.size());
    if (at < stored)
      std::copy(bytes_.begin() + long(at), bytes_.begin() + long(std::min(stored, at + count)),
                out.begin());
    return out;
  }
  // A NUL-terminated string of 1- or 2-byte units, at most `limit` units.
  template <typename Unit>
  Vec<Unit> String(uint64_t at, size_t limit) {
    Vec<Unit> out;
    for (;; at += sizeof(Unit)) {
      // The limit is tested before the next unit is read, so a string of exactly `limit` units
      // still passes if its terminator follows. One unit more, or no terminator before the extent,
      // fails the whole decode.
      if (!Fits(at, sizeof(Unit)) || out.size() > limit) {
        ok_ = false;
        return {};
      }
      const Unit unit = sizeof(Unit) == 1 ? Unit(Byte(at)) : Unit(Byte(at) | Byte(at + 1) << 8);
      if (unit == 0) return out;
      out.push_back(unit);
    }
  }

 private:
  // The failure sticks: after one read past the extent every later read yields zeros or nothing,
  // even in range, so callers can make many reads and ask Ok() once. Positions are 64-bit, so the
  // sum of two 32-bit offsets is compared without wrapping.
  bool Fits(uint64_t at, uint64_t count) {
    if (at + count > extent_) ok_ = false;
    return ok_;
  }
  // Positions from the length up to the extent read as zero even if the input holds further bytes
  // there, since those do not belong to the image.
  uint8_t Byte(uint64_t at) const { return at < length_ && at < bytes_.size() ? bytes_[at] : 0; }

  const Vec<uint8_t> &bytes_;
  uint32_t length_;
  uint32_t extent_;
  bool ok_ = true;
};

// Bounds what is collected for one name, in units rather than bytes, so a missing terminator does
// not gather the rest of a large image.
constexpr size_t kNameLimit = 1 << 15;

uint32_t ElementSize(const Token &token) {
  return SkuElementSizeOf(token.BaseKind(), token.OwnSize());
}

// One element of kind `kind` (no SKU bit) at image offset `at`.
Element DecodeElement(Reader &in, uint32_t kind, uint32_t own_size, uint32_t at, uint32_t pool) {
  Element element;
  switch (kind) {
    case TOKEN_KIND_DATA: element.Value = in.Bytes(at, own_size); break;
    case TOKEN_KIND_STRING: element.Value = in.Bytes(uint64_t(pool) + in.U32(at), own_size); break;
    case TOKEN_KIND_VPD: element.Vpd = in.U32(at); break;
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING: {
      element.Name =
          in.String<uint16_t>(uint64_t(pool) + in.U32(at + VARIABLE_HEAD_NAME_OFFSET), kNameLimit);
      element.GuidIndex = in.U16(at + VARIABLE_HEAD_GUID_INDEX);
      element.ValueOffset = in.U16(at + VARIABLE_HEAD_VALUE_OFFSET);
      const uint32_t fallback = in.U32(at + VARIABLE_HEAD_DEFAULT_OFFSET);
      // The variable's default is one step away for plain data and two for a string: the default
      // offset then leads to a string head, whose content is an offset into the pool.
      element.Value = kind == TOKEN_KIND_HII
                          ? in.Bytes(fallback, own_size)
                          : in.Bytes(uint64_t(pool) + in.U32(fallback), own_size);
      break;
    }
    default: break;
  }
  return element;
}

}  // namespace

// Returns nothing for an image that is not well formed. The header is checked first, then the
// tables are read through Reader, whose sticky failure is tested at the end, so a partly read
// image is never returned.
std::optional<Image> Decode(const Vec<uint8_t> &bytes) {
  if (bytes.size() < PCD_HEADER_SIZE) return std::nullopt;
  Image image;
  // A header of nothing but zeros stands for an empty database and is accepted without a
  // signature. What follows the header is ignored, and Encode gives back the zero header alone.
  if (std::all_of(bytes.begin(), bytes.begin() + PCD_HEADER_SIZE,
                  [](uint8_t b) { return b == 0; })) {
    image.Empty = true;
    return image;
  }
  EFI_GUID signature;
  std::memcpy(&signature, bytes.data(), sizeof signature);
  if (std::memcmp(&signature, &PCD_IMAGE_SIGNATURE_GUID, sizeof signature) != 0)
    return std::nullopt;
  const uint8_t *h = bytes.data();
  const uint32_t length = formats::LoadLe32(h + HDR_IMAGE_LENGTH);
  const uint32_t zero_fill = formats::LoadLe32(h + HDR_ZERO_FILL_LENGTH);
  // The length must cover the header and lie within the input. Capping the zero fill at 1 MiB
  // bounds how far past the stored bytes the reads, and the buffers made for them, can go.
  if (length < PCD_HEADER_SIZE || length > bytes.size() || zero_fill > 0x100000)
    return std::nullopt;
  Reader in(bytes, length, length + zero_fill);
  image.Reserved16 = formats::LoadLe32(h + HDR_RESERVED16);
  image.Reserved48 = formats::LoadLe32(h + HDR_RESERVED48);
  image.Reserved63 = h[HDR_RESERVED63];
  image.ActiveSku = h[HDR_ACTIVE_SKU_ID];
  const uint32_t token_table = formats::LoadLe32(h + HDR_TOKEN_TABLE_OFFSET);
  const uint32_t map = formats::LoadLe32(h + HDR_EXTERNAL_MAP_OFFSET);
  const uint32_t guids = formats::LoadLe32(h + HDR_SPACE_GUID_TABLE_OFFSET);
  const uint32_t pool = formats::LoadLe32(h + HDR_STRING_POOL_OFFSET);
  const uint32_t size_table = formats::LoadLe32(h + HDR_SIZE_TABLE_OFFSET);
  const uint32_t names = formats::LoadLe32(h + HDR_NAME_TABLE_OFFSET);
  const uint16_t count = formats::LoadLe16(h + HDR_TOKEN_COUNT);
  const uint16_t external = formats::LoadLe16(h + HDR_EXTERNAL_TOKEN_COUNT);
  const uint16_t guid_count = formats::LoadLe16(h + HDR_SPACE_GUID_COUNT);
  if (external > count) return std::nullopt;

  for (uint32_t g = 0; g < guid_count; ++g) {
    Vec<uint8_t> raw = in.Bytes(uint64_t(guids) + 16 * g, 16);
    // This has to be tested inside the loop: after a failed read `raw` is empty, and copying 16
    // bytes from it would run past its end.
    if (!in.Ok()) return std::nullopt;
    EFI_GUID guid;
    std::memcpy(&guid, raw.data(), sizeof guid);
    image.Guids.push_back(guid);
  }
  for (uint32_t e = 0; e < external; ++e) {
    const uint64_t at = uint64_t(map) + EXTERNAL_ENTRY_SIZE * e;
    image.Map.push_back({in.U32(at + EXTERNAL_ENTRY_EXTERNAL_TOKEN),
                         in.U16(at + EXTERNAL_ENTRY_LOCAL_TOKEN),
                         in.U16(at + EXTERNAL_ENTRY_GUID_INDEX)});
  }
  image.Names = names != 0;
  // The index is the area number that Layout::Order and the Encoder's areas_ use: 0 tokens, 1
  // external map, 2 GUIDs, 3 sizes, 4 names, 5 values, 6 pool. The header has no offset for the
  // values, so UINT32_MAX sorts them to the end until they are moved.
  const uint32_t offsets[7] = {token_table, map, guids, size_table, names, UINT32_MAX, pool};
  std::stable_sort(image.Placement.Order, image.Placement.Order + 7,
                   [&](uint8_t a, uint8_t b) { return offsets[a] < offsets[b]; });
  // The value area goes where the builder puts it, before the pool.
  uint8_t *values = std::find(image.Placement.Order, image.Placement.Order + 7, uint8_t(5));
  uint8_t *pool_at = std::find(image.Placement.Order, image.Placement.Order + 7, uint8_t(6));
  // Moves area 5 to just before area 6 and shifts those between by one. A sorted order of 0 1 2 3
  // 6 4 5 becomes 0 1 2 3 5 6 4.
  std::rotate(pool_at, values, values + 1);
  image.Placement.Align = (token_table & 3) == 0 && (map & 3) == 0;
  Map<uint32_t, int> storage_users;  // offset -> first token there
  Map<uint32_t, int> list_users;
  // The size table has no index: each token of width 0 takes the next run, so the position is
  // known only by walking all earlier tokens in order.
  uint64_t run = size_table;
  for (uint32_t i = 0; i < count && in.Ok(); ++i) {
    const uint32_t descriptor = in.U32(uint64_t(token_table) + 4 * i);
    Token token;
    token.Kind = descriptor & TOKEN_KIND_MASK;
    token.Width = (descriptor & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT;
    token.Boolean = (descriptor & TOKEN_FLAG_BOOL) != 0;
    const uint32_t offset = descriptor & TOKEN_OFFSET_MASK;
    uint32_t list = 0;
    // The SKU list is read for sharing tokens too, because its count decides the length of the
    // size run below. The list is a count byte followed by that many ids.
    if (token.IsSku()) {
      list = in.U32(uint64_t(offset) + SKU_HEAD_SKU_LIST_OFFSET);
      token.SkuIds = in.Bytes(uint64_t(list) + 1, in.U8(list));
    }
    if (token.Width == 0) {
      const uint32_t entries = SizeRunLength(descriptor, uint32_t(token.SkuIds.size()));
      // The first entry is MaxSize and the rest go to Sizes. With 3 entries at 0x100, MaxSize
      // comes from 0x100, Sizes from 0x102 and 0x104, and the next run starts at 0x106. This comes
      // before the elements are decoded, as their size may be MaxSize.
      token.MaxSize = in.U16(run);
      for (uint32_t e = 1; e < entries; ++e) token.Sizes.push_back(in.U16(run + 2 * e));
      run += 2 * entries;
    }
    // Two tokens share storage when their descriptors hold the same offset. If tokens 2 and 5 do,
    // token 5 gets ShareStorage 2 and no elements of its own. Illegal kinds neither share nor
    // register, since their offset need not lead to storage.
    auto shared = storage_users.find(offset);
    if (shared != storage_users.end() && token.KindIsLegal()) {
      token.ShareStorage = shared->second;
    } else if (token.KindIsLegal()) {
      storage_users.emplace(offset, int(i));
      if (!token.IsSku()) {
        // Only plain data without SKUs can lie past the length. Its value decodes as zeros because
        // Reader has no stored bytes there.
        token.InZeroFill = token.BaseKind() == TOKEN_KIND_DATA && offset >= length;
        token.Elements.push_back(
            DecodeElement(in, token.BaseKind(), token.OwnSize(), offset, pool));
      } else {
        auto list_user = list_users.find(list);
        if (list_user != list_users.end()) token.ShareList = list_user->second;
        // emplace keeps an existing entry, so every later user of the list points at the first
        // token that had it, not at the previous one.
        list_users.emplace(list, int(i));
        const uint32_t data = in.U32(uint64_t(offset) + SKU_HEAD_DATA_START_OFFSET);
        for (size_t e = 0; e < token.SkuIds.size() && in.Ok(); ++e) {
          token.Elements.push_back(DecodeElement(in, token.BaseKind(), token.OwnSize(),
                                                 uint32_t(data + e * ElementSize(token)), pool));
        }
      }
    }
    if (image.Names) {
      const uint64_t entry = uint64_t(names) + NAME_ENTRY_SIZE * i;
      Vec<char> space =
          in.String<char>(uint64_t(pool) + in.U32(entry + NAME_ENTRY_SPACE_NAME_OFFSET),
                          kNameLimit);
      Vec<char> name =
          in.String<char>(uint64_t(pool) + in.U32(entry + NAME_ENTRY_TOKEN_NAME_OFFSET),
                          kNameLimit);
      token.SpaceName.assign(space.begin(), space.end());
      token.TokenName.assign(name.begin(), name.end());
    }
    image.Tokens.push_back(std::move(token));
  }
  if (!in.Ok()) return std::nullopt;
  // Zero fill beyond what the tokens there use is kept as it was.
  image.ExtraZeroFill = zero_fill;
  // Tokens that share storage do not carry InZeroFill here, so each place is subtracted once. With
  // a zero fill of 24 and tokens of 8 and 4 bytes in it, 12 remain; the subtraction stops at zero
  // if tokens overlap.
  for (const Token &token : image.Tokens)
    if (token.InZeroFill) image.ExtraZeroFill -= std::min(image.ExtraZeroFill, token.OwnSize());
  return image;
}

namespace {

// Rounds up to a multiple of the alignment, which must not be zero: 13 with 8 gives 16, and 16
// stays 16.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// One area of the image under construction; its bytes, the positions in it
// that hold an image offset of something in the value area (fixed up once
// the value area's place is known), and its structure fields.
struct Area {
  Vec<uint8_t> Bytes;
  Vec<uint32_t> ValueRelocations;
  Vec<Field> Fields;

  // Returns a position within the area, not a pointer, because a later Reserve may move the bytes.
  // Padding and the new block are zero, which callers rely on for string terminators and short
  // values. With `align` false the blocks are packed whatever alignment is asked for.
  uint32_t Reserve(uint32_t size, uint32_t alignment, bool align) {
    uint32_t at = uint32_t(Bytes.size());
    if (align && alignment > 1) at = AlignUp(at, alignment);
    Bytes.resize(at + size, 0);
    return at;
  }
  // The space must already be reserved. Passing false for `field` writes the value but leaves its
  // position out of the list that the caller of Encode may ask for.
  void Put16(uint32_t at, uint16_t value, bool field = true) {
    formats::StoreLe16(Bytes.data() + at, value);
    if (field) Fields.push_back({at, 2});
  }
  void Put32(uint32_t at, uint32_t value, bool field = true) {
    formats::StoreLe32(Bytes.data() + at, value);
    if (field) Fields.push_back({at, 4});
  }
  // An image offset of a value-area position `relative`.
  void PutValueOffset(uint32_t at, uint32_t relative) {
    Put32(at, relative);
    ValueRelocations.push_back(at);
  }
};

class Encoder {
 public:
  Encoder(const Image &image, const Layout &layout) : image_(image), align_(layout.Align) {
    std::copy(layout.Order, layout.Order + 7, order_);
  }

  // Works in two phases, since no offset into the image is known until all areas have their final
  // size: storage and tables are built with relative positions, then the areas are placed,
  // relocated and copied. It changes the areas as it goes, so an Encoder is good for one run.
  Vec<uint8_t> Run(Vec<Field> *fields) {
    const uint32_t count = uint32_t(image_.Tokens.size());
    // Descriptors first hold value-area offsets, or zero-fill offsets.
    descriptors_.assign(count, 0);
    in_zero_fill_.assign(count, false);
    lists_.assign(count, 0);
    // Goes upwards by index, because a sharing token copies the place of an earlier one. Tables
    // follow, so the names land in the pool behind the values and variable names.
    for (uint32_t i = 0; i < count; ++i) Place(i);
    BuildTables();

    // Areas in the layout's order after the header.
    uint32_t offset = PCD_HEADER_SIZE;
    uint32_t at[7] = {};
    for (uint8_t area : order_) {
      // The values start at a multiple of 8, since their positions were aligned only relative to
      // the area's start: an 8-byte value at relative 8 stays aligned only if the start is.
      offset = align_ ? AlignUp(offset, area == 5 ? 8 : 4) : offset;
      at[area] = offset;
      offset += uint32_t(areas_[area].Bytes.size());
    }
    const uint32_t length = align_ ? AlignUp(offset, 8) : offset;
    const uint32_t values = at[5];
    Vec<uint8_t> out(length, 0);
    for (int a = 0; a < 7; ++a) {
      Area &area = areas_[a];
      for (uint32_t r : area.ValueRelocations)
        formats::StoreLe32(area.Bytes.data() + r,
                           formats::LoadLe32(area.Bytes.data() + r) + values);
      std::copy(area.Bytes.begin(), area.Bytes.end(), out.begin() + at[a]);
      if (fields)
        for (const Field &f : area.Fields) fields->push_back({at[a] + f.At, f.Size});
    }
    for (uint32_t i = 0; i < count; ++i) {
      // Zero-fill data lies behind all stored bytes, so its base is the final length. With a
      // length of 0x200, relative place 8 becomes 0x208, which Decode recognises as being at or
      // beyond the length.
      const uint32_t place = in_zero_fill_[i] ? length + descriptors_[i] : values + descriptors_[i];
      const uint32_t descriptor = Descriptor(image_.Tokens[i]) | (place & TOKEN_OFFSET_MASK);
      formats::StoreLe32(out.data() + at[0] + 4 * i, descriptor);
      if (fields) fields->push_back({at[0] + 4 * i, 4});
    }
    const uint8_t *sig = reinterpret_cast<const uint8_t *>(&PCD_IMAGE_SIGNATURE_GUID);
    std::copy(sig, sig + 16, out.begin());
    formats::StoreLe32(out.data() + HDR_RESERVED16, image_.Reserved16);
    formats::StoreLe32(out.data() + HDR_IMAGE_LENGTH, length);
    formats::StoreLe32(out.data() + HDR_ZERO_FILL_LENGTH, zero_fill_ + image_.ExtraZeroFill);
    formats::StoreLe32(out.data() + HDR_TOKEN_TABLE_OFFSET, at[0]);
    formats::StoreLe32(out.data() + HDR_EXTERNAL_MAP_OFFSET, at[1]);
    formats::StoreLe32(out.data() + HDR_SPACE_GUID_TABLE_OFFSET, at[2]);
    formats::StoreLe32(out.data() + HDR_SIZE_TABLE_OFFSET, at[3]);
    // Zero is how the header says that there are no names; Decode tests for just that. Area 4 is
    // then empty, and its place in the order has no effect on the contents.
    formats::StoreLe32(out.data() + HDR_NAME_TABLE_OFFSET, image_.Names ? at[4] : 0);
    formats::StoreLe32(out.data() + HDR_STRING_POOL_OFFSET, at[6]);
    formats::StoreLe32(out.data() + HDR_RESERVED48, image_.Reserved48);
    formats::StoreLe16(out.data() + HDR_TOKEN_COUNT, uint16_t(count));
    formats::StoreLe16(out.data() + HDR_EXTERNAL_TOKEN_COUNT, uint16_t(image_.Map.size()));
    formats::StoreLe16(out.data() + HDR_SPACE_GUID_COUNT, uint16_t(image_.Guids.size()));
    out[HDR_ACTIVE_SKU_ID] = image_.ActiveSku;
    out[HDR_RESERVED63] = image_.Reserved63;
    if (fields) {
      for (uint32_t f = HDR_IMAGE_LENGTH; f < HDR_TOKEN_COUNT; f += 4) fields->push_back({f, 4});
      for (uint32_t f = HDR_TOKEN_COUNT; f < HDR_ACTIVE_SKU_ID; f += 2) fields->push_back({f, 2});
      fields->push_back({HDR_ACTIVE_SKU_ID, 1});
    }
    return out;
  }

 private:
  static uint32_t Descriptor(const Token &token) {
    return token.Kind | (token.Width & 0xF) << TOKEN_WIDTH_SHIFT |
           (token.Boolean ? TOKEN_FLAG_BOOL : 0);
  }

  Area &Values() { return areas_[5]; }
  Area &Pool() { return areas_[6]; }

  // Sizes 1, 2, 4 and 8 align to themselves and any other size, such as 3 or 16, to 8.
  static uint32_t ValueAlignment(uint32_t size) {
    return size == 2 || size == 4 || size == 8 ? size : size == 1 ? 1 : 8;
  }
  static uint32_t Alignment(const Token &token) {
    return token.BaseKind() != TOKEN_KIND_DATA ? 4 : ValueAlignment(token.OwnSize());
  }

  // Equal names get one copy, and the offset returned is relative to the pool. The extra byte
  // reserved is the terminator, already zero.
  uint32_t PoolName(const Str &name) {
    auto found = names_.find(name);
    if (found != names_.end()) return found->second;
    const uint32_t at = Pool().Reserve(uint32_t(name.size() + 1), 1, align_);
    std::copy(name.begin(), name.end(), Pool().Bytes.begin() + at);
    names_.emplace(name, at);
    return at;
  }

  // Works as PoolName does but in 2-byte units, so a name of 3 units takes 8 bytes. It has its own
  // map, so a variable name never shares bytes with a token or space name.
  uint32_t PoolVariableName(const Vec<uint16_t> &name) {
    auto found = variable_names_.find(name);
    if (found != variable_names_.end()) return found->second;
    const uint32_t at = Pool().Reserve(uint32_t(2 * name.size() + 2), 2, align_);
    for (size_t u = 0; u < name.size(); ++u)
      formats::StoreLe16(Pool().Bytes.data() + at + 2 * u, name[u]);
    variable_names_.emplace(name, at);
    return at;
  }

  // Takes exactly `size` bytes: with a size of 8, a 5-byte value is followed by 3 zeros and a
  // 12-byte value is cut to 8. Equal values are deliberately not looked up, so each string keeps a
  // buffer of its own.
  uint32_t PoolValue(const Vec<uint8_t> &value, uint32_t size) {
    const uint32_t at = Pool().Reserve(size, 2, align_);
    std::copy(value.begin(), value.begin() + std::min<size_t>(value.size(), size),
              Pool().Bytes.begin() + at);
    return at;
  }

  // Bytes of a value, padded or cut to `size`, at a new value-area place.
  uint32_t ValueBytes(const Vec<uint8_t> &value, uint32_t size, uint32_t alignment) {
    const uint32_t at = Values().Reserve(size, alignment, align_);
    std::copy(value.begin(), value.begin() + std::min<size_t>(value.size(), size),
              Values().Bytes.begin() + at);
    return at;
  }

  // One element (no SKU bit) at value-area offset `at`, already reserved.
  void FillElement(const Token &token, const Element &element, uint32_t at) {
    const uint32_t own = token.OwnSize();
    switch (token.BaseKind()) {
      case TOKEN_KIND_DATA:
        std::copy(element.Value.begin(),
                  element.Value.begin() + std::min<size_t>(element.Value.size(), own),
                  Values().Bytes.begin() + at);
        break;
      case TOKEN_KIND_STRING: Values().Put32(at, PoolValue(element.Value, own)); break;
      case TOKEN_KIND_VPD: Values().Put32(at, element.Vpd, false); break;
      case TOKEN_KIND_HII:
      case TOKEN_KIND_HII_STRING: {
        uint32_t fallback;
        if (token.BaseKind() == TOKEN_KIND_HII) {
          fallback = ValueBytes(element.Value, own, ValueAlignment(own));
        } else {
          fallback = Values().Reserve(STRING_HEAD_SIZE, 4, align_);
          Values().Put32(fallback, PoolValue(element.Value, own));
        }
        Values().Put32(at + VARIABLE_HEAD_NAME_OFFSET, PoolVariableName(element.Name));
        Values().PutValueOffset(at + VARIABLE_HEAD_DEFAULT_OFFSET, fallback);
        Values().Put16(at + VARIABLE_HEAD_GUID_INDEX, element.GuidIndex);
        Values().Put16(at + VARIABLE_HEAD_VALUE_OFFSET, element.ValueOffset, false);
        break;
      }
      default: break;
    }
  }

  // Gives token i its storage and records its place relative to the value area, or to the zero
  // fill if in_zero_fill_ is set. Run turns this into an image offset.
  void Place(uint32_t i) {
    const Token &token = image_.Tokens[i];
    const int share = token.ShareStorage;
    // A share that does not point to an earlier token is ignored and the token gets storage of its
    // own. The list position is copied as well, so a later token can share its list with this one.
    if (share >= 0 && uint32_t(share) < i) {
      descriptors_[i] = descriptors_[size_t(share)];
      in_zero_fill_[i] = in_zero_fill_[size_t(share)];
      lists_[i] = lists_[size_t(share)];
      return;
    }
    if (!token.KindIsLegal() && !token.IsSku()) return;  // no storage: offset 0 of the area
    if (!token.IsSku()) {
      if (token.InZeroFill && token.BaseKind() == TOKEN_KIND_DATA) {
        // Zero-fill data takes no bytes in any area, only a range of the counter. The place is
        // aligned here even when the layout asks for packed areas.
        const uint32_t at = AlignUp(zero_fill_, Alignment(token));
        zero_fill_ = at + token.OwnSize();
        descriptors_[i] = at;
        in_zero_fill_[i] = true;
        return;
      }
      const uint32_t size = SkuElementSizeOf(token.BaseKind(), token.OwnSize());
      const uint32_t at = Values().Reserve(size, Alignment(token), align_);
      if (!token.Elements.empty()) FillElement(token, token.Elements[0], at);
      descriptors_[i] = at;
      return;
    }
    const uint32_t head = Values().Reserve(SKU_HEAD_SIZE, 4, align_);
    uint32_t list;
    const int list_share = token.ShareList;
    // Only a SKU token has a list position in lists_; for others the entry is 0, which would lead
    // to unrelated value bytes.
    if (list_share >= 0 && uint32_t(list_share) < i && image_.Tokens[size_t(list_share)].IsSku()) {
      list = lists_[size_t(list_share)];
    } else {
      list = Values().Reserve(uint32_t(1 + token.SkuIds.size()), 1, align_);
      Values().Bytes[list] = uint8_t(token.SkuIds.size());
      Values().Fields.push_back({list, 1});
      std::copy(token.SkuIds.begin(), token.SkuIds.end(), Values().Bytes.begin() + list + 1);
    }
    lists_[i] = list;
    const uint32_t element_size = ElementSize(token);
    const uint32_t count = uint32_t(token.Elements.size());
    // All elements are reserved as one block before any is filled, because readers find element e
    // at data + e * element_size. Filling one may reserve a default value, which must land behind
    // the block and not between two elements.
    const uint32_t data = Values().Reserve(element_size * count, Alignment(token), align_);
    Values().PutValueOffset(head + SKU_HEAD_DATA_START_OFFSET, data);
    Values().PutValueOffset(head + SKU_HEAD_SKU_LIST_OFFSET, list);
    for (uint32_t e = 0; e < count; ++e)
      FillElement(token, token.Elements[e], data + e * element_size);
    descriptors_[i] = head;
  }

  void BuildTables() {
    const uint32_t count = uint32_t(image_.Tokens.size());
    // Only room is made here: the descriptors need the final places of the values and the end of
    // the image, so Run writes them after the areas are laid out.
    areas_[0].Bytes.assign(4 * count, 0);
    Area &map = areas_[1];
    for (const MapEntry &entry : image_.Map) {
      const uint32_t at = map.Reserve(EXTERNAL_ENTRY_SIZE, 1, false);
      map.Put32(at + EXTERNAL_ENTRY_EXTERNAL_TOKEN, entry.ExternalToken, false);
      map.Put16(at + EXTERNAL_ENTRY_LOCAL_TOKEN, entry.LocalToken);
      map.Put16(at + EXTERNAL_ENTRY_GUID_INDEX, entry.GuidIndex);
    }
    Area &guids = areas_[2];
    for (const EFI_GUID &guid : image_.Guids) {
      const uint8_t *raw = reinterpret_cast<const uint8_t *>(&guid);
      guids.Bytes.insert(guids.Bytes.end(), raw, raw + 16);
    }
    Area &sizes = areas_[3];
    for (const Token &token : image_.Tokens) {
      // A token with a fixed width has no run, and the others must follow in token order, as
      // Decode finds the runs by counting. Sharing tokens write theirs too. Sizes missing from the
      // token are written as zero.
      if (token.Width != 0) continue;
      const uint32_t descriptor = Descriptor(token);
      const uint32_t entries = SizeRunLength(descriptor, uint32_t(token.SkuIds.size()));
      const uint32_t at = sizes.Reserve(2 * entries, 1, false);
      sizes.Put16(at, token.MaxSize);
      for (uint32_t e = 1; e < entries; ++e)
        sizes.Put16(at + 2 * e, e - 1 < token.Sizes.size() ? token.Sizes[e - 1] : 0);
    }
    if (image_.Names) {
      Area &names = areas_[4];
      for (const Token &token : image_.Tokens) {
        const uint32_t at = names.Reserve(NAME_ENTRY_SIZE, 1, false);
        names.Put32(at + NAME_ENTRY_SPACE_NAME_OFFSET, PoolName(token.SpaceName));
        names.Put32(at + NAME_ENTRY_TOKEN_NAME_OFFSET, PoolName(token.TokenName));
      }
    }
  }

  static uint32_t ElementSize(const Token &token) {
    return SkuElementSizeOf(token.BaseKind(), token.OwnSize());
  }

  const Image &image_;
  bool align_;
  uint8_t order_[7];
  Area areas_[7];
  Vec<uint32_t> descriptors_;
  Vec<bool> in_zero_fill_;
  Vec<uint32_t> lists_;
  uint32_t zero_fill_ = 0;
  Map<Str, uint32_t> names_;
  Map<Vec<uint16_t>, uint32_t> variable_names_;
};

}  // namespace

// An empty image is just the zero header: the layout is not used and `fields` is left as it was.
// Otherwise the positions are appended to `fields`, if it is not null.
Vec<uint8_t> Encode(const Image &image, const Layout &layout, Vec<Field> *fields) {
  if (image.Empty) return Vec<uint8_t>(PCD_HEADER_SIZE, 0);
  return Encoder(image, layout).Run(fields);
}

// The externally mapped tokens are the last ones in the table, and local numbers count from 1.
// With 10 tokens, 3 map entries and a base of 0, the entries get 8, 9 and 10; a base of 100 makes
// them 108 to 110.
void Renumber(Image &image, uint32_t base) {
  const size_t count = image.Tokens.size();
  const size_t external = std::min(image.Map.size(), count);
  for (size_t k = 0; k < external; ++k)
    image.Map[k].LocalToken = uint16_t(base + (count - external) + k + 1);
}

// Brings an image whose members were changed independently back to one that Encode can lay out
// consistently. It goes forward through the tokens, so whatever a share copies from has already
// been put right.
void Normalise(Image &image) {
  bool needs_guid = !image.Map.empty();
  if (image.Map.size() > image.Tokens.size()) image.Map.resize(image.Tokens.size());
  for (size_t i = 0; i < image.Tokens.size(); ++i) {
    Token &token = image.Tokens[i];
    // Shares may only point backwards, as Place copies from tokens it has already placed. A token
    // naming itself or a later one loses the share.
    if (token.ShareStorage >= int(i)) token.ShareStorage = -1;
    if (token.ShareList >= int(i)) token.ShareList = -1;
    if (token.ShareStorage >= 0) {
      // A share takes the other token's kind and width, or it would not fit.
      const Token &other = image.Tokens[size_t(token.ShareStorage)];
      token.Kind = other.Kind;
      token.Width = other.Width;
      token.Boolean = other.Boolean;
      token.InZeroFill = other.InZeroFill;
      token.SkuIds = other.SkuIds;
      token.MaxSize = other.MaxSize;
      // The storage is the other token's: its elements are not laid out twice.
      token.Elements.clear();
    }
    if (token.ShareList >= 0) {
      const Token &other = image.Tokens[size_t(token.ShareList)];
      // Place writes only the other token's list, so this token's ids, and the element count taken
      // from them below, must match it.
      if (other.IsSku()) token.SkuIds = other.SkuIds;
    }
    if (token.Width == 0) {
      const uint32_t descriptor = token.Kind;
      const uint32_t entries = SizeRunLength(descriptor, uint32_t(token.SkuIds.size()));
      // MaxSize fills the first entry of the run, so Sizes holds one less than the run length.
      // Each current size is then held to MaxSize: with a maximum of 16, 40 becomes 16.
      token.Sizes.resize(entries - 1, 0);
      for (uint16_t &size : token.Sizes) size = std::min(size, token.MaxSize);
    }
    if (!token.KindIsLegal() || token.ShareStorage >= 0) continue;
    const size_t elements = token.IsSku() ? token.SkuIds.size() : 1;
    // A SKU token needs one element for each id, since readers take the count from the list and
    // not from the data. Surplus elements are dropped and missing ones added with default members.
    token.Elements.resize(elements);
    const uint32_t own = token.OwnSize();
    for (Element &element : token.Elements) {
      element.Value.resize(own, 0);
      if (token.BaseKind() == TOKEN_KIND_HII || token.BaseKind() == TOKEN_KIND_HII_STRING) {
        needs_guid = true;
        // A zero unit would end the name early when read back, so it is replaced and the name
        // keeps its length.
        std::replace(element.Name.begin(), element.Name.end(), uint16_t(0), uint16_t('x'));
      }
    }
    // Nothing is stored for data in the zero fill, so any other value would be lost on encoding
    // and would differ after decoding.
    if (token.InZeroFill)
      for (Element &element : token.Elements)
        std::fill(element.Value.begin(), element.Value.end(), 0);
    token.SpaceName.erase(std::remove(token.SpaceName.begin(), token.SpaceName.end(), '\0'),
                          token.SpaceName.end());
    token.TokenName.erase(std::remove(token.TokenName.begin(), token.TokenName.end(), '\0'),
                          token.TokenName.end());
  }
  // Map entries and variable heads name a GUID by index, so there must be at least one for them to
  // refer to. This comes before the indices are reduced, which needs a count other than zero.
  if (needs_guid && image.Guids.empty())
    image.Guids.push_back(EFI_GUID{0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}});
  const size_t guids = image.Guids.size();
  for (MapEntry &entry : image.Map)
    if (guids != 0 && entry.GuidIndex >= guids) entry.GuidIndex = uint16_t(entry.GuidIndex % guids);
  // Indices in range are kept and others wrap: with 3 GUIDs, index 7 becomes 1. It is done for
  // elements of every kind, though only variable heads store the index.
  for (Token &token : image.Tokens)
    for (Element &element : token.Elements)
      if (guids != 0 && element.GuidIndex >= guids)
        element.GuidIndex = uint16_t(element.GuidIndex % guids);
}

}  // namespace fuzz_pcd

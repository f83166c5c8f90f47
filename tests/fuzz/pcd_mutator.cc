// The structure-aware mutator (pcd_mutator.h).
#include "tests/fuzz/pcd_mutator.h"

#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <string>
#include <optional>
#include <random>
#include <vector>

#include "formats/bytes.h"
#include "pcd/image_format.h"
#include "tests/fuzz/pcd_image_model.h"

// libFuzzer's own byte mutation; absent when a target replays its inputs.
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t *data, size_t size,
                                                         size_t max_size);

namespace fuzz_pcd {
namespace {

// The arena of one mutation (see Vec in pcd_image_model.h): every model
// container made while it stands takes memory from it, and all of it is
// let go at once. Everything made in it must be gone before it is.
class MutationArena {
 public:
  // The arena must be the first local of the function that uses it, so that its destructor runs
  // after those of the frames and models. An arena object must not be made while another stands,
  // because both would hand out the same static buffer.
  MutationArena() : previous_(std::pmr::set_default_resource(&arena_)) {}
  // The default resource goes back in the destructor body, before the members are destroyed, so no
  // new container can pick up an arena that is on its way out.
  ~MutationArena() { std::pmr::set_default_resource(previous_); }
  MutationArena(const MutationArena &) = delete;
  MutationArena &operator=(const MutationArena &) = delete;

 private:
  // Static storage keeps the 4 MiB off the stack and lets each mutation reuse the same memory
  // without allocating it.
  alignas(std::max_align_t) static inline std::byte buffer_[4 << 20];
  // Once the buffer is used up the resource takes further blocks from new and delete and returns
  // them when it is destroyed, so a large image costs time rather than failing.
  std::pmr::monotonic_buffer_resource arena_{buffer_, sizeof buffer_,
                                             std::pmr::new_delete_resource()};
  std::pmr::memory_resource *previous_;
};

// Beyond these a mutation that grows something does nothing: the input
// would outgrow any -max_len worth using anyway.
constexpr size_t kMaxTokens = 4096;
// Compared with the length before growth, so a name of 4095 units may still double to 8190 and is
// only then left alone.
constexpr size_t kMaxNameUnits = 4096;

using Rng = std::mt19937;

// An empty range gives 0 and draws no random number, so a caller that uses the result as an index
// has to rule out an empty container itself.
size_t Below(Rng &rng, size_t n) { return n == 0 ? 0 : size_t(rng() % n); }
// True once in n draws on average; n must not be 0, as it is the divisor.
bool OneIn(Rng &rng, unsigned n) { return rng() % n == 0; }

// The pieces of an input.
struct Frame {
  uint8_t Flags = 0;
  Vec<uint8_t> Images[2];  // PEI, DXE (Single: only [1])
  // Pair framing only: what follows the two images, carried through unread.
  Vec<uint8_t> Rest;
};

// Cuts an input into copies of its pieces and never rejects one: a short input gives short or
// empty pieces. Because the frame owns its bytes, the result can later be joined into the buffer
// it was read from.
Frame Split(Framing framing, const uint8_t *data, size_t size) {
  Frame frame;
  if (framing == Framing::Single) {
    frame.Images[1].assign(data, data + size);
    return frame;
  }
  size_t at = 0;
  // Past the end this reads as 0 without advancing, so `at` never exceeds `size` and the
  // subtraction below cannot wrap.
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  frame.Flags = byte();
  for (auto &image : frame.Images) {
    const size_t length = size_t(byte()) | size_t(byte()) << 8;
    // A stated length beyond the input is cut to what is left: 512 with 100 bytes remaining takes
    // 100, and Join then writes 100 as the length.
    const size_t take = std::min(length, size - at);
    image.assign(data + at, data + at + take);
    at += take;
  }
  frame.Rest.assign(data + at, data + size);
  return frame;
}

// The input, or 0 when it does not fit.
size_t Join(Framing framing, const Frame &frame, uint8_t *out, size_t max_size) {
  Vec<uint8_t> bytes;
  if (framing == Framing::Single) {
    bytes = frame.Images[1];
  } else {
    bytes.push_back(frame.Flags);
    for (const auto &image : frame.Images) {
      // The length field has 16 bits, so a larger image cannot be framed and the whole join is
      // given up.
      if (image.size() > 0xFFFF) return 0;
      // Low byte first: a length of 0x0123 is written as 23 01.
      bytes.push_back(uint8_t(image.size()));
      bytes.push_back(uint8_t(image.size() >> 8));
      bytes.insert(bytes.end(), image.begin(), image.end());
    }
    bytes.insert(bytes.end(), frame.Rest.begin(), frame.Rest.end());
  }
  // An empty result counts as a failure too, since 0 is the failure value. `out` is untouched up
  // to here, which lets MutateInput try again from the same buffer.
  if (bytes.empty() || bytes.size() > max_size) return 0;
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

// libFuzzer's byte mutation of one piece, within `room` bytes.
void ByteMutate(Vec<uint8_t> &bytes, size_t room) {
  if (LLVMFuzzerMutate == nullptr) return;
  const size_t size = bytes.size();
  // The buffer is widened first because the mutation works in place and may grow the data up to
  // the size it is told. Callers pass a room above the current size; a smaller one would cut the
  // piece.
  bytes.resize(std::max<size_t>(room, 1));
  if (size == 0) bytes[0] = 0;
  // An empty piece is offered as a single zero byte. The returned length becomes the new size,
  // which drops the unused room.
  bytes.resize(LLVMFuzzerMutate(bytes.data(), std::max<size_t>(size, 1), bytes.size()));
}

// Without the SKU bit, which users of this table add or keep separately. Its length is repeated as
// the 5 in their draws.
const uint32_t kKinds[] = {TOKEN_KIND_DATA, TOKEN_KIND_STRING, TOKEN_KIND_VPD, TOKEN_KIND_HII,
                           TOKEN_KIND_HII_STRING};
// Width 0 makes a pointer token, whose size comes from MaxSize instead.
const uint32_t kWidths[] = {0, 1, 2, 4, 8};

// A name of the given length made of varied letters, so that equal-length
// names still differ unless one is copied.
Vec<uint16_t> NewName(Rng &rng, size_t length) {
  Vec<uint16_t> name(length);
  for (uint16_t &unit : name) unit = uint16_t('A' + Below(rng, 26));
  return name;
}

// Fills in the fields of every kind, not only the token's own, so a later change of kind finds
// usable content. Width and MaxSize must be set before the call, because OwnSize reads them to
// size the value.
Element NewElement(Rng &rng, const Token &token) {
  Element element;
  element.Value.assign(token.OwnSize(), 0);
  for (uint8_t &byte : element.Value) byte = uint8_t(rng());
  element.Vpd = 0x70000000 + uint32_t(Below(rng, 0x100)) * 8;
  element.Name = NewName(rng, 1 + Below(rng, 8));
  // Drawn without a look at the GUID table; Normalise brings the index into range before the image
  // is encoded.
  element.GuidIndex = uint16_t(Below(rng, 4));
  element.ValueOffset = uint16_t(Below(rng, 16));
  return element;
}

// Index fix-ups after token `removed` left the table (or -1 for none) and
// tokens were swapped (a <-> b).
void FixShares(Image &image, int removed, int a = -1, int b = -1) {
  // With token 3 removed, a share of 3 becomes -1, a share of 5 becomes 4 and a share of 2 stays.
  // The default -1 arguments match nothing, since negative shares are skipped first.
  for (Token &token : image.Tokens) {
    for (int *share : {&token.ShareStorage, &token.ShareList}) {
      if (*share < 0) continue;
      // One chain of alternatives, so that a share just changed from a to b is not turned back by
      // the test for b.
      if (*share == removed)
        *share = -1;
      else if (removed >= 0 && *share > removed)
        --*share;
      else if (*share == a)
        *share = b;
      else if (*share == b)
        *share = a;
    }
  }
}

// Inserts at `at` (0 up to the token count) and keeps two rules: shares go on naming the same
// tokens, and the last Map.size() tokens are the external ones. The shares of `token` must be
// given as indices into the table before the insertion.
void InsertToken(Rng &rng, Image &image, Token token, size_t at) {
  const size_t plain = image.Tokens.size() - image.Map.size();
  for (Token &other : image.Tokens)
    for (int *share : {&other.ShareStorage, &other.ShareList})
      if (*share >= int(at)) ++*share;
  // The new token is not in the table yet, so the loop above did not reach its own shares.
  if (token.ShareStorage >= int(at)) ++token.ShareStorage;
  if (token.ShareList >= int(at)) ++token.ShareList;
  image.Tokens.insert(image.Tokens.begin() + long(at), std::move(token));
  // A token placed among the external ones needs a map entry, or the first external token would
  // silently turn plain. Exactly on the border either reading is valid, so a coin decides.
  if (at > plain || (at == plain && OneIn(rng, 2))) {
    MapEntry entry;
    if (!image.Map.empty()) entry = image.Map[Below(rng, image.Map.size())];
    // The entry keeps the GUID index of the one it was copied from. Its LocalToken is stale until
    // Renumber runs.
    entry.ExternalToken = OneIn(rng, 2) ? uint32_t(rng() % 64) : entry.ExternalToken + 1;
    // The entry's place mirrors the token's: with 7 plain and 3 external tokens, an insertion at 9
    // goes to map position 2.
    image.Map.insert(image.Map.begin() + long(std::min(at - std::min(at, plain), image.Map.size())),
                     entry);
  }
}

void RemoveToken(Image &image, size_t at) {
  // Counted before the erase, as the border between plain and external tokens is only known from
  // both sizes together.
  const size_t plain = image.Tokens.size() - image.Map.size();
  image.Tokens.erase(image.Tokens.begin() + long(at));
  if (at >= plain) image.Map.erase(image.Map.begin() + long(at - plain));
  // Tokens that used the removed one's storage or list get their own again, and higher indices
  // close the gap.
  FixShares(image, int(at));
}

// Needs at least one token. The reference is good only until a token is inserted or removed.
Token &AnyToken(Rng &rng, Image &image) { return image.Tokens[Below(rng, image.Tokens.size())]; }

// The pointers lead into image.Tokens, so they must be used before anything changes the table's
// length.
Vec<Token *> SkuTokens(Image &image) {
  Vec<Token *> out;
  for (Token &token : image.Tokens)
    if (token.IsSku()) out.push_back(&token);
  return out;
}

Vec<Element *> AllElements(Image &image) {
  Vec<Element *> out;
  for (Token &token : image.Tokens)
    for (Element &element : token.Elements) out.push_back(&element);
  return out;
}

// Gives the token a SKU list of its own with `count` ids and as many elements. Ids already there
// stay, and new ones take their position as value, so {0, 2} grown to four becomes {0, 2, 2, 3},
// with a repeat.
void SetSkuCount(Rng &rng, Token &token, size_t count) {
  token.ShareList = -1;
  const size_t old = token.SkuIds.size();
  token.SkuIds.resize(count);
  for (size_t i = old; i < count; ++i) token.SkuIds[i] = uint8_t(i);
  // A token can arrive without elements, after a count of 0 or as a copy that borrowed its
  // storage; the loop below needs one to copy from.
  if (token.Elements.empty()) token.Elements.push_back(NewElement(rng, token));
  while (token.Elements.size() < count)
    token.Elements.push_back(token.Elements[Below(rng, old + 1) % token.Elements.size()]);
  token.Elements.resize(std::max<size_t>(count, 0));
}

// One change of the model; false when it did not apply.
bool MutateOnce(Rng &rng, Image &image, Image *other) {
  if (image.Empty) {
    image = Image{};
    image.Names = OneIn(rng, 2);
  }
  const bool any = !image.Tokens.empty();
  // The changes with two labels (copy or create, SKU list length, name growth) come up twice as
  // often as the others.
  switch (Below(rng, 26)) {
    case 0:  // a copy of a token, somewhere
    case 1: {
      if (image.Tokens.size() >= kMaxTokens) return false;
      Token token;
      if (any && !OneIn(rng, 4)) {
        const size_t from = Below(rng, image.Tokens.size());
        token = image.Tokens[from];
        const size_t at = Below(rng, image.Tokens.size() + 1);
        // Only a copy placed after its original may borrow from it, since shares name earlier
        // tokens. At or before `from`, it gets storage of its own.
        token.ShareStorage = at > from && OneIn(rng, 2) ? int(from) : -1;
        token.TokenName += char('a' + Below(rng, 26));
        InsertToken(rng, image, std::move(token), at);
        return true;
      }
      token.Kind = kKinds[Below(rng, 5)] | (OneIn(rng, 4) ? TOKEN_KIND_SKU : 0);
      token.Width = kWidths[Below(rng, 5)];
      token.MaxSize = uint16_t(Below(rng, 24));
      // Two ids but only one element is added below; Normalise evens out the counts.
      if (token.IsSku()) token.SkuIds = {0, uint8_t(1 + Below(rng, 3))};
      token.Elements.push_back(NewElement(rng, token));
      token.SpaceName = any ? image.Tokens[0].SpaceName : "Space";
      // Passed through c_str() because std::string and Str have different allocators and do not
      // convert into each other.
      token.TokenName = ("Pcd" + std::to_string(rng() % 1000)).c_str();
      InsertToken(rng, image, std::move(token), Below(rng, image.Tokens.size() + 1));
      return true;
    }
    case 2:  // drop a token
      if (!any) return false;
      RemoveToken(image, Below(rng, image.Tokens.size()));
      return true;
    case 3: {  // swap two tokens
      if (image.Tokens.size() < 2) return false;
      const size_t a = Below(rng, image.Tokens.size()), b = Below(rng, image.Tokens.size());
      // The map is left alone, so being external belongs to the position: a token swapped into the
      // tail becomes external and the other one plain.
      std::swap(image.Tokens[a], image.Tokens[b]);
      FixShares(image, -1, int(a), int(b));
      return true;
    }
    case 4: {  // another kind
      if (!any) return false;
      Token &token = AnyToken(rng, image);
      // The SKU bit survives the change because the id list and the number of elements depend on
      // it.
      const uint32_t sku = token.Kind & TOKEN_KIND_SKU;
      token.Kind =
          (OneIn(rng, 8) ? uint32_t(rng() & TOKEN_KIND_MASK) : kKinds[Below(rng, 5)]) | sku;
      // The borrowed storage was laid out for the earlier token's kind, so a token of a new kind
      // starts its own.
      token.ShareStorage = -1;
      return true;
    }
    case 5: {  // another width
      if (!any) return false;
      Token &token = AnyToken(rng, image);
      token.Width = OneIn(rng, 8) ? uint32_t(Below(rng, 16)) : kWidths[Below(rng, 5)];
      token.Boolean = token.Width == 1 && OneIn(rng, 2);
      // A pointer token with MaxSize 0 would have no datum at all, so a fresh one gets 1 to 16
      // bytes.
      if (token.Width == 0 && token.MaxSize == 0) token.MaxSize = uint16_t(1 + Below(rng, 16));
      token.ShareStorage = -1;
      return true;
    }
    case 6: {  // SKU bit on or off
      if (!any) return false;
      Token &token = AnyToken(rng, image);
      token.Kind ^= TOKEN_KIND_SKU;
      token.ShareStorage = -1;
      if (token.IsSku()) SetSkuCount(rng, token, 1 + Below(rng, 3));
      return true;
    }
    case 7:  // a SKU list's length: none, one more or less, doubled, full
    case 8: {
      Vec<Token *> skus = SkuTokens(image);
      if (skus.empty()) return false;
      Token &token = *skus[Below(rng, skus.size())];
      token.ShareStorage = -1;
      const size_t n = token.SkuIds.size();
      // With three ids the candidates are 0, 4, 2, 7 and 255; with none they are 0, 1, 0, 1 and
      // 255.
      const size_t choices[] = {0, n + 1, n > 0 ? n - 1 : 0, std::min<size_t>(2 * n + 1, 255), 255};
      SetSkuCount(rng, token, choices[Below(rng, 5)]);
      return true;
    }
    case 9: {  // SKU ids: repeated, the active one, any
      Vec<Token *> skus = SkuTokens(image);
      if (skus.empty()) return false;
      Token &token = *skus[Below(rng, skus.size())];
      if (token.SkuIds.empty()) return false;
      // The list is about to differ from the one it was borrowed from, so the token must carry its
      // own for the change to show.
      token.ShareList = -1;
      uint8_t &id = token.SkuIds[Below(rng, token.SkuIds.size())];
      const uint8_t choices[] = {token.SkuIds[0], image.ActiveSku, uint8_t(rng())};
      id = choices[Below(rng, 3)];
      return true;
    }
    case 10: {  // a token uses an earlier token's storage
      if (image.Tokens.size() < 2) return false;
      // The borrower is never token 0 and the lender always has a lower index: among five tokens,
      // `to` is 1 to 4 and the share is below it.
      const size_t to = 1 + Below(rng, image.Tokens.size() - 1);
      image.Tokens[to].ShareStorage = int(Below(rng, to));
      return true;
    }
    case 11: {  // a SKU token uses an earlier one's list
      Vec<size_t> skus;
      for (size_t i = 0; i < image.Tokens.size(); ++i)
        if (image.Tokens[i].IsSku()) skus.push_back(i);
      if (skus.size() < 2) return false;
      size_t a = skus[Below(rng, skus.size())], b = skus[Below(rng, skus.size())];
      if (a == b) return false;
      // Ordered so that the later token borrows from the earlier one.
      if (a > b) std::swap(a, b);
      image.Tokens[b].ShareList = int(a);
      image.Tokens[b].ShareStorage = -1;
      return true;
    }
    case 12: {  // a name shared: variable names by content, token names too
      Vec<Element *> elements = AllElements(image);
      if (elements.size() >= 2 && OneIn(rng, 2)) {
        elements[Below(rng, elements.size())]->Name = elements[Below(rng, elements.size())]->Name;
        return true;
      }
      if (!any) return false;
      AnyToken(rng, image).TokenName = AnyToken(rng, image).TokenName;
      return true;
    }
    case 13:  // a name grown, or every name of one variable
    case 14: {
      Vec<Element *> elements = AllElements(image);
      if (!elements.empty() && !OneIn(rng, 4)) {
        // A copy, not a reference: the loop below overwrites the element it came from and still
        // has to compare the rest with the old name.
        const Vec<uint16_t> name = elements[Below(rng, elements.size())]->Name;
        if (name.size() >= kMaxNameUnits) return false;
        Vec<uint16_t> grown = name;
        // A name of 8 units either doubles to 16 or gains 1 to 64 copies of one letter, giving 9
        // to 72.
        if (OneIn(rng, 2))
          grown.insert(grown.end(), name.begin(), name.end());
        else
          grown.resize(name.size() + 1 + Below(rng, 64), uint16_t('A' + Below(rng, 26)));
        if (grown.empty()) grown.push_back('N');
        // Every user of the name keeps sharing it.
        for (Element *element : elements)
          if (element->Name == name) element->Name = grown;
        return true;
      }
      if (!any) return false;
      Str &name = OneIn(rng, 2) ? AnyToken(rng, image).TokenName : AnyToken(rng, image).SpaceName;
      if (name.size() >= kMaxNameUnits) return false;
      name += name.empty() ? Str("N") : Str(name);
      return true;
    }
    case 15: {  // a GUID twice
      if (image.Guids.empty()) return false;
      const EFI_GUID copy = image.Guids[Below(rng, image.Guids.size())];
      if (OneIn(rng, 2))
        image.Guids.push_back(copy);
      else
        image.Guids[Below(rng, image.Guids.size())] = copy;
      return true;
    }
    case 16: {  // a map pair twice, or a GUID index or external number changed
      if (image.Map.empty()) return false;
      MapEntry &entry = image.Map[Below(rng, image.Map.size())];
      switch (Below(rng, 3)) {
        case 0: entry = image.Map[Below(rng, image.Map.size())]; break;
        case 1: entry.GuidIndex = uint16_t(Below(rng, image.Guids.size() + 1)); break;
        case 2: entry.ExternalToken = uint32_t(rng() % 64); break;
      }
      return true;
    }
    case 17: {  // a run: MaxSize or a current size
      Vec<Token *> pointers;
      for (Token &token : image.Tokens)
        if (token.Width == 0) pointers.push_back(&token);
      if (pointers.empty()) return false;
      Token &token = *pointers[Below(rng, pointers.size())];
      if (token.Sizes.empty() || OneIn(rng, 2)) {
        // For a MaxSize of 7 these are 0, 1, 8, 14 and something below 300. The casts wrap at 16
        // bits, so 65535 plus one gives 0.
        const uint16_t choices[] = {0, 1, uint16_t(token.MaxSize + 1), uint16_t(token.MaxSize * 2),
                                    uint16_t(Below(rng, 300))};
        token.MaxSize = choices[Below(rng, 5)];
        token.ShareStorage = -1;
      } else {
        token.Sizes[Below(rng, token.Sizes.size())] = uint16_t(Below(rng, token.MaxSize + 2u));
      }
      return true;
    }
    case 18: {  // a token moves between plain and external
      if (!any) return false;
      // Only the border moves, no token does. With 10 tokens and 3 entries, a new front entry
      // makes token 6 external, and dropping the front entry makes token 7 plain. The size test
      // keeps the map from outgrowing the tokens.
      if (image.Map.size() < image.Tokens.size() && OneIn(rng, 2)) {
        MapEntry entry;
        if (!image.Map.empty()) entry = image.Map[0];
        entry.ExternalToken = uint32_t(rng() % 64);
        image.Map.insert(image.Map.begin(), entry);
      } else if (!image.Map.empty()) {
        image.Map.erase(image.Map.begin());
      }
      return true;
    }
    case 19: image.Names = !image.Names; return true;
    case 20: {  // zero fill
      if (any && OneIn(rng, 2)) {
        Token &token = AnyToken(rng, image);
        // Switches the flag off for any token but on only for a plain data token without SKUs, the
        // one sort whose value may live in the zero-fill area.
        token.InZeroFill =
            !token.InZeroFill && token.BaseKind() == TOKEN_KIND_DATA && !token.IsSku();
        token.ShareStorage = -1;
      } else {
        const uint32_t choices[] = {0, 1, 8, 0x100, uint32_t(Below(rng, 0x2000))};
        image.ExtraZeroFill = choices[Below(rng, 5)];
      }
      return true;
    }
    case 21: {  // header bytes without structure
      switch (Below(rng, 3)) {
        case 0: {
          Vec<Token *> skus = SkuTokens(image);
          // Half the time an id from the first SKU token's list, so that a lookup for the active
          // SKU can find a match.
          image.ActiveSku = !skus.empty() && !skus[0]->SkuIds.empty() && OneIn(rng, 2)
                                ? skus[0]->SkuIds[Below(rng, skus[0]->SkuIds.size())]
                                : uint8_t(rng());
          break;
        }
        case 1: image.Reserved16 = rng(); break;
        case 2:
          image.Reserved63 = uint8_t(rng());
          image.Reserved48 = rng();
          break;
      }
      return true;
    }
    case 22: {  // element content: a value, VPD offset, value offset, GUID index
      Vec<Element *> elements = AllElements(image);
      if (elements.empty()) return false;
      Element &element = *elements[Below(rng, elements.size())];
      switch (Below(rng, 4)) {
        case 0:
          if (!element.Value.empty())
            element.Value[Below(rng, element.Value.size())] = uint8_t(rng());
          break;
        case 1:
          element.Vpd = OneIn(rng, 2) ? 0x70000000 + uint32_t(Below(rng, 0x10000)) : rng();
          break;
        case 2: element.ValueOffset = uint16_t(OneIn(rng, 2) ? Below(rng, 32) : rng()); break;
        case 3: element.GuidIndex = uint16_t(Below(rng, image.Guids.size() + 2)); break;
      }
      return true;
    }
    case 23: {  // every token again, each copy using its original's storage
      if (!any || 2 * image.Tokens.size() > kMaxTokens) return false;
      // Taken once, because the table grows inside the loop.
      const size_t count = image.Tokens.size();
      for (size_t i = 0; i < count; ++i) {
        Token copy = image.Tokens[i];
        // A copy of a token that already borrows goes straight to the same lender, so repeated
        // doubling builds no chains of shares.
        copy.ShareStorage = copy.ShareStorage >= 0 ? copy.ShareStorage : int(i);
        copy.Elements.clear();
        copy.TokenName += "2";
        InsertToken(rng, image, std::move(copy), image.Tokens.size() - image.Map.size());
      }
      return true;
    }
    case 24: {  // another order of the areas, aligned or not
      // A shuffle keeps the order a permutation, so each of the seven areas is still placed
      // exactly once.
      std::shuffle(image.Placement.Order, image.Placement.Order + 7, rng);
      image.Placement.Align = !OneIn(rng, 4);
      return true;
    }
    case 25: {  // tokens from the other image of the pair
      if (other == nullptr || other->Tokens.empty() || image.Tokens.size() >= kMaxTokens)
        return false;
      Token token = other->Tokens[Below(rng, other->Tokens.size())];
      // The shares are indices into the other image's table and would name unrelated tokens here.
      token.ShareStorage = token.ShareList = -1;
      InsertToken(rng, image, std::move(token), Below(rng, image.Tokens.size() + 1));
      return true;
    }
  }
  return false;
}

// The numbering base of the DXE image: the PEI image's TokenCount.
uint32_t TokenCountOf(const Vec<uint8_t> &image) {
  return image.size() >= PCD_HEADER_SIZE ? formats::LoadLe16(image.data() + HDR_TOKEN_COUNT) : 0;
}

// Where a deliberately wrong field points: another table, the header, the
// end, one off, zero, all ones.
uint32_t WrongValue(Rng &rng, const Vec<uint8_t> &image, uint32_t now) {
  // The image must hold a full header, as the table offsets are read from it; BreakOneField checks
  // that. Callers cut the result to the field's size, so all ones becomes 0xFF in a one-byte
  // field.
  const uint32_t length = uint32_t(image.size());
  const uint32_t tables[] = {HDR_TOKEN_TABLE_OFFSET,      HDR_EXTERNAL_MAP_OFFSET,
                             HDR_SPACE_GUID_TABLE_OFFSET, HDR_STRING_POOL_OFFSET,
                             HDR_SIZE_TABLE_OFFSET,       HDR_NAME_TABLE_OFFSET};
  switch (Below(rng, 8)) {
    case 0: return formats::LoadLe32(image.data() + tables[Below(rng, 6)]);
    case 1: return uint32_t(Below(rng, PCD_HEADER_SIZE));
    case 2: return length;
    case 3: return length - uint32_t(1 + Below(rng, 4));
    case 4: return now + 1;
    case 5: return now - 1;
    case 6: return 0;
    default: return 0xFFFFFFFFu;
  }
}

void BreakOneField(Rng &rng, Vec<uint8_t> &image, const Vec<Field> &fields) {
  if (fields.empty() || image.size() < PCD_HEADER_SIZE) return;
  const Field &field = fields[Below(rng, fields.size())];
  uint8_t *at = image.data() + field.At;
  switch (field.Size) {
    case 1: *at = uint8_t(WrongValue(rng, image, *at)); break;
    case 2: formats::StoreLe16(at, uint16_t(WrongValue(rng, image, formats::LoadLe16(at)))); break;
    default: {
      const uint32_t now = formats::LoadLe32(at);
      uint32_t wrong = WrongValue(rng, image, now);
      // A token table entry keeps its kind and width: only its offset moves.
      if (field.At >= PCD_HEADER_SIZE && OneIn(rng, 2))
        wrong = (now & ~TOKEN_OFFSET_MASK) | (wrong & TOKEN_OFFSET_MASK);
      formats::StoreLe32(at, wrong);
    }
  }
}

// The structured path: true when `frame` now holds a changed input.
bool MutateStructured(Rng &rng, Framing framing, Frame &frame) {
  std::optional<Image> models[2];
  // Index 1 in Single framing, where Split puts the lone image.
  const int chosen = framing == Framing::Single ? 1 : int(Below(rng, 2));
  models[chosen] = Decode(frame.Images[chosen]);
  // The frame is still unchanged here, so MutateInput can fall back to byte mutation of the same
  // pieces.
  if (!models[chosen]) return false;
  // The other image is taken apart only when it may lend tokens, or when
  // its numbering has to follow the PEI image's.
  if (framing == Framing::Pair && (chosen == 0 || OneIn(rng, 8)))
    models[1 - chosen] = Decode(frame.Images[1 - chosen]);
  Image &image = *models[chosen];
  Image *other = models[1 - chosen] ? &*models[1 - chosen] : nullptr;
  bool changed = false;
  // Aims for one to four changes. A change that does not apply costs a try but not a change, and
  // 16 tries end the loop on images where little applies.
  for (size_t n = 1 + Below(rng, 4), tries = 0; n > 0 && tries < 16; ++tries)
    if (MutateOnce(rng, image, other)) --n, changed = true;
  if (!changed) return false;
  // Has to follow all the changes and precede Renumber and Encode, which rely on final counts and
  // indices.
  Normalise(image);
  const bool consistent = !OneIn(rng, 4);
  // Numbering: the builder's, or (as the inconsistency) the other image's.
  uint32_t base = chosen == 0 ? 0
                              : (models[0] ? uint32_t(models[0]->Tokens.size())
                                           : TokenCountOf(frame.Images[0]));
  if (framing == Framing::Single && !image.Map.empty()) {
    // A lone image keeps the base its map already counts.
    const uint32_t first = image.Map[0].LocalToken;
    const uint32_t plain = uint32_t(image.Tokens.size() - image.Map.size());
    // External tokens are numbered after the base and the plain tokens, counting from 1: with 7
    // plain tokens and a first number of 28, the base is 20. A smaller first number gives 0
    // instead of wrapping.
    base = first > plain ? first - plain - 1 : 0;
  }
  // -1 is none, 0 a wrong numbering base, 1 and 2 a broken field. With a quarter of the runs
  // inconsistent, about one in twelve gets the base and one in six the field.
  const int inconsistency = consistent ? -1 : int(Below(rng, 3));
  if (inconsistency == 0)
    base = chosen == 0 ? uint32_t(Below(rng, 2) ? image.Tokens.size() : 1) : 0;
  // Before Encode, because the numbers are written into the map as part of the layout.
  Renumber(image, base);
  Vec<Field> fields;
  frame.Images[chosen] = Encode(image, image.Placement, &fields);
  if (inconsistency >= 1) BreakOneField(rng, frame.Images[chosen], fields);
  // A PEI image that changed its TokenCount moves the DXE numbering along.
  if (chosen == 0 && consistent && models[1] && TokenCountOf(frame.Images[0]) != base) {
    // The count is read from the PEI image just encoded, so the DXE map follows the new number of
    // tokens. The DXE image is then laid out again even though only its map numbers changed.
    Renumber(*models[1], TokenCountOf(frame.Images[0]));
    frame.Images[1] = Encode(*models[1], models[1]->Placement);
  }
  return true;
}

}  // namespace

size_t MutateInput(Framing framing, uint8_t *data, size_t size, size_t max_size, unsigned seed) {
  const MutationArena arena;
  Rng rng(seed);
  for (int attempt = 0; attempt < 4; ++attempt) {
    Frame frame = Split(framing, data, size);
    // Of 16 choices, a pair spends one on the flags, three on the operations, two on image bytes
    // and ten on the structured path; a lone image spends six on bytes and ten on structure.
    const size_t choice = Below(rng, 16);
    if (framing == Framing::Pair && choice == 0) {
      frame.Flags = uint8_t(frame.Flags ^ (1u << Below(rng, 2)));
    } else if (framing == Framing::Pair && choice <= 3) {
      // The operations after the images.
      ByteMutate(frame.Rest, frame.Rest.size() + 64);
    } else if (choice <= 5 || !MutateStructured(rng, framing, frame)) {
      const int which = framing == Framing::Single ? 1 : int(Below(rng, 2));
      ByteMutate(frame.Images[which], frame.Images[which].size() + 64);
    }
    const size_t joined = Join(framing, frame, data, max_size);
    // A result that does not fit leaves `data` as it was, so the next attempt splits the same
    // input again but goes on with the random sequence.
    if (joined != 0) return joined;
  }
  // After four failures the whole input gets a byte mutation, or is returned unchanged where
  // libFuzzer's function is absent.
  return LLVMFuzzerMutate != nullptr ? LLVMFuzzerMutate(data, size, max_size) : size;
}

size_t CrossOverInputs(Framing framing, const uint8_t *a, size_t a_size, const uint8_t *b,
                       size_t b_size, uint8_t *out, size_t max_out, unsigned seed) {
  const MutationArena arena;
  Rng rng(seed);
  Frame frame = Split(framing, a, a_size);
  const Frame donor = Split(framing, b, b_size);
  // Both inputs give the same slot, so PEI tokens meet PEI tokens and DXE tokens meet DXE tokens.
  const int which = framing == Framing::Single ? 1 : int(Below(rng, 2));
  std::optional<Image> image = Decode(frame.Images[which]);
  std::optional<Image> from = Decode(donor.Images[which]);
  if (image && from && !from->Tokens.empty()) {
    // A run of the donor's tokens spliced in; its shares and names come along
    // only where they still make sense.
    const size_t start = Below(rng, from->Tokens.size());
    // At most eight tokens and never past the donor's end: from token 7 of 10, one to three are
    // taken. Each then gets a random place of its own.
    const size_t count = 1 + Below(rng, std::min<size_t>(8, from->Tokens.size() - start));
    for (size_t i = 0; i < count && image->Tokens.size() < kMaxTokens; ++i) {
      Token token = from->Tokens[start + i];
      token.ShareStorage = token.ShareList = -1;
      InsertToken(rng, *image, std::move(token), Below(rng, image->Tokens.size() + 1));
    }
    if (OneIn(rng, 2))
      image->Guids.insert(image->Guids.end(), from->Guids.begin(), from->Guids.end());
    Normalise(*image);
    // For a lone image the PEI slot is empty, so the base comes out as 0.
    uint32_t base = which == 0 ? 0 : TokenCountOf(frame.Images[0]);
    Renumber(*image, base);
    frame.Images[which] = Encode(*image, image->Placement);
  } else {
    // When either image cannot be taken apart, or the donor has no tokens, the donor's image is
    // taken over whole.
    frame.Images[which] = donor.Images[which];
  }
  if (framing == Framing::Pair && OneIn(rng, 2)) frame.Rest = donor.Rest;
  const size_t joined = Join(framing, frame, out, max_out);
  if (joined != 0) return joined;
  // The joined input did not fit, so the first parent is returned, cut to the room there is.
  const size_t take = std::min(a_size, max_out);
  std::memcpy(out, a, take);
  return take;
}

}  // namespace fuzz_pcd

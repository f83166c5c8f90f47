// Tokens that share SKU element arrays or long values. The verifier proves
// what they share once per walk, yet its verdict, and the token it names,
// must be those of proving each token's storage in full: an element proved
// for one width is not proved for another, an array that starts one
// element further on brings a new element, and a value marked before the
// structure over it is still refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "formats/bytes.h"
#include "pcd/image_format.h"
#include "pcd/verify_host.h"

namespace pcd_test {
namespace {

using Image = std::vector<uint8_t>;

constexpr uint32_t kSkuString = TOKEN_KIND_SKU | TOKEN_KIND_STRING;
constexpr uint32_t kSkuHii = TOKEN_KIND_SKU | TOKEN_KIND_HII;

// A DXE image: the header, a table of `tokens` descriptors and one GUID,
// then what a case puts; Finish adds the string pool, which runs to the
// image's end.
class Layout {
 public:
  explicit Layout(size_t tokens) : image_(PCD_HEADER_SIZE + 4 * tokens) {
    std::memcpy(image_.data(), &PCD_IMAGE_SIGNATURE_GUID, sizeof(EFI_GUID));
    formats::StoreLe32(image_, HDR_TOKEN_TABLE_OFFSET, PCD_HEADER_SIZE);
    formats::StoreLe16(image_, HDR_TOKEN_COUNT, static_cast<uint16_t>(tokens));
    formats::StoreLe16(image_, HDR_SPACE_GUID_COUNT, 1);
    formats::StoreLe32(image_, HDR_SPACE_GUID_TABLE_OFFSET, Put(Image(GUID_ENTRY_SIZE, 0xA5)));
  }

  uint32_t Put(const Image &bytes) {
    uint32_t at = static_cast<uint32_t>(image_.size());
    image_.insert(image_.end(), bytes.begin(), bytes.end());
    return at;
  }
  uint32_t Put32(std::initializer_list<uint32_t> words) {
    uint32_t at = Put(Image(4 * words.size()));
    uint32_t offset = at;
    for (uint32_t word : words) formats::StoreLe32(image_, (offset += 4) - 4, word);
    return at;
  }
  // A SKU list of `count` ids, 0 up.
  uint32_t SkuList(uint8_t count) {
    Image list{count};
    for (uint8_t id = 0; id < count; id++) list.push_back(id);
    return Put(list);
  }
  // A SKU head: its elements from `elements`, its SKU list at `list`.
  uint32_t SkuHead(uint32_t elements, uint32_t list) {
    uint32_t at = Put(Image(SKU_HEAD_SIZE));
    formats::StoreLe32(image_, at + SKU_HEAD_DATA_START_OFFSET, elements);
    formats::StoreLe32(image_, at + SKU_HEAD_SKU_LIST_OFFSET, list);
    return at;
  }
  // A variable head: name at pool offset 0, the default at `value`.
  uint32_t VariableHead(uint32_t value, uint16_t guid_index) {
    uint32_t at = Put32({0, value, 0});
    formats::StoreLe16(image_, at + VARIABLE_HEAD_GUID_INDEX, guid_index);
    return at;
  }
  void Token(size_t local, uint32_t descriptor) {
    formats::StoreLe32(image_, PCD_HEADER_SIZE + 4 * local, descriptor);
  }
  void SizeTable(uint32_t offset) { formats::StoreLe32(image_, HDR_SIZE_TABLE_OFFSET, offset); }

  // The pool holds the UCS-2 name "V" at offset 0, then `tail`.
  Image Finish(const Image &tail = {}) {
    Image pool{'V', 0, 0, 0};
    pool.insert(pool.end(), tail.begin(), tail.end());
    formats::StoreLe32(image_, HDR_STRING_POOL_OFFSET, Put(pool));
    formats::StoreLe32(image_, HDR_IMAGE_LENGTH, static_cast<uint32_t>(image_.size()));
    return image_;
  }

 private:
  Image image_;
};

struct Case {
  const char *Name;
  std::function<Image()> Lay;
  uint32_t Fault;  // VERIFY_CONSISTENT: accepted
  uint32_t Where;
};

// String elements whose pool offset is the pool's last byte: a one-byte
// value fits, an eight-byte one runs past the image's end.
Image StringElementsAtThePoolsEnd(uint32_t first, uint32_t second) {
  Layout l(2);
  uint32_t list = l.SkuList(2);
  uint32_t elements = l.Put32({7, 7});  // the pool: "V\0\0\0" and 4 bytes
  uint32_t head = l.SkuHead(elements, list);
  l.Token(0, kSkuString | first | head);
  l.Token(1, kSkuString | second | head);
  return l.Finish({1, 2, 3, 4});
}

// Variable heads whose defaults lie just before a SKU list: two bytes fit,
// eight run over the list.
Image DefaultsBeforeTheList(uint32_t first, uint32_t second) {
  Layout l(2);
  uint32_t value = l.Put(Image(4));
  uint32_t list = l.SkuList(2);
  uint32_t elements = l.VariableHead(value, 0);
  l.VariableHead(value, 0);
  uint32_t head = l.SkuHead(elements, list);
  l.Token(0, kSkuHii | first | head);
  l.Token(1, kSkuHii | second | head);
  return l.Finish();
}

// Two heads over one array of three variable heads, the second head one
// element on: only it reaches the third, whose GUID index names no GUID.
Image ArrayOneElementOn(uint16_t third_guid) {
  Layout l(3);
  uint32_t list = l.SkuList(2);
  uint32_t value = l.Put(Image(8));
  uint32_t elements = l.VariableHead(value, 0);
  l.VariableHead(value, 0);
  l.VariableHead(value, third_guid);
  uint32_t first = l.SkuHead(elements, list);
  uint32_t second = l.SkuHead(elements + VARIABLE_HEAD_SIZE, list);
  l.Token(0, kSkuHii | TOKEN_WIDTH_16 | first);
  l.Token(1, kSkuHii | TOKEN_WIDTH_16 | first);
  l.Token(2, kSkuHii | TOKEN_WIDTH_16 | second);
  return l.Finish();
}

// String tokens of one kind and width on two heads in turn, each head with
// arrays of its own.
Image HeadsInTurn(uint32_t last_pool_offset) {
  Layout l(5);
  uint32_t list = l.SkuList(3);
  uint32_t a = l.SkuHead(l.Put32({0, 1, 2}), list);
  uint32_t b = l.SkuHead(l.Put32({2, 1, last_pool_offset}), list);
  for (size_t token = 0; token < 5; token++) {
    l.Token(token, kSkuString | TOKEN_WIDTH_8 | (token % 2 ? b : a));
  }
  return l.Finish();
}

// Pointer tokens 1 and 2 with 200-byte values: token 2's starts `shift`
// bytes after token 1's, and the size table follows token 1's value.
// Token 0 is a plain UINT8, so that a token named by default (0) is wrong.
Image LongValuesOverlapping(uint32_t shift) {
  Layout l(3);
  uint32_t byte = l.Put(Image(1));
  uint32_t value = l.Put(Image(200));
  uint32_t sizes = l.Put(Image(8));
  l.Put(Image(64));  // room for the shifted value
  l.SizeTable(sizes);
  l.Token(0, TOKEN_WIDTH_8 | byte);
  l.Token(1, value);
  l.Token(2, value + shift);
  Image image = l.Finish();
  for (uint32_t run = 0; run < 2; run++) formats::StoreLe16(image, sizes + 4 * run, 200);
  return image;
}

// Token 1's long value, then token 2's SKU head inside it, then token 3
// with token 1's value again: the head is marked after the value it lies
// in, and token 1 is the first whose value it overlaps.
Image HeadInsideASharedValue() {
  Layout l(4);
  uint32_t byte = l.Put(Image(1));
  uint32_t value = l.Put(Image(256));
  uint32_t sizes = l.Put(Image(8));
  uint32_t list = l.SkuList(1);
  uint32_t element = l.Put(Image(4));
  uint32_t head = value + 128;  // in a whole 64-byte block of the value
  l.SizeTable(sizes);
  l.Token(0, TOKEN_WIDTH_8 | byte);
  l.Token(1, value);
  l.Token(2, TOKEN_KIND_SKU | TOKEN_WIDTH_32 | head);
  l.Token(3, value);
  Image image = l.Finish();
  formats::StoreLe32(image, head + SKU_HEAD_DATA_START_OFFSET, element);
  formats::StoreLe32(image, head + SKU_HEAD_SKU_LIST_OFFSET, list);
  for (uint32_t run = 0; run < 2; run++) formats::StoreLe16(image, sizes + 4 * run, 256);
  return image;
}

const Case kCases[] = {
    {"string elements shared at one width",
     [] { return StringElementsAtThePoolsEnd(TOKEN_WIDTH_8, TOKEN_WIDTH_8); }, VERIFY_CONSISTENT,
     0},
    {"string elements proved for one byte, then read as eight",
     [] { return StringElementsAtThePoolsEnd(TOKEN_WIDTH_8, TOKEN_WIDTH_64); },
     VERIFY_VALUE_OUTSIDE, 1},
    {"string elements read as eight bytes first",
     [] { return StringElementsAtThePoolsEnd(TOKEN_WIDTH_64, TOKEN_WIDTH_8); },
     VERIFY_VALUE_OUTSIDE, 0},
    {"variable defaults proved for two bytes, then eight over the list",
     [] { return DefaultsBeforeTheList(TOKEN_WIDTH_16, TOKEN_WIDTH_64); }, VERIFY_VALUE_OVERLAPS,
     1},
    {"variable defaults of two bytes twice",
     [] { return DefaultsBeforeTheList(TOKEN_WIDTH_16, TOKEN_WIDTH_16); }, VERIFY_CONSISTENT, 0},
    {"array one element on, its new element sound", [] { return ArrayOneElementOn(0); },
     VERIFY_CONSISTENT, 0},
    {"array one element on, its new element naming no GUID", [] { return ArrayOneElementOn(1); },
     VERIFY_GUID_INDEX, 2},
    {"heads in turn", [] { return HeadsInTurn(3); }, VERIFY_CONSISTENT, 0},
    {"heads in turn, the second's last element past the pool", [] { return HeadsInTurn(0x100); },
     VERIFY_VALUE_OUTSIDE, 1},
    {"long value shared whole", [] { return LongValuesOverlapping(0); }, VERIFY_CONSISTENT, 0},
    {"long value one block on, over the size table", [] { return LongValuesOverlapping(64); },
     VERIFY_VALUE_OVERLAPS, 2},
    {"long value one byte on, over the size table", [] { return LongValuesOverlapping(1); },
     VERIFY_VALUE_OVERLAPS, 2},
    {"SKU head inside a long value two tokens share", HeadInsideASharedValue, VERIFY_VALUE_OVERLAPS,
     1},
};

TEST(SharedStorage, VerdictAndTokenAsIfEachWereProvedInFull) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.Name);
    Image image = c.Lay();
    VerifyFinding finding{};
    EFI_STATUS status = DeliveryVerify(nullptr, 0, image.data(), image.size(), &finding);
    EXPECT_EQ(finding.Fault, c.Fault) << VerifyFindingText(finding);
    if (c.Fault == VERIFY_CONSISTENT) {
      EXPECT_EQ(status, EFI_SUCCESS);
    } else {
      EXPECT_EQ(status, EFI_VOLUME_CORRUPTED);
      EXPECT_EQ(finding.Where, c.Where) << VerifyFindingText(finding);
    }
  }
}

}  // namespace
}  // namespace pcd_test

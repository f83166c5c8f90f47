// Images that pass the header checks but are not consistent: start-up must
// refuse each one with EFI_VOLUME_CORRUPTED, install nothing and leak nothing,
// and the verifier must say why. Every image the builder makes passes.
#include <gtest/gtest.h>

#include "formats/bytes.h"

#include <functional>
#include <string>
#include <string_view>

#include "pcd/verify_host.h"
#include "tests/pcd/fixtures.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_test {
namespace {

using Image = std::vector<uint8_t>;

// Appends bytes to the initialised part of an image; returns their offset.
uint32_t Append(Image &image, const Image &bytes) {
  uint32_t at = formats::LoadLe32(image, HDR_IMAGE_LENGTH);
  image.resize(at);
  image.insert(image.end(), bytes.begin(), bytes.end());
  formats::StoreLe32(image, HDR_IMAGE_LENGTH, static_cast<uint32_t>(image.size()));
  return at;
}

// The hand-laid image (fixtures.h) with a name table whose five entries all
// name `name`, placed in the string pool after everything else.
Image WithNames(const Image &name) {
  Image image = HandLaidImage();
  uint32_t pool = formats::LoadLe32(image, HDR_STRING_POOL_OFFSET);
  uint32_t table = Append(image, Image(5 * NAME_ENTRY_SIZE, 0));
  uint32_t text = Append(image, name);
  for (int i = 0; i < 5; ++i) {
    formats::StoreLe32(image, table + i * 8, text - pool);
    formats::StoreLe32(image, table + i * 8 + 4, text - pool);
  }
  formats::StoreLe32(image, HDR_NAME_TABLE_OFFSET, table);
  return image;
}

Image Text(std::string_view text) { return Image(text.begin(), text.end()); }
Image Repeat(char c, size_t count) { return Image(count, static_cast<uint8_t>(c)); }
Image Joined(Image a, const Image &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The hand-laid image with `text` at the end of its string pool (0x4C bytes
// into it, after the five-entry name table) and the entries naming offsets
// into `text`: {space, token} each, the last one repeated for the rest.
Image WithNameEntries(const Image &text,
                      std::initializer_list<std::pair<uint32_t, uint32_t>> entries,
                      uint32_t zero_fill = 0) {
  Image image = WithNames(text);
  uint32_t table = formats::LoadLe32(image, HDR_NAME_TABLE_OFFSET);
  uint32_t at = table + 5 * NAME_ENTRY_SIZE - formats::LoadLe32(image, HDR_STRING_POOL_OFFSET);
  std::pair<uint32_t, uint32_t> entry{};
  auto next = entries.begin();
  for (int i = 0; i < 5; ++i) {
    if (next != entries.end()) {
      entry = *next++;
    }
    formats::StoreLe32(image, table + i * 8, at + entry.first);
    formats::StoreLe32(image, table + i * 8 + 4, at + entry.second);
  }
  formats::StoreLe32(image, HDR_ZERO_FILL_LENGTH, zero_fill);
  return image;
}

// A name of `length` letters at the image's end, NUL-terminated or not,
// after `pad` bytes (to place it against the verifier's 32-byte words).
Image LongName(size_t pad, size_t length, bool terminated) {
  Image text = Joined(Repeat('-', pad), Repeat('n', length));
  if (terminated) {
    text.push_back(0);
  }
  return WithNameEntries(text, {{static_cast<uint32_t>(pad), static_cast<uint32_t>(pad)}});
}

// The hand-laid image's string pool at image offset 0, over the header, with
// one name table entry naming image offsets `space` and `token`, the others
// naming kEmptyName, the zero byte after the name table.
constexpr uint32_t kEmptyName = 0x98 + 5 * NAME_ENTRY_SIZE;
Image PoolOverTheHeader(uint32_t space, uint32_t token) {
  Image image = WithNames({0});
  uint32_t table = formats::LoadLe32(image, HDR_NAME_TABLE_OFFSET);
  uint32_t empty = kEmptyName;
  formats::StoreLe32(image, HDR_STRING_POOL_OFFSET, 0);
  for (int i = 0; i < 5; ++i) {
    formats::StoreLe32(image, table + i * 8, i == 0 ? space : empty);
    formats::StoreLe32(image, table + i * 8 + 4, i == 0 ? token : empty);
  }
  return image;
}

// The variable test database's DXE image, without zero fill, with `text`
// appended to its string pool at an odd pool offset and the variable names
// of H8 and H32 (local 0 and 1) moved to `first` and `second` bytes into it.
Image WithVariableNames(const Image &text, uint32_t first, uint32_t second) {
  Image dxe = pcdimage::BuildImages(VariableCatalogue()).Dxe;
  formats::StoreLe32(dxe, HDR_ZERO_FILL_LENGTH, 0);
  uint32_t pool = formats::LoadLe32(dxe, HDR_STRING_POOL_OFFSET);
  if ((formats::LoadLe32(dxe, HDR_IMAGE_LENGTH) - pool) % 2 == 0) {
    Append(dxe, {0});
  }
  uint32_t at = Append(dxe, text) - pool;
  uint32_t tokens = formats::LoadLe32(dxe, HDR_TOKEN_TABLE_OFFSET);
  for (int local = 0; local < 2; ++local) {
    uint32_t head = formats::LoadLe32(dxe, tokens + 4 * local) & TOKEN_OFFSET_MASK;
    formats::StoreLe32(dxe, head + VARIABLE_HEAD_NAME_OFFSET, at + (local == 0 ? first : second));
  }
  return dxe;
}

// Where the hand-laid image (fixtures.cc) puts its parts. The local index of
// a token is its number minus one.
constexpr size_t kTokenTable = 0x40;
constexpr size_t kExternalMap = 0x54;  // two entries
constexpr size_t kGuidTable = 0x64;    // one GUID
constexpr size_t kSizeTable = 0x74;    // token 5's run: MaxSize, CurrentSize
constexpr size_t kToken3SkuHead = 0x80;
constexpr size_t kToken3SkuList = 0x90;
constexpr size_t kToken5Value = 0x94;
constexpr uint32_t kStringPool = 0x74;
size_t MapEntry(int position) { return kExternalMap + EXTERNAL_ENTRY_SIZE * position; }
void SetDescriptor(Image &image, int local, uint32_t descriptor) {
  formats::StoreLe32(image, kTokenTable + 4 * local, descriptor);
}

// The GUID table becomes SpaceA twice; the map still names entry 0 only.
void TwoCopiesOfTheSpace(Image &image) {
  Image table(image.begin() + kGuidTable, image.begin() + kGuidTable + GUID_ENTRY_SIZE);
  table.insert(table.end(), table.begin(), table.end());
  formats::StoreLe32(image, HDR_SPACE_GUID_TABLE_OFFSET, Append(image, table));
  formats::StoreLe16(image, HDR_SPACE_GUID_COUNT, 2);
}

struct Case {
  const char *Name;
  std::function<void(Image &)> Edit;
  uint32_t Fault;
  uint32_t Where;
};

const Case kRefused[] = {
    // A write to these would rewrite a count the driver was started with.
    {"UINT16 over the external-token count", [](Image &i) { SetDescriptor(i, 3, 0x0200003A); },
     VERIFY_VALUE_OVERLAPS, 3},
    {"UINT16 over the GUID count", [](Image &i) { SetDescriptor(i, 3, 0x0200003C); },
     VERIFY_VALUE_OVERLAPS, 3},
    {"UINT32 over the token table", [](Image &i) { SetDescriptor(i, 0, 0x04000044); },
     VERIFY_VALUE_OVERLAPS, 0},
    {"pointer value over its own size run", [](Image &i) { SetDescriptor(i, 4, 0x00000074); },
     VERIFY_VALUE_OVERLAPS, 4},
    {"value over a SKU list", [](Image &i) { SetDescriptor(i, 0, 0x0400008E); },
     VERIFY_VALUE_OVERLAPS, 0},
    {"value past the image's end", [](Image &i) { SetDescriptor(i, 0, 0x04000096); },
     VERIFY_VALUE_OUTSIDE, 0},
    // The pool (0x74) + 0xFFFFFFF0 wraps to 0x64, the GUID table, in 32-bit
    // arithmetic.
    {"string value whose pool offset wraps past 4 GiB",
     [](Image &i) {
       SetDescriptor(i, 4, 0x10000094);
       formats::StoreLe32(i, kToken5Value, 0xFFFFFFF0);
     },
     VERIFY_VALUE_OUTSIDE, 4},
    {"width 3", [](Image &i) { SetDescriptor(i, 0, 0x03000078); }, VERIFY_WIDTH, 0},
    {"SKU list past the image's end",
     [](Image &i) { formats::StoreLe32(i, kToken3SkuHead + SKU_HEAD_SKU_LIST_OFFSET, 0x98); },
     VERIFY_HEAD_OUTSIDE, 2},
    // Token 5 becomes a SKU pointer token sharing token 3's head, whose list
    // is emptied: its run is the maximum alone, with no current size behind.
    {"SKU pointer token with an empty SKU list",
     [](Image &i) {
       i[kToken3SkuList] = 0;
       SetDescriptor(i, 4, static_cast<uint32_t>(0x20000000 | kToken3SkuHead));
     },
     VERIFY_SKU_LIST_EMPTY, 4},
    // Token 5 becomes a SKU pointer token sharing token 3's head and list,
    // proved before for one byte per element; its maximum of 9 makes its
    // element run over the SKU list.
    {"shared SKU head whose wider elements overlap its list",
     [](Image &i) {
       SetDescriptor(i, 4, static_cast<uint32_t>(0x20000000 | kToken3SkuHead));
       formats::StoreLe16(i, kSizeTable, 9);
     },
     VERIFY_VALUE_OVERLAPS, 4},
    {"current size above the maximum", [](Image &i) { formats::StoreLe16(i, kSizeTable + 2, 5); },
     VERIFY_SIZE_ABOVE_MAX, 4},
    {"size run past the image's end",
     [](Image &i) { formats::StoreLe32(i, HDR_SIZE_TABLE_OFFSET, 0x96); }, VERIFY_SIZE_RUN_OUTSIDE,
     4},
    // Token 3's elements are proved as one range: its first element's offset
    // has the flag bit, or its second runs into the flag bit's gap.
    {"SKU element at an offset with the flag bit",
     [](Image &i) { formats::StoreLe32(i, kToken3SkuHead, 0x00100000); },
     VERIFY_ELEMENT_UNADDRESSABLE, 2},
    {"SKU elements running into the flag bit's gap",
     [](Image &i) {
       i[kToken3SkuList] = 2;
       formats::StoreLe32(i, kToken3SkuHead, 0x000FFFFF);
     },
     VERIFY_ELEMENT_UNADDRESSABLE, 2},
    // Token 5 becomes a SKU pointer token of no bytes per element on a head
    // of its own, whose data start has the kind bits' top bit: a read would
    // take the element for a variable head.
    {"SKU pointer element of no bytes at an offset with a kind bit",
     [](Image &i) {
       Image head(SKU_HEAD_SIZE);
       formats::StoreLe32(head, SKU_HEAD_DATA_START_OFFSET, 0x80000088);
       formats::StoreLe32(head, SKU_HEAD_SKU_LIST_OFFSET, kToken3SkuList);
       SetDescriptor(i, 4, 0x20000000 | Append(i, head));
       formats::StoreLe32(i, kSizeTable, 0);
     },
     VERIFY_ELEMENT_UNADDRESSABLE, 4},
    {"map entry with no GUID behind its index",
     [](Image &i) { formats::StoreLe16(i, MapEntry(0) + EXTERNAL_ENTRY_GUID_INDEX, 1); },
     VERIFY_GUID_INDEX, 0},
    {"the same pair twice in the map",
     [](Image &i) {
       formats::StoreLe32(i, MapEntry(1) + EXTERNAL_ENTRY_EXTERNAL_TOKEN, 0x40);
       formats::StoreLe16(i, MapEntry(1) + EXTERNAL_ENTRY_LOCAL_TOKEN, 5);
     },
     VERIFY_DUPLICATE_PAIR, 1},
    // Three entries of one pair: the second is named. (The sort used to name
    // whichever of the later two it met first: the third here.)
    {"the same pair three times in the map",
     [](Image &i) {
       Image map(i.begin() + MapEntry(0), i.begin() + MapEntry(1));
       map.insert(map.end(), map.begin(), map.end());
       map.insert(map.end(), map.begin(), map.begin() + EXTERNAL_ENTRY_SIZE);
       formats::StoreLe32(i, HDR_EXTERNAL_MAP_OFFSET, Append(i, map));
       formats::StoreLe16(i, HDR_EXTERNAL_TOKEN_COUNT, 3);
     },
     VERIFY_DUPLICATE_PAIR, 1},
    // Listed twice as a token space, the GUID would hold a space walk for ever.
    {"one GUID in two entries that map entries both name",
     [](Image &i) {
       TwoCopiesOfTheSpace(i);
       formats::StoreLe16(i, MapEntry(1) + EXTERNAL_ENTRY_GUID_INDEX, 1);
     },
     VERIFY_DUPLICATE_GUID, 1},
    // Two GUIDs in two entries each, every entry named by the map: the
    // second copy of the GUID that sorts first (its 64-bit words compared)
    // is named. (Before, the first second copy in table order: entry 2.)
    {"two GUIDs in two entries each",
     [](Image &i) {
       Image high(i.begin() + kGuidTable, i.begin() + kGuidTable + GUID_ENTRY_SIZE);
       Image low = high;
       high[7] = 0xFF;
       low[7] = 0x00;
       Image table = Joined(Joined(high, low), Joined(high, low));
       formats::StoreLe32(i, HDR_SPACE_GUID_TABLE_OFFSET, Append(i, table));
       formats::StoreLe16(i, HDR_SPACE_GUID_COUNT, 4);
       Image map;
       for (uint8_t entry = 0; entry < 4; ++entry) {
         map.insert(map.end(), {static_cast<uint8_t>(0x40 + entry), 0, 0, 0,
                                static_cast<uint8_t>(1 + entry), 0, entry, 0});
       }
       formats::StoreLe32(i, HDR_EXTERNAL_MAP_OFFSET, Append(i, map));
       formats::StoreLe16(i, HDR_EXTERNAL_TOKEN_COUNT, 4);
     },
     VERIFY_DUPLICATE_GUID, 3},
    // 1 GiB of zero fill behind a 152-byte image: refused before any of it
    // is allocated.
    {"zero fill beyond what a token can address",
     [](Image &i) { formats::StoreLe32(i, HDR_ZERO_FILL_LENGTH, 0x3FFFFFC0); },
     VERIFY_EXTENT_TOO_LARGE, HDR_ZERO_FILL_LENGTH},
    // The active SKU byte changes at run time: a table over it would change too.
    {"external map over the header's active SKU",
     [](Image &i) { formats::StoreLe32(i, HDR_EXTERNAL_MAP_OFFSET, 39); }, VERIFY_OVER_HEADER,
     HDR_EXTERNAL_MAP_OFFSET},
    {"names without their NUL",
     [](Image &i) {
       i = WithNames({'S', 'p', 'a', 'c', 'e'});
     },
     VERIFY_NAME_UNTERMINATED, 0},
    // Names 24 and 25 bytes long, and one across 32-byte words, with the
    // image ending where the NUL belongs.
    {"24-byte name without its NUL", [](Image &i) { i = LongName(0, 24, false); },
     VERIFY_NAME_UNTERMINATED, 0},
    {"25-byte name without its NUL", [](Image &i) { i = LongName(0, 25, false); },
     VERIFY_NAME_UNTERMINATED, 0},
    {"48-byte name without its NUL across a bitmap word",
     [](Image &i) { i = LongName(40, 48, false); }, VERIFY_NAME_UNTERMINATED, 0},
    // One past the pool's last byte: no bytes, so no NUL.
    {"name at the image's very end",
     [](Image &i) {
       i = WithNameEntries(Text(std::string_view("Space\0", 6)), {{0, 0}, {6, 0}});
     },
     VERIFY_NAME_UNTERMINATED, 1},
    // Earlier entries proved "Space"; a later entry's name running on past
    // it is read anew and found unterminated.
    {"unterminated token name behind proved names",
     [](Image &i) {
       i = WithNameEntries(Text(std::string_view("Space\0Tok", 9)),
                           {{0, 0}, {0, 0}, {0, 1}, {0, 0}, {0, 6}});
     },
     VERIFY_NAME_UNTERMINATED, 4},
    {"unterminated space name after a shared one",
     [](Image &i) {
       i = WithNameEntries(Text(std::string_view("Space\0Tok", 9)),
                           {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {6, 0}});
     },
     VERIFY_NAME_UNTERMINATED, 4},
    // Names over the header would change with the active SKU; so would a
    // name starting there that ends past it.
    {"empty name over Reserved48",
     [](Image &i) { i = PoolOverTheHeader(HDR_RESERVED48, kEmptyName); }, VERIFY_OVER_HEADER, 0},
    {"token name from Reserved63 into the token table",
     [](Image &i) {
       i = PoolOverTheHeader(kEmptyName, HDR_RESERVED63);
       i[HDR_RESERVED63] = 'x';
     },
     VERIFY_OVER_HEADER, 0},
    // UCS-2 names: the NUL is a whole 16-bit unit inside the image.
    {"variable name whose NUL unit straddles the image's end",
     [](Image &i) {
       i = WithVariableNames({'E', 0, 0}, 0, 0);
     },
     VERIFY_VARIABLE_NAME_UNTERMINATED, 0},
    // H8's name (U+4241) ends inside the image; H32's, one byte on, reads
    // U+0042 and then half a unit: a NUL of the other parity ends nothing.
    {"variable name inside another's bytes at the other parity, its NUL straddling the end",
     [](Image &i) {
       i = WithVariableNames({'A', 'B', 0, 0}, 0, 1);
     },
     VERIFY_VARIABLE_NAME_UNTERMINATED, 1},
    // Names are marked as structure once every name is proved, through
    // bitmap words of 32 pool bytes. This name fills pool bytes 76 to 95, its
    // NUL the first of the next 32; token 1 becomes a UINT8 over that NUL.
    {"UINT8 over the NUL of a name that crosses 32-byte words",
     [](Image &i) {
       i = LongName(0, 20, true);
       SetDescriptor(i, 0, 0x01000000 | (kStringPool + 96));
     },
     VERIFY_VALUE_OVERLAPS, 0},
};

class HostileImageTest : public ::testing::TestWithParam<Driver> {};

TEST_P(HostileImageTest, RefusedWithNothingLeft) {
  for (const Case &c : kRefused) {
    SCOPED_TRACE(c.Name);
    Image image = HandLaidImage();
    c.Edit(image);
    Rig rig(GetParam());
    Delivery delivery;
    delivery.DxeSection = image;
    EXPECT_EQ(rig.Start(delivery), EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(rig.HandlesWith(PCD_TOKEN_PROTOCOL_GUID), 0u);
    EXPECT_EQ(rig.HandlesWith(EFI_PCD_PROTOCOL_GUID), 0u);
    EXPECT_EQ(rig.Plat().Boot().OutstandingBlocks(), rig.BlocksBeforeStart());
    EXPECT_TRUE(rig.Plat().Misuse().empty());
  }
}

TEST(HostileImageVerdict, FindingNamesTheFault) {
  for (const Case &c : kRefused) {
    SCOPED_TRACE(c.Name);
    Image image = HandLaidImage();
    c.Edit(image);
    VerifyFinding finding{};
    EXPECT_EQ(DeliveryVerify(nullptr, 0, image.data(), image.size(), &finding),
              EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(finding.Fault, c.Fault) << VerifyFindingText(finding);
    EXPECT_EQ(finding.Where, c.Where) << VerifyFindingText(finding);
    EXPECT_EQ(finding.InDxe, 1);
  }
}

// Consistent images that look odd: each starts, and its tokens read what
// the image holds.
struct Accepted {
  const char *Name;
  std::function<void(Image &)> Edit;
  std::function<void(Rig &)> Check;
};

void SpaceWalkEnds(Rig &rig) {
  const EFI_GUID *space = nullptr;
  ASSERT_EQ(rig.Pcd->GetNextTokenSpace(&space), EFI_SUCCESS);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(rig.Pcd->GetNextTokenSpace(&space), EFI_NOT_FOUND);
  EFI_GUID space_a = kSpaceA;
  EXPECT_EQ(rig.Pcd->Get16(&space_a, 0x40), 0xBEEF);
}

// The renamed variable is not there: H8 reads its default.
void H8ReadsItsDefault(Rig &rig) { EXPECT_EQ(rig.Token->TokenGet8(1), 8); }

// Reads token 4's name (SpaceA 0x40) through the information protocol.
std::function<void(Rig &)> NameOfToken4(std::string expected) {
  return [expected](Rig &rig) {
    ASSERT_NE(rig.PcdInfo, nullptr);
    EFI_GUID space_a = kSpaceA;
    EFI_PCD_INFO info{};
    ASSERT_EQ(rig.PcdInfo->GetInfo(&space_a, 0x40, &info), EFI_SUCCESS);
    ASSERT_NE(info.PcdName, nullptr);
    EXPECT_EQ(std::string(info.PcdName), expected);
  };
}
std::function<void(Rig &)> NameOfToken4(const Image &space, const Image &token) {
  return NameOfToken4(std::string(space.begin(), space.end()) + "." +
                      std::string(token.begin(), token.end()));
}

const Accepted kAccepted[] = {
    // As a vendor GUID listed again would be: lookups take the first.
    {"one GUID in two entries, one of them named by the map", TwoCopiesOfTheSpace, SpaceWalkEnds},
    {"string pool outside the image, used by no token",
     [](Image &i) { formats::StoreLe32(i, HDR_STRING_POOL_OFFSET, 0xFFFFFF00); },
     [](Rig &rig) { EXPECT_EQ(rig.Token->TokenGet32(1), 0x11223344u); }},
    {"size table outside the image, with no pointer token",
     [](Image &i) {
       SetDescriptor(i, 4, 0x04000094);  // token 5 becomes a UINT32
       formats::StoreLe32(i, HDR_SIZE_TABLE_OFFSET, 0xFFFFFFF0);
     },
     [](Rig &rig) { EXPECT_EQ(rig.Token->TokenGet32(5), 0x0201u); }},
    // The reserved fields carry no meaning, so a value may live there.
    {"UINT32 over Reserved16",
     [](Image &i) {
       formats::StoreLe32(i, HDR_RESERVED16, 0x5A5A0016);
       SetDescriptor(i, 0, 0x04000000 | HDR_RESERVED16);
     },
     [](Rig &rig) {
       EXPECT_EQ(rig.Token->TokenGet32(1), 0x5A5A0016u);
       EXPECT_EQ(rig.Token->TokenSet32(1, 7), EFI_SUCCESS);
       EXPECT_EQ(rig.Token->TokenGet32(1), 7u);
     }},
    {"UINT32 over Reserved48",
     [](Image &i) {
       formats::StoreLe32(i, HDR_RESERVED48, 0x5A5A0048);
       SetDescriptor(i, 0, 0x04000000 | HDR_RESERVED48);
     },
     [](Rig &rig) { EXPECT_EQ(rig.Token->TokenGet32(1), 0x5A5A0048u); }},
    {"UINT8 over Reserved63",
     [](Image &i) {
       i[HDR_RESERVED63] = 0x63;
       SetDescriptor(i, 3, 0x01000000 | HDR_RESERVED63);  // token 4, SpaceA 0x40
     },
     [](Rig &rig) {
       EFI_GUID space_a = kSpaceA;
       EXPECT_EQ(rig.Pcd->Get8(&space_a, 0x40), 0x63);
     }},
    // Names: each image's fourth entry (token 4, SpaceA 0x40) names
    // the token whose name the check reads.
    {"token name the tail of its space name",
     [](Image &i) {
       i = WithNameEntries(Text(std::string_view("SpaceName\0", 10)), {{0, 5}});
     },
     NameOfToken4("SpaceName.Name")},
    {"space name the tail of the token name, read first",
     [](Image &i) {
       i = WithNameEntries(Text(std::string_view("SpaceName\0", 10)), {{5, 0}});
     },
     NameOfToken4("Name.SpaceName")},
    {"23 letters and the NUL", [](Image &i) { i = LongName(0, 23, true); },
     NameOfToken4(Repeat('n', 23), Repeat('n', 23))},
    {"24 letters and the NUL", [](Image &i) { i = LongName(0, 24, true); },
     NameOfToken4(Repeat('n', 24), Repeat('n', 24))},
    // The name starts 120 bytes into the pool and its NUL is the 49th byte,
    // across two of the verifier's 32-byte words.
    {"48 letters across 32-byte words and the NUL just past",
     [](Image &i) { i = LongName(44, 48, true); }, NameOfToken4(Repeat('n', 48), Repeat('n', 48))},
    // A long name whose tails are named before it and after it; the empty
    // tail at its NUL too.
    {"long name and its tails in both orders",
     [](Image &i) {
       Image text = Joined(Repeat('-', 44), Joined(Text("0123456789"), Repeat('n', 30)));
       text.push_back(0);
       i = WithNameEntries(
           text,
           {{44 + 30, 44 + 10}, {44 + 30, 44}, {44 + 5, 44 + 39}, {44 + 30, 44 + 40}, {44, 44}});
     },
     NameOfToken4(Repeat('n', 10), Image{})},
    // Entries 0-1 and 3 share one space name, 2 and 4 another.
    {"space names shared by consecutive and by non-consecutive entries",
     [](Image &i) {
       i = WithNameEntries(Text(std::string_view("SpaceA\0SpaceB\0T1\0T2\0T3\0", 23)),
                           {{0, 14}, {0, 17}, {7, 20}, {0, 17}, {7, 14}});
     },
     NameOfToken4("SpaceA.T2")},
    // Token 1 becomes a UINT8 on the byte after the NUL of a name that
    // crosses 32-byte words (pool bytes 76 to 96): it may change.
    {"UINT8 just past a name's NUL",
     [](Image &i) {
       i = WithNameEntries(Joined(Repeat('n', 20), {0, 0x5A}), {{0, 0}});
       SetDescriptor(i, 0, 0x01000000 | (kStringPool + 97));
     },
     [](Rig &rig) {
       NameOfToken4(Repeat('n', 20), Repeat('n', 20))(rig);
       EXPECT_EQ(rig.Token->TokenGet8(1), 0x5A);
       EXPECT_EQ(rig.Token->TokenSet8(1, 7), EFI_SUCCESS);
     }},
    // The zero fill is part of the image: it ends the name.
    {"name whose NUL is the zero fill",
     [](Image &i) {
       i = WithNameEntries(Text("Space"), {{0, 0}}, 1);
     },
     NameOfToken4("Space.Space")},
    // Names may lie at any address; a UCS-2 name too, and its tail.
    {"variable names at an odd pool offset, one the tail of the other",
     [](Image &i) {
       i = WithVariableNames({'S', 0, 'e', 0, 0, 0}, 0, 2);
     },
     H8ReadsItsDefault},
    // H8's name is U+4241, H32's U+0042 one byte on.
    {"variable names at both parities in the same bytes",
     [](Image &i) {
       i = WithVariableNames({'A', 'B', 0, 0, 0}, 0, 1);
     },
     H8ReadsItsDefault},
};

TEST_P(HostileImageTest, ConsistentImagesStart) {
  for (const Accepted &c : kAccepted) {
    SCOPED_TRACE(c.Name);
    Image image = HandLaidImage();
    c.Edit(image);
    VerifyFinding finding{};
    EXPECT_EQ(DeliveryVerify(nullptr, 0, image.data(), image.size(), &finding), EFI_SUCCESS)
        << VerifyFindingText(finding);
    Rig rig(GetParam());
    Delivery delivery;
    delivery.DxeSection = image;
    ASSERT_EQ(rig.Start(delivery), EFI_SUCCESS);
    c.Check(rig);
    EXPECT_TRUE(rig.Plat().Misuse().empty());
  }
}

TEST(HostileImageVerdict, TerminatedNamesPass) {
  Image image = WithNames({'S', 'p', 'a', 'c', 'e', 0});
  VerifyFinding finding{};
  EXPECT_EQ(DeliveryVerify(nullptr, 0, image.data(), image.size(), &finding), EFI_SUCCESS)
      << VerifyFindingText(finding);
}

// A map out of pair order is sorted to look for duplicates; distinct pairs pass.
TEST(HostileImageVerdict, MapOutOfOrderWithDistinctPairsPasses) {
  Image image = HandLaidImage();
  formats::StoreLe32(image, MapEntry(1) + EXTERNAL_ENTRY_EXTERNAL_TOKEN, 0x3F);
  VerifyFinding finding{};
  EXPECT_EQ(DeliveryVerify(nullptr, 0, image.data(), image.size(), &finding), EFI_SUCCESS)
      << VerifyFindingText(finding);
}

// A variable name that runs to the image's end: the variable services would
// read past it.
TEST(HostileImageVerdict, VariableNameWithoutItsNul) {
  pcdimage::ImagePair images = pcdimage::BuildImages(VariableCatalogue());
  Image dxe = images.Dxe;
  formats::StoreLe32(dxe, HDR_ZERO_FILL_LENGTH, 0);
  uint32_t pool = formats::LoadLe32(dxe, HDR_STRING_POOL_OFFSET);
  uint32_t head =
      formats::LoadLe32(dxe, formats::LoadLe32(dxe, HDR_TOKEN_TABLE_OFFSET)) & TOKEN_OFFSET_MASK;
  formats::StoreLe32(dxe, head + VARIABLE_HEAD_NAME_OFFSET, Append(dxe, {'E', 0, 'i', 0}) - pool);
  VerifyFinding finding{};
  EXPECT_EQ(DeliveryVerify(nullptr, 0, dxe.data(), dxe.size(), &finding), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(finding.Fault, VERIFY_VARIABLE_NAME_UNTERMINATED) << VerifyFindingText(finding);
  EXPECT_EQ(finding.Where, 0u);
}

// The verifier must accept every image the builder makes: the test
// databases (PEI image in its HOB, as the rig delivers it) and the sample.
TEST(HostileImageVerdict, BuiltImagesPass) {
  for (const nlohmann::json &desc : {Catalogue(), VariableCatalogue(), VpdCatalogue(0x70000000)}) {
    pcdimage::ImagePair images = pcdimage::BuildImages(desc);
    Image pei = pcdimage::RunTimeImage(images.Pei);
    VerifyFinding finding{};
    EXPECT_EQ(DeliveryVerify(pei.data(), pei.size(), images.Dxe.data(), images.Dxe.size(),
                             &finding),
              EFI_SUCCESS)
        << VerifyFindingText(finding);
  }
  Image hand = HandLaidImage();
  EXPECT_EQ(DeliveryVerify(nullptr, 0, hand.data(), hand.size(), nullptr), EFI_SUCCESS);
}

// A DXE image delivered without the PEI image it was built against: its map
// names token numbers that count PEI tokens which are not there.
TEST_P(HostileImageTest, DxeImageWithoutItsPeiImageNamesNoTokens) {
  pcdimage::ImagePair images = pcdimage::BuildImages(Catalogue());
  Rig rig(GetParam());
  Delivery delivery;
  delivery.DxeSection = images.Dxe;
  ASSERT_EQ(rig.Start(delivery), EFI_SUCCESS);
  ASSERT_NE(rig.PcdInfo, nullptr);
  EFI_GUID space_a = kSpaceA;
  EFI_PCD_INFO info{};
  // DExt16 (SpaceA 0x20) is token 17 of 19, but only 14 tokens are here.
  EXPECT_EQ(rig.PcdInfo->GetInfo(&space_a, 0x20, &info), EFI_NOT_FOUND);
  EXPECT_EQ(rig.Pcd->Get16(&space_a, 0x20), 0);
  EXPECT_EQ(rig.Pcd->Set16(&space_a, 0x20, 1), EFI_NOT_FOUND);
  EXPECT_TRUE(rig.Plat().Misuse().empty());
}

// Delivered together, the two images must be one build's pair: every map
// entry names a token of its own image.
struct PairCase {
  const char *Name;
  Image PeiHobData;
  Image DxeSection;
  uint8_t InDxe;  // the image whose map entry 0 names a foreign token
};

std::vector<PairCase> ForeignPairs() {
  pcdimage::ImagePair images = pcdimage::BuildImages(Catalogue());
  pcdimage::ImagePair other = pcdimage::BuildImages(VariableCatalogue());
  return {
      // The DXE image's map names tokens 17 to 19, past the 14 it holds.
      {"swapped", pcdimage::RunTimeImage(images.Dxe), images.Pei, 0},
      // The DXE image counts on 5 PEI tokens; this PEI image has none.
      {"PEI image of another build", pcdimage::RunTimeImage(other.Pei), images.Dxe, 1},
  };
}

TEST_P(HostileImageTest, PairOfDifferentBuildsIsRefused) {
  for (const PairCase &c : ForeignPairs()) {
    SCOPED_TRACE(c.Name);
    Rig rig(GetParam());
    Delivery delivery;
    delivery.PeiHobData = c.PeiHobData;
    delivery.DxeSection = c.DxeSection;
    EXPECT_EQ(rig.Start(delivery), EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(rig.HandlesWith(PCD_TOKEN_PROTOCOL_GUID), 0u);
    EXPECT_EQ(rig.Plat().Boot().OutstandingBlocks(), rig.BlocksBeforeStart());
  }
}

TEST(HostileImageVerdict, PairOfDifferentBuildsNamesTheEntry) {
  for (const PairCase &c : ForeignPairs()) {
    SCOPED_TRACE(c.Name);
    VerifyFinding finding{};
    EXPECT_EQ(DeliveryVerify(c.PeiHobData.data(), c.PeiHobData.size(), c.DxeSection.data(),
                             c.DxeSection.size(), &finding),
              EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(finding.Fault, VERIFY_FOREIGN_TOKEN) << VerifyFindingText(finding);
    EXPECT_EQ(finding.Where, 0u);
    EXPECT_EQ(finding.InDxe, c.InDxe);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, HostileImageTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

}  // namespace
}  // namespace pcd_test

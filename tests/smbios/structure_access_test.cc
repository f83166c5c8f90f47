// Structure access on tables placed right below an inaccessible page, so a
// walk that reads one byte past the table faults instead of passing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/placed_smbios_table.h"
#include "smbios/structure_access.h"

namespace {

using formats::SmbiosEntryPointOptions;
using formats::SmbiosTableBuilder;
using platform::PlacedSmbiosTable;

const uint8_t *Bytes(const SMBIOS_STRUCTURE *s) { return reinterpret_cast<const uint8_t *>(s); }

UINTN Unbounded() { return ~UINTN(0); }

TEST(SmbiosStructureLength, CountsFormattedAreaAndStringSet) {
  struct Case {
    std::vector<std::string> Strings;
    UINTN Length;
  } cases[] = {{{}, 0x18 + 2}, {{"ab", "c"}, 0x18 + 6}, {{"x"}, 0x18 + 3}};
  for (const Case &c : cases) {
    SmbiosTableBuilder table;
    table.Add(9, 1, std::vector<uint8_t>(0x18 - 4, 0x55), c.Strings).AddEndOfTable(2);
    PlacedSmbiosTable placed(table);
    auto *s = reinterpret_cast<const SMBIOS_STRUCTURE *>(placed.Table());
    EXPECT_EQ(SmbiosStructureLength(s, Unbounded()), c.Length);
  }
}

TEST(SmbiosFindStructure, TypeAndOccurrence) {
  SmbiosTableBuilder table;
  table.Add(4, 0x10, {}).Add(4, 0x11, {}).Add(7, 0x12, {}).Add(4, 0x13, {}).AddEndOfTable(0x14);
  PlacedSmbiosTable placed(table);
  struct Case {
    uint8_t Type;
    UINTN Occurrence;
    int Handle;  // -1: not found
  } cases[] = {{4, 0, 0x10}, {4, 1, 0x11}, {4, 2, 0x13},   {4, 3, -1},  {7, 0, 0x12},
               {7, 1, -1},   {0, 0, -1},   {127, 0, 0x14}, {127, 1, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Type) << "/" << c.Occurrence);
    const SMBIOS_STRUCTURE *s = SmbiosFindStructure(placed.EntryPoint(), c.Type, c.Occurrence);
    if (c.Handle < 0) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(Bytes(s)[2] | Bytes(s)[3] << 8, c.Handle);
    }
  }
}

TEST(SmbiosFindStructure, EndOfTableFirstOrNoAddress) {
  SmbiosTableBuilder only_end;
  only_end.AddEndOfTable(0);
  PlacedSmbiosTable placed(only_end);
  for (uint8_t type : {0, 1, 4, 19, 126})
    EXPECT_EQ(SmbiosFindStructure(placed.EntryPoint(), type, 0), nullptr);
  EXPECT_EQ(SmbiosFindStructure(placed.EntryPoint(), 127, 0), (const void *)placed.Table());

  SmbiosEntryPointOptions no_address;
  no_address.TableAddress = 0;
  PlacedSmbiosTable zero(only_end, no_address);
  EXPECT_EQ(SmbiosFindStructure(zero.EntryPoint(), 127, 0), nullptr);
}

TEST(SmbiosGetString, NumbersZeroToPastTheLast) {
  SmbiosTableBuilder table;
  table.Add(1, 0, std::vector<uint8_t>(0x18 - 4, 0), {"first", "second"})
      .Add(2, 1, std::vector<uint8_t>(0x18 - 4, 0))
      .AddEndOfTable(2);
  PlacedSmbiosTable placed(table);
  const SMBIOS_STRUCTURE *two = SmbiosFindStructure(placed.EntryPoint(), 1, 0);
  const SMBIOS_STRUCTURE *none = SmbiosFindStructure(placed.EntryPoint(), 2, 0);
  ASSERT_NE(two, nullptr);
  ASSERT_NE(none, nullptr);
  UINTN limit = SmbiosTableLimit(placed.EntryPoint());
  EXPECT_STREQ(SmbiosGetString(two, 1, limit), "first");
  EXPECT_STREQ(SmbiosGetString(two, 2, limit), "second");
  for (UINT8 n : {0, 3, 200}) EXPECT_STREQ(SmbiosGetString(two, n, limit), "");
  // The empty strings of a set without strings are its own NULs.
  for (UINT8 n : {0, 1, 2}) {
    const CHAR8 *text = SmbiosGetString(none, n, limit);
    EXPECT_STREQ(text, "");
    EXPECT_GE((const uint8_t *)text, Bytes(none) + 0x18);
    EXPECT_LT((const uint8_t *)text, Bytes(none) + 0x18 + 2);
  }
}

// Broken tables: each walk stops inside the table (a read past it would
// fault on the guard page) and the search reports the structure absent.
struct BrokenCase {
  const char *Name;
  std::vector<uint8_t> Bytes;  // the whole table
  uint8_t FoundType;           // found before the fault (0xFF: none)
  uint8_t LostType;            // at or behind the fault
};

std::vector<uint8_t> Structure(uint8_t type, uint8_t length, std::vector<uint8_t> rest) {
  std::vector<uint8_t> bytes{type, length, 0x01, 0x00};
  bytes.resize(std::max<size_t>(length, 4), 0);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const BrokenCase kBroken[] = {
    {"no End-of-Table", Concat({Structure(4, 8, {0, 0}), Structure(7, 6, {'a', 0, 0})}), 4, 19},
    {"string-set not closed at the end",
     Concat({Structure(4, 8, {0, 0}), Structure(19, 6, {'a', 'b', 0})}), 4, 19},
    {"formatted area past the end", Concat({Structure(4, 8, {0, 0}), {19, 0x40, 0, 0}}), 4, 19},
    {"Length below the header",
     Concat({Structure(4, 8, {0, 0}),
             {7, 2, 0, 0, 0, 0},
             Structure(19, 4, {0, 0}),
             Structure(127, 4, {0, 0})}),
     4, 19},
    {"Length 0 first", Concat({{0, 0, 0, 0, 0, 0}, Structure(4, 8, {0, 0})}), 0xFF, 4},
    {"header cut by the end", Concat({Structure(4, 8, {0, 0}), {19, 4}}), 4, 19},
};

TEST(SmbiosFindStructure, StopsInsideBrokenTables) {
  for (const BrokenCase &c : kBroken) {
    SCOPED_TRACE(c.Name);
    SmbiosTableBuilder table;
    table.AddRaw(c.Bytes);
    PlacedSmbiosTable placed(table);
    const void *ep = placed.EntryPoint();
    if (c.FoundType != 0xFF)
      EXPECT_EQ(SmbiosFindStructure(ep, c.FoundType, 0), (const void *)placed.Table());
    EXPECT_EQ(SmbiosFindStructure(ep, c.LostType, 0), nullptr);
    EXPECT_EQ(SmbiosFindStructure(ep, 127, 0), nullptr);
  }
}

// A string lookup in a structure whose string-set runs to the end of the
// table yields the empty string and stays inside.
TEST(SmbiosGetString, UnclosedStringSetGivesEmptyString) {
  SmbiosTableBuilder table;
  table.AddRaw(Structure(1, 8, {'a', 'b', 0, 'c'}));
  PlacedSmbiosTable placed(table);
  auto *s = reinterpret_cast<const SMBIOS_STRUCTURE *>(placed.Table());
  UINTN limit = SmbiosTableLimit(placed.EntryPoint());
  EXPECT_EQ(SmbiosStructureLength(s, limit), 0u);
  for (UINT8 n : {0, 1, 2, 3}) EXPECT_STREQ(SmbiosGetString(s, n, limit), "");
}

// Structure Table Length shorter than the table: what lies behind it is not
// part of the table.
TEST(SmbiosFindStructure, TableLengthBoundsTheWalk) {
  SmbiosTableBuilder table;
  table.Add(4, 1, {0, 0, 0, 0}).Add(19, 2, {}).AddEndOfTable(3);
  SmbiosEntryPointOptions options;
  options.TableLength = 8 + 2 + 4;  // the first structure and half of the second
  PlacedSmbiosTable placed(table, options);
  EXPECT_NE(SmbiosFindStructure(placed.EntryPoint(), 4, 0), nullptr);
  EXPECT_EQ(SmbiosFindStructure(placed.EntryPoint(), 19, 0), nullptr);
}

// A Structure Table Length of 0 describes an empty table: nothing is found,
// not even the End-of-Table structure, and nothing behind the address is read
// (the second table has no end and would run onto the guard page).
TEST(SmbiosFindStructure, TableLengthZeroIsAnEmptyTable) {
  SmbiosTableBuilder ended, unended;
  ended.AddBiosInformation(0, "V", "1", "d")
      .AddProcessorInformation(1, "S", "M", "P")
      .AddEndOfTable(2);
  unended.AddProcessorInformation(1, "S", "M", "P").AddRaw({19, 0x18, 0, 0});
  SmbiosEntryPointOptions zero;
  zero.TableLength = 0;
  for (const SmbiosTableBuilder *table : {&ended, &unended}) {
    PlacedSmbiosTable placed(*table, zero);
    EXPECT_EQ(SmbiosTableLimit(placed.EntryPoint()), UINTN(placed.Table()));
    for (int type = 0; type < 256; ++type) {
      EXPECT_EQ(SmbiosFindStructure(placed.EntryPoint(), uint8_t(type), 0), nullptr) << type;
    }
  }
}

// String 0 is the closing NUL however many strings the set holds; an 8-bit
// count would wrap at 256 and land on string 256.
TEST(SmbiosGetString, NumberZeroInASetOf256OrMoreStrings) {
  for (size_t count : {255, 256, 257, 300}) {
    SCOPED_TRACE(count);
    std::vector<std::string> strings;
    for (size_t i = 1; i <= count; ++i) strings.push_back("S" + std::to_string(i));
    SmbiosTableBuilder table;
    table.Add(4, 1, std::vector<uint8_t>(0x1A - 4, 0), strings).AddEndOfTable(2);
    PlacedSmbiosTable placed(table);
    auto *s = reinterpret_cast<const SMBIOS_STRUCTURE *>(placed.Table());
    UINTN limit = SmbiosTableLimit(placed.EntryPoint());
    UINTN size = SmbiosStructureLength(s, limit);
    const CHAR8 *text = SmbiosGetString(s, 0, limit);
    EXPECT_STREQ(text, "");
    EXPECT_EQ((const uint8_t *)text, Bytes(s) + size - 1);
    EXPECT_STREQ(SmbiosGetString(s, 1, limit), "S1");
    EXPECT_STREQ(SmbiosGetString(s, 255, limit), "S255");
  }
}

TEST(SmbiosStringField, FieldBeyondTheFormattedAreaNamesNoString) {
  SmbiosTableBuilder table;
  table.Add(4, 1, {0x03}, {"a", "b", "c"}).AddEndOfTable(2);
  PlacedSmbiosTable placed(table);
  auto *s = reinterpret_cast<const SMBIOS_STRUCTURE *>(placed.Table());
  EXPECT_EQ(SmbiosStringField(s, 4), 3);
  EXPECT_EQ(SmbiosStringField(s, 0x10), 0);
}

}  // namespace

// SMBIOS entry points of both forms as the builder writes them, decoded,
// damaged and rebased; and the structure walk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/smbios_entry_point.h"
#include "formats/smbios_structures.h"
#include "formats/smbios_table_builder.h"

namespace {

using formats::DecodeSmbiosEntryPoint;
using formats::SmbiosEntryPoint;
using formats::SmbiosEntryPointForm;
using testing::HasSubstr;
using testing::ThrowsMessage;

// Two structures, handles 0 and 1, the second ending the table. The counts and strings expected
// below depend on exactly this content.
formats::SmbiosTableBuilder Table() {
  formats::SmbiosTableBuilder table;
  table.AddBiosInformation(0, "Vendor", "1.0", "01/01/2026").AddEndOfTable(1);
  return table;
}

SmbiosEntryPoint Decode(const std::vector<uint8_t> &bytes) {
  return DecodeSmbiosEntryPoint(bytes.data(), bytes.size());
}

TEST(SmbiosEntryPoint, BothFormsDecodeToWhatWasBuilt) {
  const formats::SmbiosTableBuilder table = Table();
  const SmbiosEntryPoint two = Decode(table.EntryPoint(0x12345678));
  EXPECT_EQ(two.Form, SmbiosEntryPointForm::Smbios2);
  EXPECT_EQ(two.Length, 0x1F);
  EXPECT_EQ(two.MajorVersion, 2);
  EXPECT_EQ(two.MinorVersion, 8);
  EXPECT_EQ(two.TableAddress, 0x12345678u);
  EXPECT_EQ(two.TableLength, table.Table().size());
  EXPECT_EQ(two.StructureCount, 2);
  EXPECT_EQ(two.MaxStructureSize, table.MaxStructureSize());
  // The revision packs major and minor into one nibble each, so 2.8 gives 0x28.
  EXPECT_EQ(two.BcdRevision, 0x28);

  // The address needs more than 32 bits, which only the 3.x form can hold, so a decoder that cut
  // it to 32 bits would fail here.
  const SmbiosEntryPoint three = Decode(table.EntryPoint3(0x123456789ABCull));
  EXPECT_EQ(three.Form, SmbiosEntryPointForm::Smbios3);
  EXPECT_EQ(three.Length, 0x18);
  EXPECT_EQ(three.MajorVersion, 3);
  EXPECT_EQ(three.TableAddress, 0x123456789ABCull);
  EXPECT_EQ(three.TableLength, table.Table().size());
}

TEST(SmbiosEntryPoint, DamagedEntryPointsAreRefusedWithAReason) {
  const formats::SmbiosTableBuilder table = Table();
  // Each case changes the one byte at At by XOR. Giving Xor as old ^ new sets a chosen value: 0x1F
  // ^ (0x1F ^ 0x10) leaves 0x10. A changed anchor or length byte also upsets the checksum, so
  // these cases hold only if the decoder reports anchor and length before the checksum.
  struct Case {
    const char *What;
    std::vector<uint8_t> Bytes;
    size_t At;
    uint8_t Xor;
    const char *Reason;
  };
  const std::vector<uint8_t> two = table.EntryPoint(0x1000);
  const std::vector<uint8_t> three = table.EntryPoint3(0x1000);
  const Case cases[] = {
      {"no anchor", two, 0, 0xFF, "no SMBIOS entry point"},
      {"2.x checksum", two, 0x08, 1, "entry point checksum is wrong"},
      {"2.x length", two, 0x05, 0x1F ^ 0x10, "entry point length 0x10 is invalid"},
      {"3.x checksum", three, 0x10, 1, "entry point checksum is wrong"},
      {"3.x length", three, 0x06, 0x18 ^ 0x40, "entry point length 0x40 is invalid"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> bytes = c.Bytes;
    bytes[c.At] ^= c.Xor;
    EXPECT_THAT([&] { Decode(bytes); }, ThrowsMessage<formats::Error>(HasSubstr(c.Reason)));
  }
  // A wrong intermediate anchor under a right outer checksum.
  std::vector<uint8_t> dmi = two;
  dmi[0x11] = 'X';
  // The checksum byte lies inside the summed range, so it has to be zero while the new sum is
  // taken; the outer checksum is then right again for the altered anchor.
  dmi[0x04] = 0;
  dmi[0x04] = formats::Checksum8(dmi.data(), dmi.size());
  EXPECT_THAT([&] { Decode(dmi); }, ThrowsMessage<formats::Error>(HasSubstr("no _DMI_ anchor")));
  std::vector<uint8_t> cut = two;
  // One byte less than the 0x1F the entry point states as its length.
  cut.resize(0x1E);
  EXPECT_THAT([&] { Decode(cut); }, ThrowsMessage<formats::Error>(HasSubstr("cut short")));
}

TEST(SmbiosEntryPoint, RebasingKeepsBothFormsIntact) {
  const formats::SmbiosTableBuilder table = Table();
  // The new address fits in 32 bits, so it suits both forms. Decode refuses a wrong checksum, so
  // reading the address back also shows that rebasing brought the checksum up to date.
  for (std::vector<uint8_t> bytes : {table.EntryPoint(0x20), table.EntryPoint3(0x20)}) {
    formats::RebaseSmbiosEntryPoint(bytes.data(), 0x7654321);
    EXPECT_EQ(Decode(bytes).TableAddress, 0x7654321u);
  }
}

TEST(SmbiosStructures, TheBuiltTableWalksToItsEnd) {
  const formats::SmbiosTableBuilder table = Table();
  const auto structures =
      formats::DecodeSmbiosStructures(table.Table().data(), table.Table().size());
  ASSERT_EQ(structures.size(), 2u);
  EXPECT_EQ(structures[0].Strings, (std::vector<std::string>{"Vendor", "1.0", "01/01/2026"}));
  EXPECT_EQ(structures[1].Type, SMBIOS_TYPE_END_OF_TABLE);
  // The three strings with their NULs and the closing NUL take 7 + 4 + 11 + 1 = 23 bytes after the
  // formatted area, so 30 bytes end inside the first structure and the error names offset 0.
  EXPECT_THAT([&] { formats::DecodeSmbiosStructures(table.Table().data(), 30); },
              ThrowsMessage<formats::Error>(HasSubstr("at table offset 0x0")));
}

TEST(SmbiosStructures, BrokenStructuresAreRefused) {
  struct Case {
    const char *Label;
    std::vector<uint8_t> Table;
    const char *Message;
  };
  // The header alone is 4 bytes, so Length 3 cannot be valid, and Length 0x20 exceeds the 6 bytes
  // given. The last case is a whole structure, refused only because the table stops without a type
  // 127.
  const Case cases[] = {
      {"Length below the header", {1, 3, 0, 0, 0, 0}, "has Length 3"},
      {"formatted area past the end", {1, 0x20, 0, 0, 0, 0}, "runs past the end"},
      {"strings without the double NUL", {1, 4, 0, 0, 'a', 0, 'b'}, "no closing double NUL"},
      {"no End-of-Table", {1, 4, 0, 0, 'a', 0, 0}, "no End-of-Table"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_THAT([&] { formats::DecodeSmbiosStructures(c.Table.data(), c.Table.size()); },
                ThrowsMessage<formats::Error>(HasSubstr(c.Message)));
  }
  // Strings, an empty set and the End-of-Table structure.
  std::vector<uint8_t> good = {1, 4, 0, 0, 'a', 'b', 0, 'c', 0, 0, 2,
                               4, 1, 0, 0, 0,   127, 4, 2,   0, 0, 0};
  // The structures take 10, 6 and 6 bytes. One without strings still ends in two NULs, so the walk
  // must skip both to find the next header.
  std::vector<formats::SmbiosStructureView> out;
  ASSERT_NO_THROW(out = formats::DecodeSmbiosStructures(good.data(), good.size()));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Strings, (std::vector<std::string>{"ab", "c"}));
  EXPECT_TRUE(out[1].Strings.empty());
  // The handle is stored low byte first, as 1, 0. Reading it correctly shows that the walk resumed
  // at offset 10, just past the first double NUL.
  EXPECT_EQ(out[1].Handle, 1);
}

}  // namespace

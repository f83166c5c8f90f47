// Gazetteer end to end, from its host build and from its image: what reaches
// the SMBIOS database and the HII string service, for the normal table, every
// failure of the flow and the string edge cases; and that every buffer the
// driver allocates is freed.
#include <cstring>
#include <functional>

#include "smbios/hii_strings.h"
#include "tests/smbios/gazetteer_fixture.h"

namespace gazetteer_test {
namespace {

using formats::SmbiosTableBuilder;
using platform::FaultPlan;
using platform::HiiDatabaseModel;

// The parameter says how the driver is run; each test passes it to Run, so the same expectations
// hold for every runner.
class RepublishTest : public testing::TestWithParam<Runner> {};

// The registered-string buffer: the texts, a NUL, and the zero tail.
std::vector<uint8_t> Ucs2Bytes(const std::u16string &text, size_t size) {
  // The size must be at least twice the text length. Starting from zeros supplies the NUL and the
  // tail: "TROX: P" in 18 bytes is 14 bytes of text and 4 zeros.
  std::vector<uint8_t> bytes(size, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    // UCS-2 is stored low byte first, whatever the host's own order.
    bytes[2 * i] = uint8_t(text[i]);
    bytes[2 * i + 1] = uint8_t(text[i] >> 8);
  }
  return bytes;
}

TEST_P(RepublishTest, AddsTypes4_19_0_1AndRecordsThreeStringsInEnUs) {
  GazetteerPlatform g;
  g.Install();
  SmbiosTableBuilder table = StandardTable();
  g.PlaceTable(table);

  ASSERT_EQ(g.Run(GetParam()), EFI_SUCCESS);

  // The order matters: it is the order in which the driver adds the records.
  EXPECT_EQ(g.Smbios.Types(), (std::vector<uint8_t>{4, 19, 0, 1}));
  // Each record is the legacy structure itself, passed in place.
  for (const auto &record : g.Smbios.Records()) {
    const uint8_t *source = static_cast<const uint8_t *>(record.Source);
    EXPECT_GE(source, g.Table->Table());
    EXPECT_LT(source, g.Table->Table() + g.Table->TableSize());
    EXPECT_EQ(source[0], record.Type());
    // The comparison starts after the four-byte header, because the database writes its own handle
    // into the kept copy.
    EXPECT_EQ(0, std::memcmp(source + 4, record.Bytes.data() + 4, record.Bytes.size() - 4));
    EXPECT_EQ(record.Producer, nullptr);
  }

  ASSERT_EQ(g.Hii.Lists().size(), 1u);
  const HiiDatabaseModel::PackageList &list = g.Hii.Lists()[0];
  EXPECT_EQ(0, std::memcmp(&list.Guid, &STRING_PACKAGE_LIST_GUID, 16));
  // 20 bytes of list header, 70 of string package and 4 of end package.
  ASSERT_EQ(list.Bytes.size(), 94u);
  // The first four bytes of DriverStrings are not part of the package, so the comparison skips
  // them.
  EXPECT_EQ(0, std::memcmp(list.Bytes.data() + 20, DriverStrings + 4, 70));
  EXPECT_EQ(std::vector<uint8_t>(list.Bytes.end() - 4, list.Bytes.end()),
            (std::vector<uint8_t>{0x04, 0x00, 0x00, 0xDF}));
  EXPECT_EQ(list.Driver, nullptr);

  const std::u16string bios = ExpectedBiosPrefix() + u"2.17.1";
  const std::u16string product = u"TROX: Workstation";
  const std::u16string processor = u"Fast Core 3000";
  // The first term is the whole buffer for an empty version, which depends on the pointer width.
  // The 6 characters of "2.17.1" add two bytes each.
  const size_t bios_size = (sizeof(void *) == 8 ? 44 : 46) + 2 * 6;
  const std::vector<HiiDatabaseModel::StringCall> &calls = g.Hii.StringCalls();
  ASSERT_EQ(calls.size(), 3u);
  struct Expected {
    std::u16string Text;
    // The processor text has 14 characters and a NUL, 30 bytes with no tail. The product has 11
    // characters, and the 16 extra bytes are the 12 of "TROX: ", the NUL and two zero bytes, 38 in
    // all.
    size_t BufferSize;
  } expected[] = {{processor, 2 * 14 + 2}, {bios, bios_size}, {product, 2 * 11 + 16}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].Member, "NewString");
    EXPECT_EQ(calls[i].Language, "en-US");
    EXPECT_EQ(calls[i].List, list.Handle);
    EXPECT_EQ(calls[i].Status, EFI_SUCCESS);
    EXPECT_EQ(calls[i].Text, expected[i].Text);
    // Comparing the whole buffer also checks the zero tail, which comparing the text alone would
    // miss.
    EXPECT_EQ(calls[i].Buffer, Ucs2Bytes(expected[i].Text, expected[i].BufferSize));
  }
  // DriverStrings holds id 1, so the created strings take the next ids.
  EXPECT_EQ(calls[0].Id, 2);
  EXPECT_EQ(calls[2].Id, 4);

  EXPECT_EQ(g.Plat.Boot().OutstandingBlocks(), g.BlocksBefore);
  // Without this, equal block counts would also hold for a driver that had allocated nothing.
  EXPECT_GT(g.CallsOf("FreePool"), 0u);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(g.Plat.Misuse().empty()) << g.Plat.Misuse().front();
}

// One row of the failure table. Setup shapes the platform before Run is called, while Arm is
// handed to Run as a callback, so that the nth call or allocation is counted for the driver's own
// flow. The remaining fields are the expected outcome.
struct FlowCase {
  const char *Name;
  std::function<void(GazetteerPlatform &)> Setup;  // before the load
  std::function<void(GazetteerPlatform &)> Arm;    // right before the entry
  EFI_STATUS Status;
  std::vector<uint8_t> Types;
  size_t Strings;    // created with NewString
  int Locates = -1;  // LocateProtocol calls, the constructor's five included; -1: not checked
};

// Leaves out one of types 0, 1, 4 and 19 and always closes the table. The table order is 0, 1, 4,
// 19, but the expected results start with 4 and 19, so the order of addition cannot come from the
// table.
SmbiosTableBuilder TableWithout(uint8_t missing) {
  SmbiosTableBuilder table;
  if (missing != 0) table.AddBiosInformation(0, "V", "1.0", "");
  if (missing != 1) table.AddSystemInformation(1, "M", "P", "");
  if (missing != 4) table.AddProcessorInformation(4, "S", "M", "CPU");
  if (missing != 19) table.AddMemoryArrayMappedAddress(19, 0, 0xFFF, 16);
  table.AddEndOfTable(127);
  return table;
}

void Standard(GazetteerPlatform &g) {
  g.Install();
  g.PlaceTable(StandardTable());
}

// Returns the arming step instead of doing it, since the table is built long before a platform
// exists. Capturing by value keeps the arguments valid until then; the service name is a pointer,
// so it must be a string literal or live as long. A persistent fault goes on failing after the nth
// call.
std::function<void(GazetteerPlatform &)> Fail(const char *service, uint64_t nth,
                                              EFI_STATUS status = EFI_DEVICE_ERROR,
                                              bool persistent = false) {
  return [=](GazetteerPlatform &g) {
    FaultPlan plan;
    plan.Service = service;
    plan.Nth = nth;
    plan.Status = status;
    plan.Persistent = persistent;
    g.Plat.Boot().AddFault(plan);
  };
}

// Counts from 1, in the allocation order listed above the table.
std::function<void(GazetteerPlatform &)> FailAllocation(uint64_t nth) {
  return [=](GazetteerPlatform &g) { g.Plat.Boot().FailAllocation(nth); };
}

// Used where Setup alone creates the condition. An empty std::function would throw when called.
void Nothing(GazetteerPlatform &) {}

// Allocations in the flow: 1 the package list; then per string its buffer and
// its language list (2, 3 processor; 4, 5 BIOS; 6, 7 product).
// LocateProtocol calls: 1-5 by the constructor, 6 SMBIOS, 7 HII database.
const FlowCase kFlowCases[] = {
    {"no SMBIOS GUID HOB",
     [](GazetteerPlatform &g) {
       g.Install();
       g.PublishHob({});
       g.Plat.RemoveConfigurationTable(EFI_HOB_LIST_GUID);
       formats::HobListBuilder other;
       // The data is as long as an address, so only the GUID tells this HOB from the wanted one.
       other.AddGuidHob(EFI_HII_DATABASE_PROTOCOL_GUID, {1, 2, 3, 4, 5, 6, 7, 8});
       g.Plat.PublishHobList(other);
     },
     Nothing,
     EFI_NOT_FOUND,
     {},
     0,
     5},
    {"SMBIOS GUID HOB too short for an address",
     [](GazetteerPlatform &g) {
       g.Install();
       g.PlaceTable(StandardTable());
       // PlaceTable has already published a list with a good address. It has to go first, or the
       // driver could still find the table through it.
       g.Plat.RemoveConfigurationTable(EFI_HOB_LIST_GUID);
       g.PublishHob({});
     },
     Nothing,
     EFI_NOT_FOUND,
     {},
     0,
     5},
    {"no HOB list at all",
     [](GazetteerPlatform &g) { g.Install(); },
     Nothing,
     EFI_NOT_FOUND,
     {},
     0,
     5},
    {"SMBIOS protocol absent",
     [](GazetteerPlatform &g) {
       // Without the SMBIOS protocol the flow ends at its sixth lookup, so the HII database is
       // never asked for.
       g.Install(false);
       g.PlaceTable(StandardTable());
     },
     Nothing,
     EFI_NOT_FOUND,
     {},
     0,
     6},
    {"SMBIOS protocol lookup fails",
     Standard,
     Fail("LocateProtocol", 6, EFI_DEVICE_ERROR),
     EFI_DEVICE_ERROR,
     {},
     0},
    // A firmware that answers without an interface has not found the protocol.
    {"SMBIOS lookup warns without an interface",
     Standard,
     Fail("LocateProtocol", 6, EFI_WARN_BUFFER_TOO_SMALL),
     EFI_NOT_FOUND,
     {},
     0},
    {"SMBIOS lookup succeeds without an interface",
     Standard,
     Fail("LocateProtocol", 6, EFI_SUCCESS),
     EFI_NOT_FOUND,
     {},
     0},
    {"HII database absent",
     [](GazetteerPlatform &g) {
       platform::HiiProtocolSelection hii;
       // Only the database is withheld. SMBIOS is installed, so the flow gets one lookup further,
       // to the seventh.
       hii.Database = false;
       g.Install(true, hii);
       g.PlaceTable(StandardTable());
     },
     Nothing,
     EFI_NOT_FOUND,
     {},
     0,
     7},
    {"HII database lookup fails",
     Standard,
     Fail("LocateProtocol", 7, EFI_ACCESS_DENIED),
     EFI_ACCESS_DENIED,
     {},
     0},
    {"HII database lookup warns without an interface",
     Standard,
     Fail("LocateProtocol", 7, EFI_WARN_BUFFER_TOO_SMALL),
     EFI_NOT_FOUND,
     {},
     0},
    {"HII database lookup succeeds without an interface",
     Standard,
     Fail("LocateProtocol", 7, EFI_SUCCESS),
     EFI_NOT_FOUND,
     {},
     0},
    {"package list refused", Standard, Fail("HiiNewPackageList", 1), EFI_SUCCESS, {4, 19}, 0, 7},
    {"package list buffer not allocated", Standard, FailAllocation(1), EFI_SUCCESS, {4, 19}, 0},
    {"Structure Table Address 0",
     [](GazetteerPlatform &g) {
       g.Install();
       formats::SmbiosEntryPointOptions options;
       options.TableAddress = 0;
       g.PlaceTable(StandardTable(), options);
     },
     Nothing,
     EFI_SUCCESS,
     {},
     0},
    // Length 0 is an empty table, even over structures without an end.
    {"Structure Table Length 0",
     [](GazetteerPlatform &g) {
       g.Install();
       SmbiosTableBuilder unended;
       // The processor structure is there to be found: a driver that ignored the zero length would
       // add it and break the empty expectation.
       unended.AddProcessorInformation(4, "S", "M", "CPU").AddRaw({0, 0x18, 0, 0});
       formats::SmbiosEntryPointOptions options;
       options.TableLength = 0;
       g.PlaceTable(unended, options);
     },
     Nothing,
     EFI_SUCCESS,
     {},
     0},
    {"no type 0 (type 1 present)",
     [](GazetteerPlatform &g) {
       g.Install();
       // Type 1 is in the table but is not added either, because the flow stops when type 0 is
       // missing. The one string is the processor's.
       g.PlaceTable(TableWithout(0));
     },
     Nothing,
     EFI_SUCCESS,
     {4, 19},
     1},
    {"no type 1",
     [](GazetteerPlatform &g) {
       g.Install();
       g.PlaceTable(TableWithout(1));
     },
     Nothing,
     EFI_SUCCESS,
     {4, 19, 0},
     2},
    {"no type 4",
     [](GazetteerPlatform &g) {
       g.Install();
       // A missing processor costs only its own record and string; types 19, 0 and 1 still follow.
       g.PlaceTable(TableWithout(4));
     },
     Nothing,
     EFI_SUCCESS,
     {19, 0, 1},
     2},
    {"no type 19",
     [](GazetteerPlatform &g) {
       g.Install();
       g.PlaceTable(TableWithout(19));
     },
     Nothing,
     EFI_SUCCESS,
     {4, 0, 1},
     3},
    {"processor string not set", Standard, Fail("HiiNewString", 1), EFI_SUCCESS, {4, 19, 0, 1}, 2},
    {"BIOS string not set", Standard, Fail("HiiNewString", 2), EFI_SUCCESS, {4, 19}, 1},
    {"product string not set", Standard, Fail("HiiNewString", 3), EFI_SUCCESS, {4, 19, 0}, 2},
    {"BIOS languages not obtained", Standard, Fail("HiiGetLanguages", 3), EFI_SUCCESS, {4, 19}, 1},
    {"processor buffer not allocated", Standard, FailAllocation(2), EFI_SUCCESS, {4, 19, 0, 1}, 2},
    {"BIOS buffer not allocated", Standard, FailAllocation(4), EFI_SUCCESS, {4, 19}, 1},
    {"product buffer not allocated", Standard, FailAllocation(6), EFI_SUCCESS, {4, 19, 0}, 2},
    {"product language list not allocated",
     Standard,
     FailAllocation(7),
     EFI_SUCCESS,
     {4, 19, 0},
     2},
    {"Add fails for the processor", Standard, Fail("SmbiosAdd", 1), EFI_SUCCESS, {19, 0, 1}, 3},
    {"Add fails for everything",
     Standard,
     Fail("SmbiosAdd", 1, EFI_OUT_OF_RESOURCES, true),
     EFI_SUCCESS,
     {},
     3},
};

TEST_P(RepublishTest, FailuresOfTheFlow) {
  for (const FlowCase &c : kFlowCases) {
    SCOPED_TRACE(c.Name);
    // A new platform for each case keeps armed faults, records and call counts from leaking into
    // the next.
    GazetteerPlatform g;
    c.Setup(g);
    EXPECT_EQ(g.Run(GetParam(), [&] { c.Arm(g); }), c.Status);
    // The list shows where the flow stopped. A failed processor string still gives 4, 19, 0, 1, a
    // failed BIOS string ends at 4, 19 and a failed product string at 4, 19, 0.
    EXPECT_EQ(g.Smbios.Types(), c.Types);
    // Strings and records fail separately: when every Add is refused, all three strings are still
    // created.
    EXPECT_EQ(g.NewStrings().size(), c.Strings);
    if (c.Locates >= 0) EXPECT_EQ(g.CallsOf("LocateProtocol"), size_t(c.Locates));
    // An error status must mean that nothing was registered, so both protocol lookups have to come
    // before the package list is handed over.
    if (EFI_ERROR(c.Status)) {
      EXPECT_TRUE(g.Hii.Lists().empty());
      EXPECT_EQ(g.CallsOf("HiiNewPackageList"), 0u);
    }
    // This holds for the failing paths too, where a buffer may be allocated before the step that
    // fails.
    EXPECT_EQ(g.Plat.Boot().OutstandingBlocks(), g.BlocksBefore);
    for (const std::string &m : g.Plat.Misuse()) ADD_FAILURE() << m;
  }
}

struct StringCase {
  const char *BiosVersion;
  const char *ProductName;
  // The BIOS buffer depends on the pointer width, the product buffer does not. Ten version
  // characters give 44 + 20 = 64 or 46 + 20 = 66, and nine product characters give 16 + 18 = 34.
  size_t BiosBuffer64, BiosBuffer32, ProductBuffer;
};

// Buffers hold the prefix, the text and a NUL, then two zero bytes.
const StringCase kStringCases[] = {
    {"", "P", 44, 46, 18},  // BIOS Version string number 0: the prefix alone
    {"0123456789", "ABCDEFGHI", 64, 66, 34},
};

TEST_P(RepublishTest, PrefixedStringBuffers) {
  for (const StringCase &c : kStringCases) {
    SCOPED_TRACE(c.BiosVersion);
    GazetteerPlatform g;
    g.Install();
    // With only types 0 and 1 in the table, no processor string is created, so call 0 is the BIOS
    // string and call 1 the product.
    SmbiosTableBuilder table;
    table.AddBiosInformation(0, "V", c.BiosVersion, "")
        .AddSystemInformation(1, "M", c.ProductName, "")
        .AddEndOfTable(2);
    g.PlaceTable(table);
    ASSERT_EQ(g.Run(GetParam()), EFI_SUCCESS);
    EXPECT_EQ(g.Smbios.Types(), (std::vector<uint8_t>{0, 1}));
    const auto &calls = g.Hii.StringCalls();
    // Must stop the test on failure, since the calls are indexed below.
    ASSERT_EQ(calls.size(), 2u);
    std::u16string bios = ExpectedBiosPrefix() + Widen(c.BiosVersion);
    std::u16string product = u"TROX: " + Widen(c.ProductName);
    EXPECT_EQ(calls[0].Buffer,
              Ucs2Bytes(bios, sizeof(void *) == 8 ? c.BiosBuffer64 : c.BiosBuffer32));
    EXPECT_EQ(calls[1].Buffer, Ucs2Bytes(product, c.ProductBuffer));
    EXPECT_EQ(g.Plat.Boot().OutstandingBlocks(), g.BlocksBefore);
  }
}

// String number 0 in structures with 256 strings or more: the processor
// version is empty and the BIOS string is the prefix alone.
TEST_P(RepublishTest, StringNumberZeroAmongManyStrings) {
  std::vector<std::string> many;
  // 300 strings exceed what a byte can count: an 8-bit counter would wrap to 44.
  for (int i = 1; i <= 300; ++i) many.push_back("S" + std::to_string(i));
  GazetteerPlatform g;
  g.Install();
  SmbiosTableBuilder table;
  // The bodies exclude the four-byte header, so the structure lengths are 0x18 and 0x1A. Filled
  // with zeros, every string field in them means "no string".
  std::vector<uint8_t> bios(0x18 - 4, 0), processor(0x1A - 4, 0);
  bios[0] = 1;  // vendor: string 1; version (offset 5): 0
  table.Add(0, 0, bios, many).Add(4, 1, processor, many).AddEndOfTable(2);
  g.PlaceTable(table);
  ASSERT_EQ(g.Run(GetParam()), EFI_SUCCESS);
  EXPECT_EQ(g.Smbios.Types(), (std::vector<uint8_t>{4, 0}));
  // The processor comes first although the BIOS structure precedes it in the table. Its empty text
  // is still registered as a string.
  EXPECT_EQ(g.NewStrings(), (std::vector<std::u16string>{u"", ExpectedBiosPrefix()}));
}

TEST_P(RepublishTest, OnlyTheFirstProcessorIsAdded) {
  GazetteerPlatform g;
  g.Install();
  SmbiosTableBuilder table;
  table.AddProcessorInformation(0x40, "S0", "M", "First")
      .AddProcessorInformation(0x41, "S1", "M", "Second")
      .AddEndOfTable(0x42);
  g.PlaceTable(table);
  ASSERT_EQ(g.Run(GetParam()), EFI_SUCCESS);
  ASSERT_EQ(g.Smbios.Types(), (std::vector<uint8_t>{4}));
  // Both processors have type 4, so the type list cannot tell them apart. The source address can:
  // "First" is at the very start of the table.
  EXPECT_EQ(g.Smbios.Records()[0].Source, g.Table->Table());
  EXPECT_EQ(g.NewStrings(), (std::vector<std::u16string>{u"First"}));
}

// The IA-32 build reads the low four bytes of the HOB's 8-byte address.
TEST_P(RepublishTest, EntryPointAddressHasThePointerWidth) {
  if (sizeof(void *) == 8) GTEST_SKIP() << "only the IA-32 build drops the high half";
  GazetteerPlatform g;
  g.Install();
  // Placed by hand instead of through PlaceTable, because the HOB data must be changed before it
  // is published.
  g.Table = std::make_unique<platform::PlacedSmbiosTable>(StandardTable());
  std::vector<uint8_t> data = g.Table->HobData();
  // Bytes 4 to 7 are the high half of the little-endian address. Making them nonzero leaves the
  // low half, and so the real 32-bit address, as it was.
  data[4] = 0xEF;
  data[7] = 0xDE;
  g.PublishHob(data);
  ASSERT_EQ(g.Run(GetParam()), EFI_SUCCESS);
  // The full set of records shows that the table was still reached.
  EXPECT_EQ(g.Smbios.Types(), (std::vector<uint8_t>{4, 19, 0, 1}));
}

// Runs each test of the suite twice, once per runner, with RunnerName supplying the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Gazetteer, RepublishTest, testing::Values(Runner::Host, Runner::Image),
                         RunnerName);

}  // namespace
}  // namespace gazetteer_test

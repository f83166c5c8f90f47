// The variable store through the runtime-services table.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/bytes.h"
#include "platform/platform.h"
#include "tests/platform/test_guids.h"

namespace {

using platform::Platform;
using platform_test::kGuidA;
using platform_test::kGuidB;

// Reads, writes, lists and deletes variables through the runtime-services table and compares the
// outcome with what the store holds. The fixture puts one variable of four bytes straight into the
// store, so a test body starts with an empty call log. Reads and writes are checked by tables of
// cases; the write table builds a platform for each row because its rows change the store. Later
// tests walk the names, feeding each answer back as the next question, and make calls that succeed
// but leave a misuse report.
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Only the pointer type changes, with no conversion or copy, so this relies on CHAR16 being a
// 16-bit unit like char16_t.
const CHAR16 *Name(const char16_t *text) { return reinterpret_cast<const CHAR16 *>(text); }

class VariableStoreTest : public ::testing::Test {
 protected:
  Platform p;
  EFI_RUNTIME_SERVICES *rt = p.SystemTable()->RuntimeServices;
  void SetUp() override {
    p.Variables().Put(u"Setting", kGuidA, kNvBsRt, {0x10, 0x20, 0x30, 0x40});
  }
};

TEST_F(VariableStoreTest, GetVariableCases) {
  struct Case {
    const char *What;
    const char16_t *VarName;
    const EFI_GUID *Vendor;
    // False passes a null pointer for the size. The local variable then keeps SizeIn, which is why
    // that row expects 0 back.
    bool WithSize;
    UINTN SizeIn;
    bool WithData;
    bool WithAttributes;
    EFI_STATUS Expected;
    // The size after the call: the stored length, 4, on success or when the buffer is too small,
    // and the caller's own value when nothing was found or the arguments were refused.
    UINTN SizeOut;
  };
  const Case cases[] = {
      {"null name", nullptr, &kGuidA, true, 8, true, true, EFI_INVALID_PARAMETER, 8},
      {"null vendor", u"Setting", nullptr, true, 8, true, true, EFI_INVALID_PARAMETER, 8},
      {"null size", u"Setting", &kGuidA, false, 0, true, true, EFI_INVALID_PARAMETER, 0},
      {"absent name", u"Other", &kGuidA, true, 8, true, true, EFI_NOT_FOUND, 8},
      {"other vendor", u"Setting", &kGuidB, true, 8, true, true, EFI_NOT_FOUND, 8},
      {"size probe", u"Setting", &kGuidA, true, 0, false, true, EFI_BUFFER_TOO_SMALL, 4},
      {"short buffer", u"Setting", &kGuidA, true, 3, true, true, EFI_BUFFER_TOO_SMALL, 4},
      {"null data, room claimed", u"Setting", &kGuidA, true, 4, false, true, EFI_INVALID_PARAMETER,
       4},
      {"exact buffer", u"Setting", &kGuidA, true, 4, true, true, EFI_SUCCESS, 4},
      {"large buffer", u"Setting", &kGuidA, true, 8, true, true, EFI_SUCCESS, 4},
      {"no attributes wanted", u"Setting", &kGuidA, true, 8, true, false, EFI_SUCCESS, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // Filler that differs from the stored bytes, so that a write past the value or on a failing
    // call shows up.
    uint8_t data[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    UINTN size = c.SizeIn;
    UINT32 attributes = 0xDEAD;
    EFI_STATUS status = rt->GetVariable(c.VarName ? Name(c.VarName) : nullptr, c.Vendor,
                                        c.WithAttributes ? &attributes : nullptr,
                                        c.WithSize ? &size : nullptr, c.WithData ? data : nullptr);
    EXPECT_EQ(status, c.Expected);
    EXPECT_EQ(size, c.SizeOut);
    // Attributes are filled in for a buffer that is too small as well as on success; any other
    // status must leave the 0xDEAD marker alone.
    const bool found = status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL;
    if (c.WithAttributes) EXPECT_EQ(attributes, found ? kNvBsRt : 0xDEADu);
    if (status == EFI_SUCCESS) {
      // One byte more than the value holds: the fifth must still be filler, even when the caller
      // claimed room for 8.
      EXPECT_EQ(std::vector<uint8_t>(data, data + 5),
                (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0xEE}));
    } else {
      // The short buffer has room for 3 of the 4 bytes, but no partial copy is made.
      EXPECT_EQ(data[0], 0xEE);
    }
  }
}

TEST_F(VariableStoreTest, SetVariableCases) {
  const uint8_t bytes[] = {7, 8, 9};
  struct Case {
    const char *What;
    const char16_t *VarName;
    UINT32 Attributes;
    UINTN Size;
    bool WithData;
    EFI_STATUS Expected;
    // What "Setting" holds afterwards (absent when empty), and whether "New" exists.
    std::vector<uint8_t> Setting;
    bool NewExists;
  };
  const std::vector<uint8_t> original = {0x10, 0x20, 0x30, 0x40};
  // Two ways to delete are covered. Attributes of 0 delete even with 3 bytes of data passed, while
  // size 0 deletes only if the attributes match the stored ones. Deleting a variable that does not
  // exist gives EFI_NOT_FOUND either way.
  const Case cases[] = {
      {"create", u"New", kNvBsRt, 3, true, EFI_SUCCESS, original, true},
      {"create boot-service only", u"New", kBs, 3, true, EFI_SUCCESS, original, true},
      {"rewrite with the same attributes",
       u"Setting",
       kNvBsRt,
       3,
       true,
       EFI_SUCCESS,
       {7, 8, 9},
       false},
      {"rewrite with other attributes", u"Setting", kBs, 3, true, EFI_INVALID_PARAMETER, original,
       false},
      {"delete by size 0", u"Setting", kNvBsRt, 0, false, EFI_SUCCESS, {}, false},
      {"delete by attributes 0", u"Setting", 0, 3, true, EFI_SUCCESS, {}, false},
      {"delete by size 0, other attributes", u"Setting", kBs, 0, false, EFI_INVALID_PARAMETER,
       original, false},
      {"delete an absent variable", u"New", kNvBsRt, 0, false, EFI_NOT_FOUND, original, false},
      {"delete an absent variable, attributes 0", u"New", 0, 3, true, EFI_NOT_FOUND, original,
       false},
      {"runtime without boot-service access", u"New", EFI_VARIABLE_RUNTIME_ACCESS, 3, true,
       EFI_INVALID_PARAMETER, original, false},
      {"no access at all", u"New", EFI_VARIABLE_NON_VOLATILE, 3, true, EFI_INVALID_PARAMETER,
       original, false},
      {"unoffered attribute", u"New", kNvBsRt | 0x40, 3, true, EFI_UNSUPPORTED, original, false},
      {"null data with a size", u"New", kNvBsRt, 3, false, EFI_INVALID_PARAMETER, original, false},
      {"empty name", u"", kNvBsRt, 3, true, EFI_INVALID_PARAMETER, original, false},
      {"null name", nullptr, kNvBsRt, 3, true, EFI_INVALID_PARAMETER, original, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // A new store for each row keeps one row's create or delete from deciding the next. It is also
    // the active platform for the iteration, so the call below reaches it and not the fixture's.
    Platform fresh;
    fresh.Variables().Put(u"Setting", kGuidA, kNvBsRt, original);
    EFI_RUNTIME_SERVICES *table = fresh.SystemTable()->RuntimeServices;
    EXPECT_EQ(table->SetVariable(c.VarName ? Name(c.VarName) : nullptr, &kGuidA, c.Attributes,
                                 c.Size, c.WithData ? bytes : nullptr),
              c.Expected);
    const platform::Variable *setting = fresh.Variables().Find(u"Setting", kGuidA);
    // Empty can stand for absent because a write of size 0 deletes, so no row expects a variable
    // without data.
    if (c.Setting.empty()) {
      EXPECT_EQ(setting, nullptr);
    } else {
      ASSERT_NE(setting, nullptr);
      EXPECT_EQ(setting->Data, c.Setting);
      // Holds for each row where the variable survives, since a rewrite with other attributes is
      // refused.
      EXPECT_EQ(setting->Attributes, kNvBsRt);
    }
    const platform::Variable *created = fresh.Variables().Find(u"New", kGuidA);
    EXPECT_EQ(created != nullptr, c.NewExists);
    if (created != nullptr) EXPECT_EQ(created->Attributes, c.Attributes);
  }
  // The row platforms are gone, so the fixture's platform is active again and answers this call.
  EXPECT_EQ(rt->SetVariable(Name(u"New"), nullptr, kNvBsRt, 3, bytes), EFI_INVALID_PARAMETER);
}

TEST_F(VariableStoreTest, WrittenVariablesReadBackWithTheirAttributes) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(rt->SetVariable(Name(u"Fresh"), &kGuidB, kBs, sizeof(bytes), bytes), EFI_SUCCESS);
  uint8_t out[5] = {};
  UINTN size = sizeof(out);
  UINT32 attributes = 0;
  ASSERT_EQ(rt->GetVariable(Name(u"Fresh"), &kGuidB, &attributes, &size, out), EFI_SUCCESS);
  EXPECT_EQ(attributes, kBs);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), std::vector<uint8_t>(bytes, bytes + 5));
}

TEST_F(VariableStoreTest, GetNextVariableNameWalksEveryVariableOnce) {
  p.Variables().Put(u"Alpha", kGuidB, kBs, {1});
  p.Variables().Put(u"Setting", kGuidB, kBs, {1});
  // An empty name asks for the first variable. After that, name and vendor hold the previous
  // answer and mark the place in the walk, so they must not be reset inside the loop.
  CHAR16 name[32] = {0};
  EFI_GUID vendor = {};
  std::vector<std::pair<std::u16string, bool>> seen;  // name, vendor is kGuidA
  for (;;) {
    // Set again each round because the call overwrites it with the length it used. Left at 12
    // after "Alpha", it would be too small for "Setting", which needs 16.
    UINTN size = sizeof(name);
    EFI_STATUS status = rt->GetNextVariableName(&size, name, &vendor);
    if (status == EFI_NOT_FOUND) break;
    ASSERT_EQ(status, EFI_SUCCESS);
    std::u16string text;
    for (const CHAR16 *c = name; *c != 0; ++c) text.push_back(char16_t(*c));
    // The size is in bytes and includes the terminator: "Alpha" gives (5 + 1) * 2 = 12.
    EXPECT_EQ(size, (text.size() + 1) * sizeof(CHAR16));
    seen.emplace_back(text, formats::GuidEqual(vendor, kGuidA));
    // Stops a walk that never reaches its end; three variables are stored.
    ASSERT_LE(seen.size(), 3u);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, u"Alpha");
  EXPECT_EQ(seen[1].first, u"Setting");
  EXPECT_EQ(seen[2].first, u"Setting");
  // The two equal names must come from different vendors, but which of them comes first is left
  // open.
  EXPECT_NE(seen[1].second, seen[2].second);
}

TEST_F(VariableStoreTest, GetNextVariableNameRefusals) {
  CHAR16 name[32] = {0};
  EFI_GUID vendor = {};
  UINTN size = 4;  // room for one character and the NUL; "Setting" needs 16
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &vendor), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 16u);

  const char16_t unknown[] = u"Nobody";
  // Six letters and the terminator.
  std::copy(unknown, unknown + 7, name);
  size = sizeof(name);
  // A vendor that does have a variable, so the unknown name alone makes the starting point
  // invalid.
  vendor = kGuidA;
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &vendor), EFI_INVALID_PARAMETER);

  size = 4;  // "Nobody" does not end within two characters
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &vendor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetNextVariableName(nullptr, name, &vendor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetNextVariableName(&size, nullptr, &vendor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetNextVariableName(&size, name, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariableStoreTest, VariableServicesAtNotifyAreFineAboveAreMisuse) {
  uint8_t out[8];
  UINTN size = sizeof(out);
  EFI_BOOT_SERVICES *bs = p.SystemTable()->BootServices;
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(rt->GetVariable(Name(u"Setting"), &kGuidA, nullptr, &size, out), EFI_SUCCESS);
  EXPECT_TRUE(p.Misuse().empty());
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  // Writes back the first byte that the read above put in the buffer. The call still succeeds at
  // this level and is only reported.
  EXPECT_EQ(rt->SetVariable(Name(u"Setting"), &kGuidA, kNvBsRt, 1, out), EFI_SUCCESS);
  bs->RestoreTPL(old);
  ASSERT_EQ(p.Misuse().size(), 1u);
  EXPECT_NE(p.Misuse()[0].find("SetVariable"), std::string::npos);
  ASSERT_GE(p.Calls().size(), 2u);
  // Entry 0 is the RaiseTPL call that came before it.
  EXPECT_EQ(p.Calls()[1].Service, "GetVariable");
  EXPECT_EQ(p.Calls()[1].Tpl, TPL_NOTIFY);
}

// UEFI wants names and GUIDs naturally aligned; the model still serves a
// misaligned pair (reading it byte-wise) and reports the misuse.
TEST_F(VariableStoreTest, MisalignedNamesAndVendorsWorkAndAreMisuse) {
  // The array starts on a multiple of 8, so offset 1 puts the GUID on an odd address, and the
  // name, 16 bytes later at offset 17, lands on one too.
  alignas(8) uint8_t packed[1 + sizeof(EFI_GUID) + sizeof(u"Setting")] = {};
  std::memcpy(packed + 1, &kGuidA, sizeof(EFI_GUID));
  std::memcpy(packed + 1 + sizeof(EFI_GUID), u"Setting", sizeof(u"Setting"));
  const auto *vendor = reinterpret_cast<const EFI_GUID *>(packed + 1);
  const auto *name = reinterpret_cast<const CHAR16 *>(packed + 1 + sizeof(EFI_GUID));
  uint8_t out[8];
  UINTN size = sizeof(out);
  EXPECT_EQ(rt->GetVariable(name, vendor, nullptr, &size, out), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(rt->SetVariable(name, vendor, kNvBsRt, 1, out), EFI_SUCCESS);
  // One report for each call, although both the name and the vendor are misaligned in each.
  ASSERT_EQ(p.Misuse().size(), 2u);
  EXPECT_NE(p.Misuse()[0].find("GetVariable with a misaligned"), std::string::npos);
  EXPECT_NE(p.Misuse()[1].find("SetVariable with a misaligned"), std::string::npos);
}

TEST_F(VariableStoreTest, DirectAccessIsOrderedAndErasable) {
  p.Variables().Put(u"Alpha", kGuidA, kBs, {1});
  p.Variables().Put(u"Alpha", kGuidA, kNvBsRt, {2, 3});  // replaces
  // The fixture's "Setting" is the second element. "Alpha" was stored later but comes first, so
  // the order is not that of insertion.
  const auto all = p.Variables().All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Name, u"Alpha");
  EXPECT_EQ(all[0].Data, (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(all[0].Attributes, kNvBsRt);
  EXPECT_TRUE(p.Variables().Erase(u"Alpha", kGuidA));
  // The first call removed it, so the second finds nothing and says so.
  EXPECT_FALSE(p.Variables().Erase(u"Alpha", kGuidA));
  EXPECT_TRUE(p.Calls().empty()) << "direct access is not a service call";
}

}  // namespace

// Gazetteer's HII operations on the platform's HII services: package-list
// building, the language query and the per-language string loop.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/hii_database.h"
#include "platform/platform.h"
#include "runtime/bindings.h"
#include "runtime/pool.h"
#include "smbios/hii_strings.h"
#include "tests/smbios/hii_packages.h"

namespace gazetteer_test {
namespace {

using platform::FaultPlan;

// Gives every test its own platform and HII model. The operations under test work through global
// protocol pointers, so a test binds those before it registers or queries anything.
class HiiStrings : public testing::Test {
 protected:
  // The order matters: the protocols must be installed before BindHiiProtocols looks them up, and
  // those lookups go through BootServices, which BindBootServices sets. The image handle is null
  // in both calls.
  void Bind(platform::HiiProtocolSelection which = {}) {
    hii_.Install(which);
    ASSERT_EQ(BindBootServices(nullptr, plat_.SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(BindHiiProtocols(nullptr, plat_.SystemTable()), EFI_SUCCESS);
  }
  // Arranges for one call of the service to answer EFI_DEVICE_ERROR; nth is 1 for the first call.
  void Fail(const char *service, uint64_t nth = 1) {
    FaultPlan plan;
    plan.Service = service;
    plan.Nth = nth;
    plan.Status = EFI_DEVICE_ERROR;
    plat_.Boot().AddFault(plan);
  }
  // RegisterPackageList gets no count, so the null entry marks the end of the array. The pointers
  // refer into `packages`, which outlives the call.
  EFI_HII_HANDLE Register(const std::vector<std::vector<uint8_t>> &packages) {
    std::vector<const VOID *> pointers;
    for (const auto &p : packages) pointers.push_back(p.data());
    pointers.push_back(nullptr);
    return RegisterPackageList(&STRING_PACKAGE_LIST_GUID, nullptr, pointers.data());
  }
  // Builds one string package per language, each holding "Name" as its first string. With no
  // languages, a package that is not a string package is used instead, because a list without
  // packages would be refused and there would be no handle to test with.
  EFI_HII_HANDLE RegisterLanguages(std::vector<std::string> languages) {
    std::vector<std::vector<uint8_t>> packages;
    for (const auto &l : languages)
      packages.push_back(Prefixed(StringPackage(l, Ucs2Block(u"Name"))));
    if (packages.empty()) packages.push_back(Prefixed(Package(0x02, 4)));
    return Register(packages);
  }
  size_t Calls(const std::string &service) const {
    size_t n = 0;
    for (const auto &c : plat_.Calls()) n += c.Service == service;
    return n;
  }
  std::u16string Text(EFI_HII_HANDLE list, const char *language, EFI_STRING_ID id) {
    CHAR16 buffer[64];
    UINTN size = sizeof(buffer);
    if (hii_.GetString(language, list, id, buffer, &size, nullptr) != EFI_SUCCESS) return u"<none>";
    return std::u16string(reinterpret_cast<const char16_t *>(buffer));
  }
  platform::Platform plat_;
  // Built from plat_, so it has to be declared after it.
  platform::HiiDatabaseModel hii_{plat_};
};

TEST_F(HiiStrings, BindLocatesEveryProtocol) {
  Bind();
  EXPECT_EQ(HiiStringProtocol, hii_.Strings());
  EXPECT_EQ(HiiDatabaseProtocol, hii_.Database());
  EXPECT_NE(HiiConfigRoutingProtocol, nullptr);
  EXPECT_NE(HiiFontProtocol, nullptr);
  EXPECT_NE(HiiImageProtocol, nullptr);
  EXPECT_EQ(Calls("LocateProtocol"), 5u);
}

// The model does not record which protocol each lookup names, so the
// service is wrapped for the constructor's run.
std::vector<EFI_GUID> LocatedGuids;
std::vector<VOID *> LocatedRegistrations;
EFI_LOCATE_PROTOCOL ModelLocateProtocol;

// Notes the arguments and passes the call on, so the binding still receives the model's own
// answers.
EFI_STATUS EFIAPI RecordingLocateProtocol(const EFI_GUID *guid, VOID *registration,
                                          VOID **interface) {
  LocatedGuids.push_back(*guid);
  LocatedRegistrations.push_back(registration);
  return ModelLocateProtocol(guid, registration, interface);
}

TEST_F(HiiStrings, BindLocatesInTheFixedOrderWithoutRegistration) {
  platform::HiiProtocolSelection which;
  which.Database = false;  // an absent one leaves its pointer null, the rest go on
  hii_.Install(which);
  ASSERT_EQ(BindBootServices(nullptr, plat_.SystemTable()), EFI_SUCCESS);
  LocatedGuids.clear();
  LocatedRegistrations.clear();
  ModelLocateProtocol = BootServices->LocateProtocol;
  BootServices->LocateProtocol = RecordingLocateProtocol;
  // A stale non-null value shows that the failed lookup really stores null; had the pointer been
  // null already, the check below would pass even if nothing were written.
  HiiDatabaseProtocol = reinterpret_cast<EFI_HII_DATABASE_PROTOCOL *>(0x1000);
  EFI_STATUS status = BindHiiProtocols(nullptr, plat_.SystemTable());
  // Put back before the assertions, since a failing ASSERT leaves the test at once and would skip
  // a later restore.
  BootServices->LocateProtocol = ModelLocateProtocol;
  EXPECT_EQ(status, EFI_SUCCESS);
  const EFI_GUID order[] = {EFI_HII_STRING_PROTOCOL_GUID, EFI_HII_DATABASE_PROTOCOL_GUID,
                            EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, EFI_HII_FONT_PROTOCOL_GUID,
                            EFI_HII_IMAGE_PROTOCOL_GUID};
  ASSERT_EQ(LocatedGuids.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, std::memcmp(&LocatedGuids[i], &order[i], sizeof(EFI_GUID)));
    EXPECT_EQ(LocatedRegistrations[i], nullptr);
  }
  EXPECT_EQ(HiiStringProtocol, hii_.Strings());
  EXPECT_EQ(HiiDatabaseProtocol, nullptr);
  EXPECT_NE(HiiImageProtocol, nullptr);
}

TEST_F(HiiStrings, DriverStringsMakeA94ByteList) {
  Bind();
  const VOID *packages[] = {DriverStrings, nullptr};
  size_t before = plat_.Boot().OutstandingBlocks();
  EFI_HII_HANDLE handle = RegisterPackageList(&STRING_PACKAGE_LIST_GUID, nullptr, packages);
  ASSERT_NE(handle, nullptr);
  const auto *list = hii_.Find(handle);
  ASSERT_NE(list, nullptr);
  // The list header takes 20 bytes and the end package 4, which leaves 70 of the 94 for the
  // driver's package without its length prefix.
  ASSERT_EQ(list->Bytes.size(), 94u);
  // The list length follows the 16-byte GUID, so offset 16 is its low byte.
  EXPECT_EQ(list->Bytes[16], 94);
  EXPECT_EQ(std::vector<uint8_t>(list->Bytes.end() - 4, list->Bytes.end()),
            (std::vector<uint8_t>{0x04, 0x00, 0x00, 0xDF}));
  ASSERT_EQ(list->StringPackages.size(), 1u);
  EXPECT_EQ(list->StringPackages[0].Language, "en-US");
  EXPECT_EQ(list->StringPackages[0].Text.at(1), u"English");
  // The pool buffer in which the list was put together is already released, although the list
  // stays registered.
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), before);
}

TEST_F(HiiStrings, PackagePrefixes) {
  // A prefix counts its own 4 bytes: Package(0x02, 2) is 6 bytes long and gets prefix 10,
  // Package(0x02, 12) is 16 bytes and gets prefix 20. The finished list is 20 + 6 + 16 + 4 = 46
  // bytes, with the prefixes left out.
  struct Case {
    const char *Name;
    std::vector<std::vector<uint8_t>> Packages;
    size_t ListSize;  // 0: no list, and NewPackageList is never called
  } cases[] = {
      {"no package", {}, 0},
      {"only empty packages", {{4, 0, 0, 0}, {4, 0, 0, 0}}, 0},
      {"prefixes 10 and 20", {Prefixed(Package(0x02, 2)), Prefixed(Package(0x02, 12))}, 46},
      {"a prefix below its own size", {Prefixed(Package(0x02, 2)), {3, 0, 0, 0}}, 0},
      // 0xFFFFFFEC + 0x20 bytes: a sum wrapped to 12 would copy 4 GiB into 36 bytes.
      {"lengths past the list's 32-bit length",
       {{0xF0, 0xFF, 0xFF, 0xFF}, Prefixed(Package(0x02, 0x1C))},
       0},
  };
  Bind();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    plat_.ClearCalls();
    size_t lists = hii_.Lists().size();
    EFI_HII_HANDLE handle = Register(c.Packages);
    // The sizes are added up before anything else happens, so a refused or empty set reaches
    // neither the allocator nor NewPackageList.
    if (c.ListSize == 0) {
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(Calls("HiiNewPackageList"), 0u);
      EXPECT_EQ(Calls("AllocatePool"), 0u);
      continue;
    }
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(hii_.Lists().size(), lists + 1);
    const std::vector<uint8_t> &bytes = hii_.Find(handle)->Bytes;
    ASSERT_EQ(bytes.size(), c.ListSize);
    EXPECT_EQ(bytes[20], 6);  // the 6-byte package, then the 16-byte one
    EXPECT_EQ(bytes[26], 16);
    // The end package starts at 20 + 6 + 16 = 42: its length 4 comes first and its type 0xDF is
    // the fourth byte.
    EXPECT_EQ(bytes[42], 4);
    EXPECT_EQ(bytes[45], 0xDF);
  }
}

TEST_F(HiiStrings, RegistrationFailuresLeaveNoBuffer) {
  Bind();
  size_t before = plat_.Boot().OutstandingBlocks();
  // Two different exits: here the finished list is refused after its buffer was allocated, so the
  // buffer must still be freed; below, the allocation itself fails.
  Fail("HiiNewPackageList");
  EXPECT_EQ(RegisterLanguages({"en-US"}), nullptr);
  plat_.Boot().FailAllocation(1);
  EXPECT_EQ(RegisterLanguages({"en-US"}), nullptr);
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), before);
  EXPECT_TRUE(hii_.Lists().empty());
}

TEST_F(HiiStrings, QuerySupportedLanguages) {
  Bind();
  EFI_HII_HANDLE list = RegisterLanguages({"en-US", "fr-FR", "de"});
  size_t before = plat_.Boot().OutstandingBlocks();
  CHAR8 *languages = QuerySupportedLanguages(list);
  ASSERT_NE(languages, nullptr);
  EXPECT_STREQ(languages, "en-US;fr-FR;de");
  // The language list is pool memory that the caller owns. It has to be released here, or the
  // block counts compared below would be off by one.
  PoolFree(languages);

  // The query asks for the size first and then fetches into a buffer it allocates in between. A
  // failure of the second call is the case where that buffer must be given back.
  struct Case {
    const char *Name;
    std::function<void()> Arm;
    EFI_HII_HANDLE List;
  } failures[] = {
      {"probe fails", [&] { Fail("HiiGetLanguages", 1); }, list},
      {"second call fails", [&] { Fail("HiiGetLanguages", 2); }, list},
      {"no memory", [&] { plat_.Boot().FailAllocation(1); }, list},
      {"unknown handle", [] {}, reinterpret_cast<EFI_HII_HANDLE>(0x1234)},
      {"null handle", [] {}, nullptr},
  };
  for (const Case &c : failures) {
    SCOPED_TRACE(c.Name);
    // Removes the plan of the previous case, so that each case fails for its own reason.
    plat_.Boot().ClearFaults();
    c.Arm();
    EXPECT_EQ(QuerySupportedLanguages(c.List), nullptr);
    EXPECT_EQ(plat_.Boot().OutstandingBlocks(), before);
  }
}

TEST_F(HiiStrings, OneLanguageCreatesTheString) {
  Bind();
  EFI_HII_HANDLE list = RegisterLanguages({"en-US"});
  plat_.ClearCalls();
  EFI_STRING_ID id = SetStringForAllLanguages(list, 0, (const CHAR16 *)u"Text");
  // Id 0 asks for a new string. "Name" already holds id 1 in the registered package, so the new
  // one gets 2.
  EXPECT_EQ(id, 2);
  EXPECT_EQ(Calls("HiiNewString"), 1u);
  EXPECT_EQ(Calls("HiiSetString"), 0u);
  EXPECT_EQ(Text(list, "en-US", id), u"Text");
}

TEST_F(HiiStrings, LaterLanguagesUpdateTheNewId) {
  Bind();
  EFI_HII_HANDLE list = RegisterLanguages({"en-US", "fr-FR"});
  size_t before = plat_.Boot().OutstandingBlocks();
  EFI_STRING_ID id = SetStringForAllLanguages(list, 0, (const CHAR16 *)u"Both");
  ASSERT_NE(id, 0);
  const auto &calls = hii_.StringCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Member, "NewString");
  EXPECT_EQ(calls[0].Language, "en-US");
  EXPECT_EQ(calls[1].Member, "SetString");
  EXPECT_EQ(calls[1].Language, "fr-FR");
  // The id must be the one NewString returned; otherwise the two languages would keep the same
  // text under different ids.
  EXPECT_EQ(calls[1].Id, id);
  EXPECT_EQ(Text(list, "fr-FR", id), u"Both");

  // A given id is updated in every language.
  EXPECT_EQ(SetStringForAllLanguages(list, id, (const CHAR16 *)u"Again"), id);
  EXPECT_EQ(Text(list, "en-US", id), u"Again");
  EXPECT_EQ(Text(list, "fr-FR", id), u"Again");
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), before);
}

TEST_F(HiiStrings, FailureInALaterLanguageGivesZero) {
  Bind();
  EFI_HII_HANDLE list = RegisterLanguages({"en-US", "fr-FR", "de"});
  size_t before = plat_.Boot().OutstandingBlocks();
  // The first language goes through NewString, so the first SetString is the one for fr-FR. The
  // failed call is recorded too, which makes two entries, and "de" is not reached.
  Fail("HiiSetString", 1);
  EXPECT_EQ(SetStringForAllLanguages(list, 0, (const CHAR16 *)u"Half"), 0);
  // The loop stopped at the failure; the string made in the first survives.
  EXPECT_EQ(hii_.StringCalls().size(), 2u);
  EXPECT_EQ(Text(list, "en-US", 2), u"Half");
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), before);
}

TEST_F(HiiStrings, ListWithoutLanguagesGivesZeroWithoutCalls) {
  Bind();
  EFI_HII_HANDLE list = RegisterLanguages({});
  // The handle is valid, so the zero below comes from the list having no languages and not from a
  // failed registration.
  ASSERT_NE(list, nullptr);
  size_t before = plat_.Boot().OutstandingBlocks();
  EXPECT_EQ(SetStringForAllLanguages(list, 0, (const CHAR16 *)u"Nobody"), 0);
  EXPECT_TRUE(hii_.StringCalls().empty());
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), before);
}

TEST_F(HiiStrings, WithoutTheStringProtocolNothingIsCalled) {
  platform::HiiProtocolSelection which;
  which.String = false;
  Bind(which);
  ASSERT_EQ(HiiStringProtocol, nullptr);
  // Registration goes through the database protocol, so it still works and gives the calls below a
  // real list; their empty results are due to the absent string protocol alone.
  EFI_HII_HANDLE list = RegisterLanguages({"en-US"});
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(QuerySupportedLanguages(list), nullptr);
  EXPECT_EQ(SetStringForAllLanguages(list, 0, (const CHAR16 *)u"x"), 0);
  EXPECT_EQ(Calls("HiiGetLanguages"), 0u);
}

}  // namespace
}  // namespace gazetteer_test

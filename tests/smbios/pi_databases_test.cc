// The platform's SMBIOS database and HII services, through their protocol
// tables: what they accept, refuse and keep, and their fault injection.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/hii_database.h"
#include "platform/platform.h"
#include "platform/smbios_database.h"
#include "tests/smbios/hii_packages.h"

namespace gazetteer_test {
namespace {

using platform::FaultPlan;

// Callers arm the plan immediately before the call it should hit, then expect exactly this status
// back. Fields not set here keep the defaults of FaultPlan.
void Fail(platform::Platform &plat, const char *service, EFI_STATUS status = EFI_DEVICE_ERROR) {
  FaultPlan plan;
  plan.Service = service;
  plan.Status = status;
  plat.Boot().AddFault(plan);
}

// Builds a raw record: a four-byte header with handle 0x1234, 0x77 filler up to the length, then
// the string-set exactly as given, so the caller supplies the terminators. Record(4, 6, {'x', 0,
// 0}) gives 04 06 34 12 77 77 78 00 00. The maximum with 4 keeps the header whole even when the
// length field claims less.
std::vector<uint8_t> Record(uint8_t type, uint8_t length, std::vector<uint8_t> strings_set) {
  std::vector<uint8_t> r{type, length, 0x34, 0x12};
  r.resize(std::max<size_t>(length, 4), 0x77);
  r.insert(r.end(), strings_set.begin(), strings_set.end());
  return r;
}

TEST(SmbiosDatabase, AddAssignsHandlesAndKeepsCopiesInOrder) {
  platform::Platform plat;
  platform::SmbiosDatabaseModel db(plat);
  db.Install();
  EFI_SMBIOS_PROTOCOL *smbios = nullptr;
  ASSERT_EQ(plat.Boot().LocateProtocol(&EFI_SMBIOS_PROTOCOL_GUID, nullptr, (void **)&smbios),
            EFI_SUCCESS);

  // A set with one string ends with that string's NUL and one more zero; a set without strings is
  // two zeros. The sizes are therefore 6 + 3 = 9 and 5 + 2 = 7 bytes.
  std::vector<uint8_t> a = Record(4, 6, {'x', 0, 0}), b = Record(19, 5, {0, 0});
  // The reserved value asks the database to choose a free handle and return it through the same
  // variable.
  EFI_SMBIOS_HANDLE h1 = SMBIOS_HANDLE_PI_RESERVED, h2 = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(smbios->Add(smbios, nullptr, &h1, (EFI_SMBIOS_TABLE_HEADER *)a.data()), EFI_SUCCESS);
  ASSERT_EQ(smbios->Add(smbios, nullptr, &h2, (EFI_SMBIOS_TABLE_HEADER *)b.data()), EFI_SUCCESS);
  EXPECT_NE(h1, h2);
  // Offset 4 is the first byte after the header. If the database had kept only the pointer, the
  // 0x77 check below would read this zero.
  a[4] = 0;  // the database keeps its own copy
  EXPECT_EQ(db.Types(), (std::vector<uint8_t>{4, 19}));
  EXPECT_EQ(db.Records()[0].Bytes.size(), 9u);
  EXPECT_EQ(db.Records()[0].Bytes[4], 0x77);
  EXPECT_EQ(db.Records()[0].Strings(), (std::vector<std::string>{"x"}));
  // The assigned handle has to be stored in the kept record too, low byte first, in place of the
  // 0x1234 that Record wrote.
  EXPECT_EQ(db.Records()[0].Bytes[2] | db.Records()[0].Bytes[3] << 8, h1);

  // A handle given explicitly must be free across all types: this one belongs to the type 4
  // record, and adding a type 19 record under it is still refused.
  EFI_SMBIOS_HANDLE taken = h1;
  EXPECT_EQ(smbios->Add(smbios, nullptr, &taken, (EFI_SMBIOS_TABLE_HEADER *)b.data()),
            EFI_ALREADY_STARTED);

  // GetNext walks in order of addition, optionally by type.
  EFI_SMBIOS_HANDLE walk = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *record = nullptr;
  EFI_SMBIOS_TYPE type = 19;
  // Starting from the reserved handle means starting at the beginning. The filter passes over the
  // type 4 record, so the first answer is already h2.
  ASSERT_EQ(smbios->GetNext(smbios, &walk, &type, &record, nullptr), EFI_SUCCESS);
  EXPECT_EQ(walk, h2);
  // The walk continues after h2 without a filter and finds nothing more. The handle goes back to
  // the reserved value, so the same variable could start a new walk.
  EXPECT_EQ(smbios->GetNext(smbios, &walk, nullptr, &record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(walk, SMBIOS_HANDLE_PI_RESERVED);

  // String numbers count from 1. The new text is longer than "x", so the stored record has to grow
  // rather than be overwritten in place.
  UINTN number = 1;
  CHAR8 text[] = "longer";
  ASSERT_EQ(smbios->UpdateString(smbios, &h1, &number, text), EFI_SUCCESS);
  EXPECT_EQ(db.Records()[0].Strings(), (std::vector<std::string>{"longer"}));
  // The record has a single string, so number 2 names nothing and must not append one.
  number = 2;
  EXPECT_EQ(smbios->UpdateString(smbios, &h1, &number, text), EFI_NOT_FOUND);

  ASSERT_EQ(smbios->Remove(smbios, h1), EFI_SUCCESS);
  // The handle died with the first removal, so repeating it is an invalid parameter.
  EXPECT_EQ(smbios->Remove(smbios, h1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db.Types(), (std::vector<uint8_t>{19}));
  // The refusals above are ordinary answers and leave no misuse entry, unlike the malformed
  // records in the next test.
  EXPECT_TRUE(plat.Misuse().empty());
}

TEST(SmbiosDatabase, RefusesMalformedRecords) {
  platform::Platform plat;
  platform::SmbiosDatabaseModel db(plat);
  // Taking the table straight from the model needs neither Install nor a protocol lookup.
  EFI_SMBIOS_PROTOCOL *smbios = db.Protocol();
  // An unclosed string-set is searched only up to the bound, inside this buffer.
  std::vector<uint8_t> unclosed =
      Record(1, 4, std::vector<uint8_t>(platform::SmbiosDatabaseModel::kMaxStringSet + 16, 'a'));
  // Length 3 is less than the header itself. Record still emits four header bytes, so reading the
  // header stays inside the buffer.
  std::vector<uint8_t> short_header = Record(1, 3, {0, 0});
  for (std::vector<uint8_t> *bad : {&unclosed, &short_header}) {
    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    EXPECT_EQ(smbios->Add(smbios, nullptr, &handle, (EFI_SMBIOS_TABLE_HEADER *)bad->data()),
              EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(db.Records().empty());
  // Each malformed record is reported once, which makes two entries for two refusals.
  EXPECT_EQ(plat.Misuse().size(), 2u);
}

TEST(SmbiosDatabase, FaultInjectionOnEveryMember) {
  platform::Platform plat;
  platform::SmbiosDatabaseModel db(plat);
  EFI_SMBIOS_PROTOCOL *smbios = db.Protocol();
  // This is a valid record, a bare header with an empty string-set, so only the injected fault can
  // make Add fail.
  std::vector<uint8_t> r = Record(4, 4, {0, 0});
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  UINTN number = 1;
  CHAR8 text[] = "t";
  EFI_SMBIOS_TABLE_HEADER *out = nullptr;
  Fail(plat, "SmbiosAdd");
  EXPECT_EQ(smbios->Add(smbios, nullptr, &handle, (EFI_SMBIOS_TABLE_HEADER *)r.data()),
            EFI_DEVICE_ERROR);
  Fail(plat, "SmbiosUpdateString");
  // No record exists at this point, so getting the injected status shows that the fault is
  // answered ahead of any handle lookup.
  EXPECT_EQ(smbios->UpdateString(smbios, &handle, &number, text), EFI_DEVICE_ERROR);
  Fail(plat, "SmbiosRemove");
  EXPECT_EQ(smbios->Remove(smbios, 0), EFI_DEVICE_ERROR);
  Fail(plat, "SmbiosGetNext");
  EXPECT_EQ(smbios->GetNext(smbios, &handle, nullptr, &out, nullptr), EFI_DEVICE_ERROR);
  // A failed Add must leave nothing behind.
  EXPECT_TRUE(db.Records().empty());
}

class HiiDatabase : public testing::Test {
 protected:
  HiiDatabase() { hii_.Install(); }
  // Passes the bytes as they are, so a malformed list reaches the service unchanged. No driver
  // handle is given.
  EFI_STATUS Register(const std::vector<uint8_t> &list, EFI_HII_HANDLE *handle) {
    return db()->NewPackageList(db(), (const EFI_HII_PACKAGE_LIST_HEADER *)list.data(), nullptr,
                                handle);
  }
  EFI_HII_DATABASE_PROTOCOL *db() { return hii_.Database(); }
  EFI_HII_STRING_PROTOCOL *st() { return hii_.Strings(); }
  platform::Platform plat_;
  // Must stay declared after plat_: members are constructed in declaration order and destroyed in
  // reverse, and this model is built on that platform.
  platform::HiiDatabaseModel hii_{plat_};
};

// Overwrites the list's total length, which follows the 16-byte GUID, and leaves the real bytes
// alone. The list is taken by value, so the caller's copy keeps its true length.
std::vector<uint8_t> WithLength(std::vector<uint8_t> list, uint32_t length) {
  formats::StoreLe32(list, 16, length);
  return list;
}

TEST_F(HiiDatabase, RefusesMalformedLists) {
  std::vector<uint8_t> good_strings = StringPackage("en-US", Ucs2Block(u"A"));
  std::vector<uint8_t> bad_header_size = good_strings;
  // HdrSize lies at offset 4 of a string package. A value of 10 ends before the fixed fields do.
  formats::StoreLe32(bad_header_size, 4, 10);
  std::vector<uint8_t> bad_info_offset = good_strings;
  // StringInfoOffset lies at offset 8. Set to the package size, it leaves not a single block byte
  // to read.
  formats::StoreLe32(bad_info_offset, 8, uint32_t(good_strings.size()));
  // The fixed part of a string package takes 46 bytes, and the language name follows. Here "en"
  // fills offsets 46 and 47 and the header size is 48, so the name has no NUL inside the header.
  // The SIBT_END byte at offset 48 is itself zero, so a scan that ran past the header would
  // wrongly accept the name.
  std::vector<uint8_t> unterminated_language(46, 0);
  unterminated_language.insert(unterminated_language.end(), {'e', 'n', EFI_HII_SIBT_END});
  unterminated_language[0] = uint8_t(unterminated_language.size());
  unterminated_language[3] = 0x04;
  formats::StoreLe32(unterminated_language, 4, 48);
  formats::StoreLe32(unterminated_language, 8, 48);
  std::vector<uint8_t> zero_length = Package(0x02, 4);
  // A walk that advances by the package length would never get past this one.
  zero_length[0] = 0;
  struct Case {
    const char *Name;
    std::vector<uint8_t> List;
  } cases[] = {
      {"shorter than header and end", WithLength(PackageList({}), 20)},
      {"no end package", PackageList({Package(0x02, 4)}, false)},
      {"end package of length 8",
       [] {
         auto l = PackageList({});
         // The end package starts right after the 20-byte list header. Padding it and correcting
         // the list length leaves its own size of 8 as the only error.
         l[20] = 8;
         l.insert(l.end(), 4, 0);
         formats::StoreLe32(l, 16, uint32_t(l.size()));
         return l;
       }()},
      {"bytes after the end",
       [] {
         auto l = PackageList({});
         l.insert(l.end(), {1, 2, 3, 4});
         // The list length is raised to include the four extra bytes, so the end package is no
         // longer the last thing in the list.
         formats::StoreLe32(l, 16, uint32_t(l.size()));
         return l;
       }()},
      {"package of length 0", PackageList({zero_length})},
      {"package past the list", WithLength(PackageList({Package(0x02, 40)}), 40)},
      {"package of type 0", PackageList({Package(0x00, 4)})},
      {"HdrSize too small", PackageList({bad_header_size})},
      {"StringInfoOffset at the end", PackageList({bad_info_offset})},
      {"language not terminated", PackageList({unterminated_language})},
      {"blocks without SIBT_END", PackageList({StringPackage("en-US", Ucs2Block(u"A"), false)})},
      {"unknown block type", PackageList({StringPackage("en-US", {0x55})})},
      {"unterminated UCS-2 string", PackageList({StringPackage("en-US", {0x14, 'A', 0}, false)})},
      {"EXT1 shorter than its header", PackageList({StringPackage("en-US", {0x30, 0x99, 2})})},
      {"EXT2 past the package", PackageList({StringPackage("en-US", {0x31, 0x99, 0xFF, 0x00})})},
      {"two packages for one language",
       PackageList({StringPackage("en-US", {}), StringPackage("en-US", {})})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // The platform is shared by all cases, so the count is compared with the one taken just before
    // the call.
    size_t misuse = plat_.Misuse().size();
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(Register(c.List, &handle), EFI_INVALID_PARAMETER);
    EXPECT_EQ(plat_.Misuse().size(), misuse + 1);
  }
  EXPECT_TRUE(hii_.Lists().empty());
}

TEST_F(HiiDatabase, StringBlocksNumberTheIds) {
  std::vector<uint8_t> blocks = Ucs2Block(u"one");                        // id 1
  // A skip block moves the id counter on without storing text, so the next string gets id 4.
  blocks.insert(blocks.end(), {0x22, 2});                                 // skip 2, 3
  blocks.insert(blocks.end(), {0x16, 2, 0, 'a', 0, 0, 0, 'b', 0, 0, 0});  // ids 4, 5
  // The length in an extended block covers its own header: 3 + 2 = 5 here, then 4 + 2 = 6 and 6 +
  // 1 = 7. A wrong step would read a 9 as the next block type.
  blocks.insert(blocks.end(), {0x30, 0x40, 5, 9, 9});                     // extended, no id
  blocks.insert(blocks.end(), {0x31, 0x40, 6, 0, 9, 9});
  blocks.insert(blocks.end(), {0x32, 0x40, 7, 0, 0, 0, 9});
  blocks.insert(blocks.end(), {0x21, 0x02, 0x00});  // skip 6, 7
  // A duplicate block takes a new id and repeats the text of an earlier one.
  blocks.insert(blocks.end(), {0x20, 0x01, 0x00});  // id 8 = id 1
  std::vector<uint8_t> list =
      PackageList({StringPackage("en-US", blocks), StringPackage("fr", {})});
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(Register(list, &handle), EFI_SUCCESS);
  const auto *parsed = hii_.Find(handle);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->Bytes, list);
  const auto &text = parsed->StringPackages[0].Text;
  // Only ids 1, 4, 5 and 8 have text. The skipped ids have no entry, yet they count towards the
  // last id.
  EXPECT_EQ(text.size(), 4u);
  EXPECT_EQ(text.at(1), u"one");
  EXPECT_EQ(text.at(4), u"a");
  EXPECT_EQ(text.at(5), u"b");
  EXPECT_EQ(text.at(8), u"one");
  EXPECT_EQ(parsed->LastStringId, 8u);

  // New strings continue after the highest id, in every language.
  EFI_STRING_ID id = 0;
  ASSERT_EQ(st()->NewString(st(), handle, &id, "fr", nullptr, (const CHAR16 *)u"neuf", nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(id, 9);
  // Id 9 was created through "fr", but the id exists for the whole list, so "en-US" can be given
  // its own text.
  EXPECT_EQ(st()->SetString(st(), handle, 9, "en-US", (const CHAR16 *)u"nine", nullptr),
            EFI_SUCCESS);
}

TEST_F(HiiDatabase, StringServiceStatuses) {
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(Register(PackageList(
                         {StringPackage("en-US", Ucs2Block(u"one")), StringPackage("de", {})}),
                     &handle),
            EFI_SUCCESS);
  EFI_HII_HANDLE unknown = reinterpret_cast<EFI_HII_HANDLE>(0x10);

  // GetLanguages: the size protocol and a ';'-separated list.
  UINTN size = 0;
  CHAR8 probe;
  EXPECT_EQ(st()->GetLanguages(st(), handle, &probe, &size), EFI_BUFFER_TOO_SMALL);
  // "en-US" takes 5 bytes, the separator 1, "de" 2 and the NUL 1.
  EXPECT_EQ(size, 9u);
  CHAR8 languages[9];
  EXPECT_EQ(st()->GetLanguages(st(), handle, languages, &size), EFI_SUCCESS);
  EXPECT_STREQ(languages, "en-US;de");
  EXPECT_EQ(st()->GetLanguages(st(), handle, languages, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(st()->GetLanguages(st(), unknown, languages, &size), EFI_NOT_FOUND);

  EFI_STRING_ID id = 0;
  const CHAR16 *text = (const CHAR16 *)u"two";
  EXPECT_EQ(st()->NewString(st(), unknown, &id, "en-US", nullptr, text, nullptr), EFI_NOT_FOUND);
  // An unlisted language is an invalid parameter when creating a string, but not found when
  // setting one, as checked below.
  EXPECT_EQ(st()->NewString(st(), handle, &id, "xx", nullptr, text, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(st()->NewString(st(), handle, nullptr, "en-US", nullptr, text, nullptr),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(st()->NewString(st(), handle, &id, "en-US", nullptr, text, nullptr), EFI_SUCCESS);
  // The refused attempts above used up no id, so this is the one after "one".
  EXPECT_EQ(id, 2);

  EXPECT_EQ(st()->SetString(st(), handle, 3, "en-US", text, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(st()->SetString(st(), handle, 2, "xx", text, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(st()->SetString(st(), unknown, 2, "en-US", text, nullptr), EFI_NOT_FOUND);

  CHAR16 buffer[8];
  // The size is in bytes: 2 hold one CHAR16, while "two" with its NUL needs 8. The failed call
  // writes that 8 back, and the retry relies on it.
  size = 2;
  EXPECT_EQ(st()->GetString(st(), "en-US", handle, 2, buffer, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(st()->GetString(st(), "en-US", handle, 2, buffer, &size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((const char16_t *)buffer), u"two");
  // Id 2 exists but has no German text, which is a different answer from id 7, which exists in no
  // language.
  EXPECT_EQ(st()->GetString(st(), "de", handle, 2, buffer, &size, nullptr), EFI_INVALID_LANGUAGE);
  EXPECT_EQ(st()->GetString(st(), "en-US", handle, 7, buffer, &size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(st()->GetString(st(), "en-US", unknown, 2, buffer, &size, nullptr), EFI_NOT_FOUND);
}

TEST_F(HiiDatabase, FaultInjectionOnEveryMember) {
  EFI_HII_HANDLE handle = nullptr;
  std::vector<uint8_t> list = PackageList({StringPackage("en-US", {})});
  // Registered before any fault is armed, because the cases below need a real handle.
  ASSERT_EQ(Register(list, &handle), EFI_SUCCESS);
  EFI_STRING_ID id = 0;
  UINTN size = 0;
  CHAR8 probe;
  CHAR16 buffer[4];
  const CHAR16 *text = (const CHAR16 *)u"t";
  struct Case {
    const char *Service;
    std::function<EFI_STATUS()> Call;
  } cases[] = {
      {"HiiNewPackageList",
       [&] {
         EFI_HII_HANDLE h;
         return Register(list, &h);
       }},
      {"HiiRemovePackageList", [&] { return db()->RemovePackageList(db(), handle); }},
      {"HiiListPackageLists",
       [&] { return db()->ListPackageLists(db(), 0, nullptr, &size, nullptr); }},
      {"HiiGetPackageListHandle",
       [&] {
         EFI_HANDLE d;
         return db()->GetPackageListHandle(db(), handle, &d);
       }},
      {"HiiNewString",
       [&] { return st()->NewString(st(), handle, &id, "en-US", nullptr, text, nullptr); }},
      {"HiiSetString", [&] { return st()->SetString(st(), handle, 1, "en-US", text, nullptr); }},
      {"HiiGetString",
       [&] {
         // The size variable is shared with other cases that may have changed it, so it is set
         // again for each call.
         size = sizeof(buffer);
         return st()->GetString(st(), "en-US", handle, 1, buffer, &size, nullptr);
       }},
      {"HiiGetLanguages",
       [&] {
         size = 0;
         return st()->GetLanguages(st(), handle, &probe, &size);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Service);
    // A status other than the helper's default shows that the plan's own value comes back.
    Fail(plat_, c.Service, EFI_NO_RESPONSE);
    EXPECT_EQ(c.Call(), EFI_NO_RESPONSE);
  }
  // The failed registration added no list and the failed removal took none away.
  EXPECT_EQ(hii_.Lists().size(), 1u);
}

}  // namespace
}  // namespace gazetteer_test

// The platform model's HII package-list parser and string services. Input: a
// flag byte, then a package list (its header's PackageLength is set to the
// input's size, or kept when it is no longer than that, so the parser is never
// told of bytes that are not there). An accepted list must then answer its
// languages by the size protocol, take a new string in each language, give it
// back unchanged, update it, export the list as registered and be removed.
#include <cstring>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "platform/hii_database.h"
#include "platform/platform.h"
#include "runtime/uefi/hii.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kLengthOffset = __builtin_offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength);

std::string Languages(EFI_HII_STRING_PROTOCOL *strings, EFI_HII_HANDLE handle) {
  CHAR8 probe = 0;
  UINTN size = 0;
  FUZZ_CHECK(strings->GetLanguages(strings, handle, &probe, &size) == EFI_BUFFER_TOO_SMALL);
  FUZZ_CHECK(size >= 1);
  std::vector<CHAR8> text(size);
  FUZZ_CHECK(strings->GetLanguages(strings, handle, text.data(), &size) == EFI_SUCCESS);
  FUZZ_CHECK(size == text.size() && text.back() == '\0');
  return std::string(text.data());
}

std::u16string StringOf(EFI_HII_STRING_PROTOCOL *strings, EFI_HII_HANDLE handle,
                        const std::string &language, EFI_STRING_ID id) {
  UINTN size = 0;
  EFI_STATUS status =
      strings->GetString(strings, language.c_str(), handle, id, nullptr, &size, nullptr);
  FUZZ_CHECK(status == EFI_BUFFER_TOO_SMALL);
  FUZZ_CHECK(size >= 2 && size % 2 == 0);
  std::vector<CHAR16> text(size / 2);
  status = strings->GetString(strings, language.c_str(), handle, id, text.data(), &size, nullptr);
  FUZZ_CHECK(status == EFI_SUCCESS && text.back() == 0);
  return std::u16string(reinterpret_cast<const char16_t *>(text.data()));
}

// The languages come from the parsed packages rather than from splitting the
// GetLanguages text, which cannot tell a ';' inside a language apart.
void ExerciseStrings(EFI_HII_STRING_PROTOCOL *strings, EFI_HII_HANDLE handle,
                     const platform::HiiDatabaseModel::PackageList &list) {
  std::string joined;
  for (const auto &package : list.StringPackages) {
    joined += (joined.empty() ? "" : ";") + package.Language;
  }
  FUZZ_CHECK(Languages(strings, handle) == joined);
  const std::u16string created = u"created", updated = u"updated";
  EFI_STRING_ID id = 0;
  for (const auto &package : list.StringPackages) {
    const std::string &language = package.Language;
    // The list's own strings, as far as they go.
    for (EFI_STRING_ID existing = 1; existing < 4; ++existing) {
      UINTN size = 0;
      (void)strings->GetString(strings, language.c_str(), handle, existing, nullptr, &size,
                               nullptr);
    }
    EFI_STATUS status;
    if (id == 0) {
      status = strings->NewString(strings, handle, &id, language.c_str(), nullptr,
                                  reinterpret_cast<const CHAR16 *>(created.c_str()), nullptr);
      if (status == EFI_OUT_OF_RESOURCES) return;  // every id already taken
      FUZZ_CHECK(status == EFI_SUCCESS && id != 0,
                 "NewString in '" + language + "': " + std::to_string(status));
      FUZZ_CHECK(StringOf(strings, handle, language, id) == created);
    }
    status = strings->SetString(strings, handle, id, language.c_str(),
                                reinterpret_cast<const CHAR16 *>(updated.c_str()), nullptr);
    FUZZ_CHECK(status == EFI_SUCCESS, "SetString in '" + language + "': " + std::to_string(status));
    FUZZ_CHECK(StringOf(strings, handle, language, id) == updated);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.U8();
  std::vector<uint8_t> list = input.Rest();
  if (list.size() < kLengthOffset + 4) list.resize(kLengthOffset + 4, 0);
  if ((flags & 1) != 0 || formats::LoadLe32(list, kLengthOffset) > list.size()) {
    formats::StoreLe32(list, kLengthOffset, uint32_t(list.size()));
  }
  const uint32_t declared = formats::LoadLe32(list, kLengthOffset);

  platform::Platform plat;
  platform::HiiDatabaseModel hii(plat);
  hii.Install();
  plat.Activate();
  EFI_HII_DATABASE_PROTOCOL *database = hii.Database();
  EFI_HII_STRING_PROTOCOL *strings = hii.Strings();
  EFI_HII_HANDLE handle = nullptr;
  EFI_STATUS status =
      database->NewPackageList(database,
                               reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(list.data()),
                               nullptr, &handle);
  if (status != EFI_SUCCESS) {
    FUZZ_CHECK(status == EFI_INVALID_PARAMETER && hii.Lists().empty());
    return 0;
  }
  FUZZ_CHECK(handle != nullptr && hii.Lists().size() == 1);
  ExerciseStrings(strings, handle, hii.Lists()[0]);

  UINTN exported_size = 0;
  FUZZ_CHECK(database->ExportPackageLists(database, handle, &exported_size, nullptr) ==
             EFI_BUFFER_TOO_SMALL);
  FUZZ_CHECK(exported_size == declared);
  std::vector<uint8_t> exported(exported_size);
  FUZZ_CHECK(database->ExportPackageLists(database, handle, &exported_size,
                                          reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(
                                              exported.data())) == EFI_SUCCESS);
  FUZZ_CHECK(std::memcmp(exported.data(), list.data(), declared) == 0);

  FUZZ_CHECK(database->RemovePackageList(database, handle) == EFI_SUCCESS);
  UINTN none = 0;
  CHAR8 probe = 0;
  FUZZ_CHECK(strings->GetLanguages(strings, handle, &probe, &none) == EFI_NOT_FOUND);
  FUZZ_CHECK(plat.Boot().OutstandingBlocks() == 0);
  return 0;
}

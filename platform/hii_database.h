// The HII database and HII string service of the platform model.
//
// NewPackageList parses the whole list (its header length, every package
// header, string packages with their language and string blocks, the end
// package) and refuses a malformed one with EFI_INVALID_PARAMETER and a misuse
// report; an accepted list is copied. The string service answers from the
// parsed string packages: GetLanguages (';'-separated, with the
// EFI_BUFFER_TOO_SMALL size protocol), NewString (the next id of the list,
// reserved in every language), SetString, GetString.
//
// Statuses: an unknown package-list handle is EFI_NOT_FOUND everywhere; a
// language the list has no string package for is EFI_INVALID_PARAMETER for
// NewString (nothing could hold the string), EFI_NOT_FOUND for SetString and
// EFI_INVALID_LANGUAGE for GetString when the id exists in another language.
//
// Every member is recorded as a call and checks Boot().ShouldFail first, under
// the names "HiiNewPackageList", "HiiRemovePackageList", ..., "HiiNewString",
// "HiiGetString", "HiiSetString", "HiiGetLanguages", "HiiGetSecondaryLanguages".
// The config-routing, font and image protocols are installed as records whose
// every slot reports misuse: they are located by drivers but never called.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/hii_package_list.h"
#include "runtime/uefi/hii.h"

namespace platform {

class Platform;

// Which protocols Install puts on the handle.
struct HiiProtocolSelection {
  bool Database = true;
  bool String = true;
  bool ConfigRouting = true;
  bool Font = true;
  bool Image = true;
};

class HiiDatabaseModel {
 public:
  explicit HiiDatabaseModel(Platform &owner);
  ~HiiDatabaseModel();
  HiiDatabaseModel(const HiiDatabaseModel &) = delete;
  HiiDatabaseModel &operator=(const HiiDatabaseModel &) = delete;

  // Installs the selected protocols on one new handle and returns it.
  EFI_HANDLE Install(HiiProtocolSelection which = HiiProtocolSelection());
  EFI_HII_DATABASE_PROTOCOL *Database() { return &database_.Protocol; }
  EFI_HII_STRING_PROTOCOL *Strings() { return &strings_.Protocol; }

  static constexpr size_t kMaxPackageList = 16 << 20;

  using StringPackage = formats::HiiStringPackage;
  // A registered list: the parsed packages (LastStringId also rises with the
  // ids NewString creates) and what it was registered with.
  struct PackageList : formats::HiiPackageList {
    EFI_HII_HANDLE Handle = nullptr;
    EFI_HANDLE Driver = nullptr;
    std::vector<uint8_t> Bytes;  // the list as it was registered
  };
  const std::vector<PackageList> &Lists() const { return lists_; }
  const PackageList *Find(EFI_HII_HANDLE handle) const;

  // Every NewString and SetString, with a copy of the whole pool block that
  // held the caller's string (empty when the string was not in pool).
  struct StringCall {
    std::string Member;
    EFI_HII_HANDLE List;
    EFI_STRING_ID Id;  // the id asked for (SetString) or assigned (NewString)
    std::string Language;
    std::u16string Text;
    std::vector<uint8_t> Buffer;
    EFI_STATUS Status;
  };
  const std::vector<StringCall> &StringCalls() const { return string_calls_; }

  // Typed members behind the protocol tables.
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver,
                            EFI_HII_HANDLE *handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS ListPackageLists(UINT8 type, const EFI_GUID *guid, UINTN *length,
                              EFI_HII_HANDLE *buffer);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE handle, UINTN *size,
                                EFI_HII_PACKAGE_LIST_HEADER *buffer);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE *driver);
  EFI_STATUS NewString(EFI_HII_HANDLE list, EFI_STRING_ID *id, const CHAR8 *language,
                       const CHAR16 *language_name, const CHAR16 *string);
  EFI_STATUS GetString(const CHAR8 *language, EFI_HII_HANDLE list, EFI_STRING_ID id, CHAR16 *string,
                       UINTN *size, EFI_FONT_INFO **font);
  EFI_STATUS SetString(EFI_HII_HANDLE list, EFI_STRING_ID id, const CHAR8 *language,
                       const CHAR16 *string);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE list, CHAR8 *languages, UINTN *size);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE list, const CHAR8 *primary, CHAR8 *secondary,
                                   UINTN *size);
  // Members not modelled (notifications, keyboard layouts, updates) land here.
  EFI_STATUS Unmodelled(const char *member);

 private:
  struct DatabaseInstance {
    EFI_HII_DATABASE_PROTOCOL Protocol;
    uint64_t Signature;
    HiiDatabaseModel *Model;
  };
  struct StringInstance {
    EFI_HII_STRING_PROTOCOL Protocol;
    uint64_t Signature;
    HiiDatabaseModel *Model;
  };
  // A record of slots that must never be called.
  struct NeverCalledRecord {
    void *Slots[32];
  };
  Platform &owner_;
  DatabaseInstance database_{};
  StringInstance strings_{};
  NeverCalledRecord config_routing_{}, font_{}, image_{};
  std::vector<PackageList> lists_;
  std::map<EFI_HII_HANDLE, uint64_t *> handle_words_;
  std::vector<StringCall> string_calls_;

  bool Enter(const char *member, EFI_STATUS *status);
  PackageList *FindList(EFI_HII_HANDLE handle);
  void RecordStringCall(const char *member, EFI_HII_HANDLE list, EFI_STRING_ID id,
                        const CHAR8 *language, const CHAR16 *string, EFI_STATUS status);

 public:
  // The model behind a protocol pointer, or null (with a misuse report).
  static HiiDatabaseModel *FromThis(const EFI_HII_DATABASE_PROTOCOL *self);
  static HiiDatabaseModel *FromThis(const EFI_HII_STRING_PROTOCOL *self);
};

}  // namespace platform

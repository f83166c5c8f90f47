/*
 * Models the HII database and string protocols in memory, with the config routing, font and image
 * protocols present only as tables that report being called. A call enters through an EFIAPI
 * entry, which recovers the model from This by signature and forwards to a typed method. The
 * method passes through Enter, for call recording and planned faults, before it looks at its
 * arguments. Registration parses a package list and also keeps its raw bytes: string calls work on
 * the parsed packages, export returns the bytes. NewString and SetString log their outcome along
 * with the caller's text, so that the calls can be inspected afterwards.
 */
#include "platform/hii_database.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"
#include "formats/error.h"
#include "platform/platform.h"

namespace platform {
namespace {

// The constructor stamps these into the two protocol instances, and FromThis compares them to tell
// its own instance from another pointer. They must differ from each other, or a database This
// passed to a string member would go unnoticed.
constexpr uint64_t kDatabaseSignature = 0x4244494948424448ULL;
constexpr uint64_t kStringSignature = 0x5354494948535448ULL;
// Longest caller string read, in 16-bit units, before it counts as unterminated.
constexpr size_t kMaxString = 0x8000;

// Copies a result into the caller's buffer; an empty result copies nothing,
// so a caller that passed no buffer (size 0) is never handed to memcpy.
void CopyOut(void *buffer, const void *result, size_t size) {
  if (size != 0) std::memcpy(buffer, result, size);
}

// ---- EFIAPI shims ----

template <typename Self, typename Body>
EFI_STATUS Member(const Self *self, Body body) {
  // The type of self selects the FromThis overload. This is resolved before the body runs, so a
  // foreign This gets EFI_INVALID_PARAMETER without reaching a typed method, and Enter neither
  // records the call nor checks it against a fault plan.
  return GuardedService([&](Platform &) -> EFI_STATUS {
    HiiDatabaseModel *model = HiiDatabaseModel::FromThis(self);
    if (model == nullptr) return EFI_INVALID_PARAMETER;
    return body(*model);
  });
}

EFI_STATUS EFIAPI NewPackageListEntry(const EFI_HII_DATABASE_PROTOCOL *self,
                                      const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver,
                                      EFI_HII_HANDLE *handle) {
  return Member(self, [&](HiiDatabaseModel &m) { return m.NewPackageList(list, driver, handle); });
}
EFI_STATUS EFIAPI RemovePackageListEntry(const EFI_HII_DATABASE_PROTOCOL *self,
                                         EFI_HII_HANDLE handle) {
  return Member(self, [&](HiiDatabaseModel &m) { return m.RemovePackageList(handle); });
}
// Entries that end in Unmodelled leave their other parameters unnamed because nothing reads them.
// The string passed on is the name the call is recorded under and the one a FaultPlan has to use.
EFI_STATUS EFIAPI UpdatePackageListEntry(const EFI_HII_DATABASE_PROTOCOL *self, EFI_HII_HANDLE,
                                         const EFI_HII_PACKAGE_LIST_HEADER *) {
  return Member(self, [&](HiiDatabaseModel &m) { return m.Unmodelled("HiiUpdatePackageList"); });
}
EFI_STATUS EFIAPI ListPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL *self, UINT8 type,
                                        const EFI_GUID *guid, UINTN *length,
                                        EFI_HII_HANDLE *buffer) {
  return Member(self, [&](HiiDatabaseModel &m) {
    return m.ListPackageLists(type, guid, length, buffer);
  });
}
EFI_STATUS EFIAPI ExportPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL *self,
                                          EFI_HII_HANDLE handle, UINTN *size,
                                          EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  return Member(self,
                [&](HiiDatabaseModel &m) { return m.ExportPackageLists(handle, size, buffer); });
}
EFI_STATUS EFIAPI RegisterPackageNotifyEntry(const EFI_HII_DATABASE_PROTOCOL *self, UINT8,
                                             const EFI_GUID *, EFI_HII_DATABASE_NOTIFY,
                                             EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE *) {
  return Member(self,
                [&](HiiDatabaseModel &m) { return m.Unmodelled("HiiRegisterPackageNotify"); });
}
EFI_STATUS EFIAPI UnregisterPackageNotifyEntry(const EFI_HII_DATABASE_PROTOCOL *self, EFI_HANDLE) {
  return Member(self,
                [&](HiiDatabaseModel &m) { return m.Unmodelled("HiiUnregisterPackageNotify"); });
}
EFI_STATUS EFIAPI FindKeyboardLayoutsEntry(const EFI_HII_DATABASE_PROTOCOL *self, UINT16 *,
                                           EFI_GUID *) {
  return Member(self, [&](HiiDatabaseModel &m) { return m.Unmodelled("HiiFindKeyboardLayouts"); });
}
EFI_STATUS EFIAPI GetKeyboardLayoutEntry(const EFI_HII_DATABASE_PROTOCOL *self, const EFI_GUID *,
                                         UINT16 *, VOID *) {
  return Member(self, [&](HiiDatabaseModel &m) { return m.Unmodelled("HiiGetKeyboardLayout"); });
}
EFI_STATUS EFIAPI SetKeyboardLayoutEntry(const EFI_HII_DATABASE_PROTOCOL *self, const EFI_GUID *) {
  return Member(self, [&](HiiDatabaseModel &m) { return m.Unmodelled("HiiSetKeyboardLayout"); });
}
EFI_STATUS EFIAPI GetPackageListHandleEntry(const EFI_HII_DATABASE_PROTOCOL *self,
                                            EFI_HII_HANDLE handle, EFI_HANDLE *driver) {
  return Member(self, [&](HiiDatabaseModel &m) { return m.GetPackageListHandle(handle, driver); });
}

// The font information is dropped here, so a string is stored as text alone.
EFI_STATUS EFIAPI NewStringEntry(const EFI_HII_STRING_PROTOCOL *self, EFI_HII_HANDLE list,
                                 EFI_STRING_ID *id, const CHAR8 *language,
                                 const CHAR16 *language_name, const CHAR16 *string,
                                 const EFI_FONT_INFO *) {
  return Member(self, [&](HiiDatabaseModel &m) {
    return m.NewString(list, id, language, language_name, string);
  });
}
EFI_STATUS EFIAPI GetStringEntry(const EFI_HII_STRING_PROTOCOL *self, const CHAR8 *language,
                                 EFI_HII_HANDLE list, EFI_STRING_ID id, EFI_STRING string,
                                 UINTN *size, EFI_FONT_INFO **font) {
  return Member(self, [&](HiiDatabaseModel &m) {
    return m.GetString(language, list, id, string, size, font);
  });
}
EFI_STATUS EFIAPI SetStringEntry(const EFI_HII_STRING_PROTOCOL *self, EFI_HII_HANDLE list,
                                 EFI_STRING_ID id, const CHAR8 *language, const CHAR16 *string,
                                 const EFI_FONT_INFO *) {
  return Member(self, [&](HiiDatabaseModel &m) { return m.SetString(list, id, language, string); });
}
EFI_STATUS EFIAPI GetLanguagesEntry(const EFI_HII_STRING_PROTOCOL *self, EFI_HII_HANDLE list,
                                    CHAR8 *languages, UINTN *size) {
  return Member(self, [&](HiiDatabaseModel &m) { return m.GetLanguages(list, languages, size); });
}
EFI_STATUS EFIAPI GetSecondaryLanguagesEntry(const EFI_HII_STRING_PROTOCOL *self,
                                             EFI_HII_HANDLE list, const CHAR8 *primary,
                                             CHAR8 *secondary, UINTN *size) {
  return Member(self, [&](HiiDatabaseModel &m) {
    return m.GetSecondaryLanguages(list, primary, secondary, size);
  });
}

// Takes no arguments, which is safe for any slot under both conventions: the
// caller owns its arguments and cleans them up.
EFI_STATUS EFIAPI NeverCalledEntry() {
  // Does not go through Member: with no parameters there is no This to resolve, so the report goes
  // to whichever platform is active, and without one the call just returns the error.
  if (Platform::Active() != nullptr) {
    Platform::Active()->ReportMisuse("an HII protocol that is never called was called");
  }
  return EFI_UNSUPPORTED;
}

// The terminator must lie within the first 0x8000 units, so the longest accepted string has 32767
// characters. On false, out still holds the 32768 units read, which RecordStringCall keeps. The
// caller must rule out a null string first.
bool ReadCallerString(const CHAR16 *string, std::u16string *out) {
  out->clear();
  for (size_t i = 0; i < kMaxString; ++i) {
    if (string[i] == 0) return true;
    out->push_back(char16_t(string[i]));
  }
  return false;
}

// Joins the languages in package order: packages for en-US and fr-FR give "en-US;fr-FR", and a
// list without string packages gives an empty text.
std::string LanguageList(const HiiDatabaseModel::PackageList &list) {
  std::string text;
  for (const HiiDatabaseModel::StringPackage &package : list.StringPackages) {
    if (!text.empty()) text += ';';
    text += package.Language;
  }
  return text;
}

}  // namespace

// Both instances store a pointer back to this object, and Install publishes the addresses of its
// members, so the model has to stay at one address for as long as images can call the protocols.
HiiDatabaseModel::HiiDatabaseModel(Platform &owner) : owner_(owner) {
  EFI_HII_DATABASE_PROTOCOL &db = database_.Protocol;
  db.NewPackageList = NewPackageListEntry;
  db.RemovePackageList = RemovePackageListEntry;
  db.UpdatePackageList = UpdatePackageListEntry;
  db.ListPackageLists = ListPackageListsEntry;
  db.ExportPackageLists = ExportPackageListsEntry;
  db.RegisterPackageNotify = RegisterPackageNotifyEntry;
  db.UnregisterPackageNotify = UnregisterPackageNotifyEntry;
  db.FindKeyboardLayouts = FindKeyboardLayoutsEntry;
  db.GetKeyboardLayout = GetKeyboardLayoutEntry;
  db.SetKeyboardLayout = SetKeyboardLayoutEntry;
  db.GetPackageListHandle = GetPackageListHandleEntry;
  database_.Signature = kDatabaseSignature;
  database_.Model = this;
  EFI_HII_STRING_PROTOCOL &st = strings_.Protocol;
  st.NewString = NewStringEntry;
  st.GetString = GetStringEntry;
  st.SetString = SetStringEntry;
  st.GetLanguages = GetLanguagesEntry;
  st.GetSecondaryLanguages = GetSecondaryLanguagesEntry;
  strings_.Signature = kStringSignature;
  strings_.Model = this;
  // These three protocols are treated as bare arrays of function slots. The slot is taken by
  // reference so that the assignment lands in the record itself; a slot left out would be a null
  // call for the image.
  for (NeverCalledRecord *record : {&config_routing_, &font_, &image_}) {
    for (void *&slot : record->Slots) slot = reinterpret_cast<void *>(NeverCalledEntry);
  }
}

HiiDatabaseModel::~HiiDatabaseModel() {
  database_.Signature = 0;
  strings_.Signature = 0;
  // Handle words are released only here. RemovePackageList leaves the word allocated, so the
  // address of a removed list cannot come back as the handle of a newer one while the model lives.
  for (auto &entry : handle_words_) delete entry.second;
}

// Puts the selected protocols on one new handle; with nothing selected the handle stays bare.
// Another call makes another handle that carries the same instances, so both lead to the same
// database.
EFI_HANDLE HiiDatabaseModel::Install(HiiProtocolSelection which) {
  EFI_HANDLE handle = owner_.Boot().NewHandle();
  BootServicesModel &boot = owner_.Boot();
  if (which.Database) boot.AddProtocol(handle, EFI_HII_DATABASE_PROTOCOL_GUID, &database_.Protocol);
  if (which.String) boot.AddProtocol(handle, EFI_HII_STRING_PROTOCOL_GUID, &strings_.Protocol);
  if (which.ConfigRouting) {
    boot.AddProtocol(handle, EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, &config_routing_);
  }
  if (which.Font) boot.AddProtocol(handle, EFI_HII_FONT_PROTOCOL_GUID, &font_);
  if (which.Image) boot.AddProtocol(handle, EFI_HII_IMAGE_PROTOCOL_GUID, &image_);
  return handle;
}

// The cast relies on Protocol sitting at the very start of DatabaseInstance; moving it would make
// Signature and Model be read from the wrong place. The null test comes first in the condition, so
// a null This is reported without being dereferenced.
HiiDatabaseModel *HiiDatabaseModel::FromThis(const EFI_HII_DATABASE_PROTOCOL *self) {
  const DatabaseInstance *instance = reinterpret_cast<const DatabaseInstance *>(self);
  if (self != nullptr && instance->Signature == kDatabaseSignature) return instance->Model;
  if (Platform::Active() != nullptr) {
    Platform::Active()->ReportMisuse("EFI_HII_DATABASE_PROTOCOL called with a foreign This");
  }
  return nullptr;
}

// Same scheme as the database overload, and it likewise needs Protocol at the start of
// StringInstance.
HiiDatabaseModel *HiiDatabaseModel::FromThis(const EFI_HII_STRING_PROTOCOL *self) {
  const StringInstance *instance = reinterpret_cast<const StringInstance *>(self);
  if (self != nullptr && instance->Signature == kStringSignature) return instance->Model;
  if (Platform::Active() != nullptr) {
    Platform::Active()->ReportMisuse("EFI_HII_STRING_PROTOCOL called with a foreign This");
  }
  return nullptr;
}

// True means stop: the caller must return *status at once. On false, status may be unset and must
// not be used. Recording comes first, so a call that a fault plan fails still shows up as made.
// The one name serves both the record and the plan lookup.
bool HiiDatabaseModel::Enter(const char *member, EFI_STATUS *status) {
  owner_.RecordCall(member);
  return owner_.Boot().ShouldFail(member, status);
}

// A planned fault takes precedence: the call then returns the plan's status and no misuse is
// reported.
EFI_STATUS HiiDatabaseModel::Unmodelled(const char *member) {
  EFI_STATUS status;
  if (Enter(member, &status)) return status;
  owner_.ReportMisuse(std::string(member) + " is not modelled");
  return EFI_UNSUPPORTED;
}

// A null handle matches nothing. The result points into lists_, so it must not be kept once that
// list is removed.
const HiiDatabaseModel::PackageList *HiiDatabaseModel::Find(EFI_HII_HANDLE handle) const {
  for (const PackageList &list : lists_) {
    if (list.Handle == handle && handle != nullptr) return &list;
  }
  return nullptr;
}

HiiDatabaseModel::PackageList *HiiDatabaseModel::FindList(EFI_HII_HANDLE handle) {
  // Casting const away is sound because this overload is itself non-const, so the list belongs to
  // a modifiable object.
  return const_cast<PackageList *>(Find(handle));
}

EFI_STATUS HiiDatabaseModel::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list,
                                            EFI_HANDLE driver, EFI_HII_HANDLE *handle) {
  EFI_STATUS status;
  if (Enter("HiiNewPackageList", &status)) return status;
  if (list == nullptr || handle == nullptr) {
    owner_.ReportMisuse("HiiNewPackageList with a null list or handle pointer");
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(list);
  // The length is read from the raw header bytes as little-endian, independent of host byte order
  // and of the alignment of the caller's pointer.
  uint32_t size =
      formats::LoadLe32(bytes + __builtin_offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  // This has to precede the parse and the copy below, because the caller's own length decides how
  // many bytes both of them cover.
  if (size > kMaxPackageList) {
    owner_.ReportMisuse("HiiNewPackageList: PackageLength " + std::to_string(size) +
                        " is not sane");
    return EFI_INVALID_PARAMETER;
  }
  PackageList parsed;
  // A malformed list surfaces as formats::Error and is turned into a status here. Nothing has been
  // stored yet, so a rejected list leaves the database and *handle as they were.
  try {
    // Assigns only the parsed base part; the raw bytes, driver and handle belong to the derived
    // type and are filled in below.
    static_cast<formats::HiiPackageList &>(parsed) = formats::ParseHiiPackageList(bytes, size);
  } catch (const formats::Error &e) {
    owner_.ReportMisuse(std::string("HiiNewPackageList: ") + e.what());
    return EFI_INVALID_PARAMETER;
  }
  // A private copy, which ExportPackageLists later returns unchanged.
  parsed.Bytes.assign(bytes, bytes + size);
  parsed.Driver = driver;
  // A handle is the address of a word of its own, so handles never collide.
  uint64_t *word = new uint64_t(lists_.size());
  // Only the address identifies the list. The word's content is the number of lists at this moment
  // and can repeat after a removal.
  parsed.Handle = word;
  handle_words_[word] = word;
  // parsed is moved from here, so the handle is handed out through word. *handle is written last
  // and only on success.
  lists_.push_back(std::move(parsed));
  *handle = word;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabaseModel::RemovePackageList(EFI_HII_HANDLE handle) {
  EFI_STATUS status;
  if (Enter("HiiRemovePackageList", &status)) return status;
  // Only the list goes away, so using its handle again, including for a second removal, finds
  // nothing.
  auto it = std::find_if(lists_.begin(), lists_.end(),
                         [&](const PackageList &l) { return l.Handle == handle; });
  if (handle == nullptr || it == lists_.end()) return EFI_NOT_FOUND;
  lists_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabaseModel::ListPackageLists(UINT8 type, const EFI_GUID *guid, UINTN *length,
                                              EFI_HII_HANDLE *buffer) {
  EFI_STATUS status;
  if (Enter("HiiListPackageLists", &status)) return status;
  // A null buffer is accepted only with a length of 0, which is how a caller asks for the size it
  // needs.
  if (length == nullptr || (buffer == nullptr && *length != 0)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> found;
  for (const PackageList &list : lists_) {
    // The ALL type takes a list whatever it contains, even one with no packages; any other type
    // has to appear among the list's package types.
    bool match = type == EFI_HII_PACKAGE_TYPE_ALL ||
                 std::find(list.PackageTypes.begin(), list.PackageTypes.end(), type) !=
                     list.PackageTypes.end();
    if (type == EFI_HII_PACKAGE_TYPE_GUID && guid == nullptr) return EFI_INVALID_PARAMETER;
    if (match) found.push_back(list.Handle);
  }
  // Comes before the size check, so a size query with no match returns EFI_NOT_FOUND and leaves
  // *length alone.
  if (found.empty()) return EFI_NOT_FOUND;
  UINTN needed = found.size() * sizeof(EFI_HII_HANDLE);
  // With 8-byte handles, three matches need 24 bytes: a *length of 16 is raised to 24, and the
  // buffer stays untouched. On success *length becomes the bytes actually written.
  if (*length < needed) {
    *length = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyOut(buffer, found.data(), needed);
  *length = needed;
  return EFI_SUCCESS;
}

// Exports the list as registered; strings created later are not folded in.
EFI_STATUS HiiDatabaseModel::ExportPackageLists(EFI_HII_HANDLE handle, UINTN *size,
                                                EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  EFI_STATUS status;
  if (Enter("HiiExportPackageLists", &status)) return status;
  if (size == nullptr || (buffer == nullptr && *size != 0)) return EFI_INVALID_PARAMETER;
  // A null handle asks for all lists at once. Unmodelled runs Enter again under this longer name,
  // so such a call is recorded under both names and can be failed through either.
  if (handle == nullptr) return Unmodelled("HiiExportPackageLists of every list");
  const PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  UINTN needed = list->Bytes.size();
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyOut(buffer, list->Bytes.data(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabaseModel::GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE *driver) {
  EFI_STATUS status;
  if (Enter("HiiGetPackageListHandle", &status)) return status;
  if (driver == nullptr) return EFI_INVALID_PARAMETER;
  const PackageList *list = Find(handle);
  // An unknown handle is an invalid parameter here, unlike the EFI_NOT_FOUND of the other lookups.
  // The driver returned is whatever was given at registration, which is not checked for null.
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  *driver = list->Driver;
  return EFI_SUCCESS;
}

// Logs one NewString or SetString with its result. If the text lies in a live pool block, the
// whole block is copied too, including what follows the terminator, so the log does not depend on
// the caller keeping the memory.
void HiiDatabaseModel::RecordStringCall(const char *member, EFI_HII_HANDLE list, EFI_STRING_ID id,
                                        const CHAR8 *language, const CHAR16 *string,
                                        EFI_STATUS status) {
  StringCall call{member, list, id, language != nullptr ? language : "", {}, {}, status};
  if (string != nullptr) {
    // The result is ignored on purpose of logging: an unterminated string is kept as far as it was
    // read.
    ReadCallerString(string, &call.Text);
    const auto &blocks = owner_.Boot().Blocks();
    // Finds the first block starting above the string, so the one before it is the only block that
    // can contain it. With blocks at 0x1000 (size 0x40) and 0x2000, a string at 0x1010 finds
    // 0x2000, steps back to 0x1000, and lies below 0x1040, so those 64 bytes are copied.
    auto it = blocks.upper_bound(const_cast<CHAR16 *>(string));
    if (it != blocks.begin()) {
      --it;
      const uint8_t *start = static_cast<const uint8_t *>(it->first);
      const uint8_t *at = reinterpret_cast<const uint8_t *>(string);
      // A string outside the pool, such as a literal, fails this range test and leaves Buffer
      // empty.
      if (at >= start && at < start + it->second.Size) {
        call.Buffer.assign(start, start + it->second.Size);
      }
    }
  }
  string_calls_.push_back(std::move(call));
}

EFI_STATUS HiiDatabaseModel::NewString(EFI_HII_HANDLE handle, EFI_STRING_ID *id,
                                       const CHAR8 *language, const CHAR16 *,
                                       const CHAR16 *string) {
  EFI_STATUS status;
  if (Enter("HiiNewString", &status)) {
    // A call failed by a fault plan is logged as well, with id 0 because none was assigned.
    RecordStringCall("NewString", handle, 0, language, string, status);
    return status;
  }
  // The exits below return through this lambda, so the logged status and id match what the caller
  // gets. A new exit has to do the same or its call goes missing from the log.
  auto finish = [&](EFI_STATUS result, EFI_STRING_ID assigned) {
    RecordStringCall("NewString", handle, assigned, language, string, result);
    return result;
  };
  if (id == nullptr || language == nullptr || string == nullptr) {
    return finish(EFI_INVALID_PARAMETER, 0);
  }
  PackageList *list = FindList(handle);
  if (list == nullptr) return finish(EFI_NOT_FOUND, 0);
  std::u16string text;
  if (!ReadCallerString(string, &text)) {
    owner_.ReportMisuse("HiiNewString with an unterminated string");
    return finish(EFI_INVALID_PARAMETER, 0);
  }
  for (StringPackage &package : list->StringPackages) {
    // Languages are compared exactly: "en" does not select an "en-US" package.
    if (package.Language != language) continue;
    // Ids are numbered across the whole list, not per language. From 0xFFFE the next id is 0xFFFF,
    // and after that the call fails; without this check the 16-bit id would wrap to 0, which
    // SetString treats as no string.
    if (list->LastStringId >= 0xFFFF) return finish(EFI_OUT_OF_RESOURCES, 0);
    EFI_STRING_ID assigned = EFI_STRING_ID(++list->LastStringId);
    package.Text[assigned] = text;
    *id = assigned;
    return finish(EFI_SUCCESS, assigned);
  }
  // No package has this language. None is created, and *id stays unwritten.
  return finish(EFI_INVALID_PARAMETER, 0);
}

EFI_STATUS HiiDatabaseModel::SetString(EFI_HII_HANDLE handle, EFI_STRING_ID id,
                                       const CHAR8 *language, const CHAR16 *string) {
  EFI_STATUS status;
  // Declared ahead of Enter so that a planned fault is logged through it too.
  auto finish = [&](EFI_STATUS result) {
    RecordStringCall("SetString", handle, id, language, string, result);
    return result;
  };
  if (Enter("HiiSetString", &status)) return finish(status);
  if (language == nullptr || string == nullptr) return finish(EFI_INVALID_PARAMETER);
  PackageList *list = FindList(handle);
  // The upper bound is list-wide, so a valid id need not have text in this language yet. An id
  // that NewString created for en-US can be given its fr-FR text here.
  if (list == nullptr || id == 0 || id > list->LastStringId) return finish(EFI_NOT_FOUND);
  std::u16string text;
  if (!ReadCallerString(string, &text)) {
    owner_.ReportMisuse("HiiSetString with an unterminated string");
    return finish(EFI_INVALID_PARAMETER);
  }
  for (StringPackage &package : list->StringPackages) {
    if (package.Language != language) continue;
    package.Text[id] = text;
    return finish(EFI_SUCCESS);
  }
  return finish(EFI_NOT_FOUND);
}

EFI_STATUS HiiDatabaseModel::GetString(const CHAR8 *language, EFI_HII_HANDLE handle,
                                       EFI_STRING_ID id, CHAR16 *string, UINTN *size,
                                       EFI_FONT_INFO **font) {
  EFI_STATUS status;
  if (Enter("HiiGetString", &status)) return status;
  if (language == nullptr || size == nullptr || (string == nullptr && *size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  const std::u16string *text = nullptr;
  bool elsewhere = false;
  // Looks through all packages to tell two failures apart: an id that has text only in other
  // languages gives EFI_INVALID_LANGUAGE, an id with no text anywhere gives EFI_NOT_FOUND.
  for (const StringPackage &package : list->StringPackages) {
    auto it = package.Text.find(id);
    if (it == package.Text.end()) continue;
    if (package.Language == language)
      text = &it->second;
    else
      elsewhere = true;
  }
  if (text == nullptr) return elsewhere ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
  // Sizes are in bytes and include the terminator, so "Hi" needs 6.
  UINTN needed = (text->size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyOut(string, text->c_str(), needed);
  *size = needed;
  // No font information is stored, so a successful call reports null for it.
  if (font != nullptr) *font = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabaseModel::GetLanguages(EFI_HII_HANDLE handle, CHAR8 *languages, UINTN *size) {
  EFI_STATUS status;
  if (Enter("HiiGetLanguages", &status)) return status;
  if (size == nullptr || (languages == nullptr && *size != 0)) return EFI_INVALID_PARAMETER;
  const PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  std::string text = LanguageList(*list);
  // Counts the terminator: "en-US;fr-FR" needs 12 bytes, and a list without string packages needs
  // 1.
  UINTN needed = text.size() + 1;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyOut(languages, text.c_str(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

// No list of this model declares secondary languages.
EFI_STATUS HiiDatabaseModel::GetSecondaryLanguages(EFI_HII_HANDLE handle, const CHAR8 *primary,
                                                   CHAR8 *secondary, UINTN *size) {
  EFI_STATUS status;
  if (Enter("HiiGetSecondaryLanguages", &status)) return status;
  if (primary == nullptr || size == nullptr || (secondary == nullptr && *size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  // A primary language the list has still ends in EFI_NOT_FOUND, since it has no secondaries; one
  // it lacks is EFI_INVALID_LANGUAGE. The buffer and *size are not written on either path.
  for (const StringPackage &package : list->StringPackages) {
    if (package.Language == primary) return EFI_NOT_FOUND;
  }
  return EFI_INVALID_LANGUAGE;
}

}  // namespace platform

/*
 * Keeps SMBIOS records in memory and serves them through a protocol table of EFIAPI entries. An
 * entry recovers the model from its This pointer and forwards to the typed member behind it, which
 * tests may also call directly. The typed members share records_, a plain vector in order of
 * addition, and look records up by scanning it. A record is checked once, when it is added; string
 * reading and updating then rely on the checked layout. The protocol instance lives inside the
 * model, so the model has to outlive whoever still holds the protocol pointer.
 */
#include "platform/smbios_database.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr uint64_t kSignature = 0x5342444D53424D53ULL;  // "SMBSMDBS"

// Offset one past the string-set's double NUL, or 0 when it does not close
// within `limit` bytes of the formatted area.
size_t StructureSize(const uint8_t *bytes, size_t limit) {
  // The search starts behind the formatted area because its fields may hold zero pairs of their
  // own. A bare header with Length 4 and NULs at offsets 4 and 5 gives 6; with the one string "A"
  // the NULs are at 5 and 6 and the size is 7.
  size_t length = bytes[SMBIOS_LENGTH_OFFSET];
  for (size_t at = length; at + 1 < length + limit; ++at) {
    if (bytes[at] == 0 && bytes[at + 1] == 0) return at + 2;
  }
  return 0;
}

// The platform GuardedService passes in is ignored, as the model found through This knows its own
// owner. A call still needs some active platform, or it ends in EFI_NOT_READY before This is
// looked at.
template <typename Body>
EFI_STATUS Member(const EFI_SMBIOS_PROTOCOL *self, Body body) {
  return GuardedService([&](Platform &) -> EFI_STATUS {
    SmbiosDatabaseModel *model = SmbiosDatabaseModel::FromThis(self);
    if (model == nullptr) return EFI_INVALID_PARAMETER;
    return body(*model);
  });
}

EFI_STATUS EFIAPI AddEntry(const EFI_SMBIOS_PROTOCOL *self, EFI_HANDLE producer,
                           EFI_SMBIOS_HANDLE *handle, EFI_SMBIOS_TABLE_HEADER *record) {
  return Member(self, [&](SmbiosDatabaseModel &m) { return m.Add(producer, handle, record); });
}

EFI_STATUS EFIAPI UpdateStringEntry(const EFI_SMBIOS_PROTOCOL *self, EFI_SMBIOS_HANDLE *handle,
                                    UINTN *number, CHAR8 *string) {
  return Member(self,
                [&](SmbiosDatabaseModel &m) { return m.UpdateString(handle, number, string); });
}

EFI_STATUS EFIAPI RemoveEntry(const EFI_SMBIOS_PROTOCOL *self, EFI_SMBIOS_HANDLE handle) {
  return Member(self, [&](SmbiosDatabaseModel &m) { return m.Remove(handle); });
}

EFI_STATUS EFIAPI GetNextEntry(const EFI_SMBIOS_PROTOCOL *self, EFI_SMBIOS_HANDLE *handle,
                               EFI_SMBIOS_TYPE *type, EFI_SMBIOS_TABLE_HEADER **record,
                               EFI_HANDLE *producer) {
  return Member(self,
                [&](SmbiosDatabaseModel &m) { return m.GetNext(handle, type, record, producer); });
}

}  // namespace

SmbiosDatabaseModel::SmbiosDatabaseModel(Platform &owner, uint8_t major, uint8_t minor)
    : owner_(owner) {
  instance_.Protocol.Add = AddEntry;
  instance_.Protocol.UpdateString = UpdateStringEntry;
  instance_.Protocol.Remove = RemoveEntry;
  instance_.Protocol.GetNext = GetNextEntry;
  instance_.Protocol.MajorVersion = major;
  instance_.Protocol.MinorVersion = minor;
  // FromThis reads these two fields behind the protocol pointer: the signature to recognise the
  // instance, the pointer to get back here.
  instance_.Signature = kSignature;
  instance_.Model = this;
}

SmbiosDatabaseModel::~SmbiosDatabaseModel() { instance_.Signature = 0; }

EFI_HANDLE SmbiosDatabaseModel::Install() {
  EFI_HANDLE handle = owner_.Boot().NewHandle();
  owner_.Boot().AddProtocol(handle, EFI_SMBIOS_PROTOCOL_GUID, &instance_.Protocol);
  return handle;
}

SmbiosDatabaseModel *SmbiosDatabaseModel::FromThis(const EFI_SMBIOS_PROTOCOL *self) {
  // The cast holds because Protocol is the first member of Instance. Null is tested before the
  // signature is read. Without a model there is no owner to ask, so the report goes to the active
  // platform.
  const Instance *instance = reinterpret_cast<const Instance *>(self);
  if (self == nullptr || instance->Signature != kSignature) {
    if (Platform::Active() != nullptr) {
      Platform::Active()->ReportMisuse("EFI_SMBIOS_PROTOCOL called with a foreign This");
    }
    return nullptr;
  }
  return instance->Model;
}

// True means a failure was injected and the caller must return *status at once, before it looks at
// its arguments. Unlike EnterService, this records the call without checking its TPL.
bool SmbiosDatabaseModel::Enter(const char *member, EFI_STATUS *status) {
  owner_.RecordCall(member);
  return owner_.Boot().ShouldFail(member, status);
}

std::vector<std::string> SmbiosDatabaseModel::Record::Strings() const {
  std::vector<std::string> strings;
  // The string-set begins right after the formatted area and ends at the first empty string. With
  // Length 4, the bytes "A", NUL, "BC", NUL, NUL from offset 4 give "A" and "BC"; a set without
  // strings stops the loop at once.
  size_t at = Length();
  while (at < Bytes.size() && Bytes[at] != 0) {
    std::string text(reinterpret_cast<const char *>(&Bytes[at]));
    at += text.size() + 1;
    strings.push_back(text);
  }
  return strings;
}

std::vector<uint8_t> SmbiosDatabaseModel::Types() const {
  std::vector<uint8_t> types;
  for (const Record &r : records_) types.push_back(r.Type());
  return types;
}

// The result points into records_, so it must not be kept across an addition or a removal.
SmbiosDatabaseModel::Record *SmbiosDatabaseModel::Find(EFI_SMBIOS_HANDLE handle) {
  for (Record &r : records_) {
    if (r.Handle == handle) return &r;
  }
  return nullptr;
}

// The lowest handle not in use; 0xFFFE and 0xFFFF are reserved.
EFI_SMBIOS_HANDLE SmbiosDatabaseModel::FreeHandle() const {
  // Gaps left by removed records are filled first: with 0, 1 and 3 in use the answer is 2.
  for (uint32_t candidate = 0; candidate < SMBIOS_HANDLE_PI_RESERVED; ++candidate) {
    bool used = std::any_of(records_.begin(), records_.end(),
                            [&](const Record &r) { return r.Handle == candidate; });
    if (!used) return EFI_SMBIOS_HANDLE(candidate);
  }
  // All handles from 0 to 0xFFFD are taken. Add recognises this value and answers
  // EFI_OUT_OF_RESOURCES.
  return SMBIOS_HANDLE_PI_RESERVED;
}

EFI_STATUS SmbiosDatabaseModel::Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle,
                                    const EFI_SMBIOS_TABLE_HEADER *record) {
  EFI_STATUS status;
  if (Enter("SmbiosAdd", &status)) return status;
  if (handle == nullptr || record == nullptr) {
    owner_.ReportMisuse("SmbiosAdd with a null handle or record pointer");
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record);
  // This comes before the size search, which starts at offset Length: a Length of 2 would make it
  // take the header's handle bytes for strings.
  if (bytes[SMBIOS_LENGTH_OFFSET] < SMBIOS_HEADER_SIZE) {
    owner_.ReportMisuse("SmbiosAdd of a record with Length " +
                        std::to_string(bytes[SMBIOS_LENGTH_OFFSET]));
    return EFI_INVALID_PARAMETER;
  }
  size_t size = StructureSize(bytes, kMaxStringSet);
  if (size == 0) {
    owner_.ReportMisuse("SmbiosAdd of a record whose string-set is not closed");
    return EFI_INVALID_PARAMETER;
  }
  // The caller passes 0xFFFE to have a handle chosen, or the handle it wants. A wanted handle that
  // is taken is refused, never replaced by another one, which keeps handles unique.
  EFI_SMBIOS_HANDLE wanted = *handle;
  if (wanted == SMBIOS_HANDLE_PI_RESERVED) {
    wanted = FreeHandle();
    if (wanted == SMBIOS_HANDLE_PI_RESERVED) return EFI_OUT_OF_RESOURCES;
  } else if (wanted == 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  } else if (Find(wanted) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  Record copy{wanted, producer, record, std::vector<uint8_t>(bytes, bytes + size)};
  // The database's copy carries the handle it is known by.
  formats::StoreLe16(copy.Bytes, SMBIOS_HANDLE_OFFSET, wanted);
  // The caller's handle is written after the record is stored, so it stays unchanged if the vector
  // cannot grow and throws.
  records_.push_back(std::move(copy));
  *handle = wanted;
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosDatabaseModel::UpdateString(EFI_SMBIOS_HANDLE *handle, UINTN *string_number,
                                             const CHAR8 *string) {
  EFI_STATUS status;
  if (Enter("SmbiosUpdateString", &status)) return status;
  if (handle == nullptr || string_number == nullptr || string == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Record *r = Find(*handle);
  if (r == nullptr) return EFI_NOT_FOUND;
  std::vector<std::string> strings = r->Strings();
  // String numbers count from 1, and 0 in a field means no string, so 0 is refused like a number
  // past the end.
  if (*string_number == 0 || *string_number > strings.size()) return EFI_NOT_FOUND;
  strings[*string_number - 1] = string;
  // The record is rebuilt from its unchanged formatted area and the full list of strings. As the
  // strings keep their order, the string numbers in the formatted area still fit even when the new
  // text has another length.
  std::vector<uint8_t> bytes(r->Bytes.begin(), r->Bytes.begin() + r->Length());
  for (const std::string &text : strings) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  // One NUL is enough to close the set: the range check above ensures there is at least one
  // string, whose own NUL comes before it.
  bytes.push_back(0);
  // This replaces the buffer, so a record pointer handed out earlier by GetNext for this record is
  // no longer valid.
  r->Bytes = std::move(bytes);
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosDatabaseModel::Remove(EFI_SMBIOS_HANDLE handle) {
  EFI_STATUS status;
  if (Enter("SmbiosRemove", &status)) return status;
  auto it = std::find_if(records_.begin(), records_.end(),
                         [&](const Record &r) { return r.Handle == handle; });
  // An unknown handle is an invalid parameter here, while UpdateString and GetNext answer
  // EFI_NOT_FOUND for it.
  if (it == records_.end()) return EFI_INVALID_PARAMETER;
  records_.erase(it);
  return EFI_SUCCESS;
}

// Walks in order of addition; 0xFFFE starts the walk and marks its end.
EFI_STATUS SmbiosDatabaseModel::GetNext(EFI_SMBIOS_HANDLE *handle, EFI_SMBIOS_TYPE *type,
                                        EFI_SMBIOS_TABLE_HEADER **record, EFI_HANDLE *producer) {
  EFI_STATUS status;
  if (Enter("SmbiosGetNext", &status)) return status;
  if (handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  size_t from = 0;
  if (*handle != SMBIOS_HANDLE_PI_RESERVED) {
    Record *current = Find(*handle);
    // The walk continues from the caller's handle, so removing that record between two calls ends
    // it here, with *handle left as it was.
    if (current == nullptr) return EFI_NOT_FOUND;
    // The pointer difference is the record's index; a current record at index 2 makes the scan
    // start at 3.
    from = size_t(current - records_.data()) + 1;
  }
  for (size_t i = from; i < records_.size(); ++i) {
    // The caller receives a pointer to the database's own bytes, not a copy.
    Record &r = records_[i];
    if (type != nullptr && r.Type() != *type) continue;
    *handle = r.Handle;
    *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(r.Bytes.data());
    if (producer != nullptr) *producer = r.Producer;
    return EFI_SUCCESS;
  }
  *handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

}  // namespace platform

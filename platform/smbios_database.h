// EFI_SMBIOS_PROTOCOL of the platform model: the platform's SMBIOS database.
// It validates each record as real firmware must (header Length, a string-set
// closed by a double NUL within kMaxStringSet bytes), keeps its own copy under
// a unique handle, and remembers the order of additions. Every member checks
// Boot().ShouldFail("Smbios<Member>") first and is recorded as a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/uefi/smbios.h"

namespace platform {

class Platform;

class SmbiosDatabaseModel {
 public:
  explicit SmbiosDatabaseModel(Platform &owner, uint8_t major = 2, uint8_t minor = 8);
  ~SmbiosDatabaseModel();
  SmbiosDatabaseModel(const SmbiosDatabaseModel &) = delete;
  SmbiosDatabaseModel &operator=(const SmbiosDatabaseModel &) = delete;

  // Installs the protocol on a new handle of the owner and returns the handle.
  EFI_HANDLE Install();
  EFI_SMBIOS_PROTOCOL *Protocol() { return &instance_.Protocol; }

  static constexpr size_t kMaxStringSet = 0x10000;

  struct Record {
    EFI_SMBIOS_HANDLE Handle;
    EFI_HANDLE Producer;
    const void *Source;          // the record pointer the caller passed
    std::vector<uint8_t> Bytes;  // header (with the assigned handle) to the double NUL
    uint8_t Type() const { return Bytes[0]; }
    uint8_t Length() const { return Bytes[1]; }
    // Strings of the string-set, in order.
    std::vector<std::string> Strings() const;
  };
  // In order of addition.
  const std::vector<Record> &Records() const { return records_; }
  std::vector<uint8_t> Types() const;

  // Typed members behind the protocol table.
  EFI_STATUS Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle,
                 const EFI_SMBIOS_TABLE_HEADER *record);
  EFI_STATUS UpdateString(EFI_SMBIOS_HANDLE *handle, UINTN *string_number, const CHAR8 *string);
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE handle);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE *handle, EFI_SMBIOS_TYPE *type,
                     EFI_SMBIOS_TABLE_HEADER **record, EFI_HANDLE *producer);

 private:
  // The protocol comes first so that This leads back to the model.
  struct Instance {
    EFI_SMBIOS_PROTOCOL Protocol;
    uint64_t Signature;
    SmbiosDatabaseModel *Model;
  };
  Platform &owner_;
  Instance instance_{};
  std::vector<Record> records_;

  bool Enter(const char *member, EFI_STATUS *status);
  Record *Find(EFI_SMBIOS_HANDLE handle);
  EFI_SMBIOS_HANDLE FreeHandle() const;

 public:
  // The model behind a protocol pointer, or null (with a misuse report) when
  // the pointer is not one of ours.
  static SmbiosDatabaseModel *FromThis(const EFI_SMBIOS_PROTOCOL *self);
};

}  // namespace platform

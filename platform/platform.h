// The host platform model: a small, strict UEFI/PI firmware for running the
// drivers (their host builds and their loaded .efi images) on a workstation.
//
// A Platform owns a system table with boot and runtime services, a handle
// database, a variable store, a configuration table and the PI pieces the
// drivers use. Each instance is independent; the EFIAPI entry points of the
// service tables bounce into the instance that was activated last (the
// constructor activates it), since UEFI boot services carry no `This`.
// Table members the model does not provide answer EFI_UNSUPPORTED and are
// reported as misuse, so an image that reaches for one fails cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/boot_services.h"
#include "platform/console.h"
#include "platform/firmware_volume.h"
#include "formats/hob_list.h"
#include "platform/variable_store.h"
#include "runtime/uefi/system_table.h"

namespace platform {

class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // Makes this instance the one the service tables call into.
  void Activate();
  static Platform *Active();

  EFI_SYSTEM_TABLE *SystemTable() { return &system_table_; }
  BootServicesModel &Boot() { return boot_; }
  VariableStoreModel &Variables() { return variables_; }
  // The system table's ConOut and StdErr, and what images wrote to them.
  ConsoleModel &Console() { return console_; }
  const std::string &ConsoleText() const { return console_.Text(); }

  // Adds (or replaces) a configuration-table entry.
  void SetConfigurationTable(const EFI_GUID &guid, void *table);
  void RemoveConfigurationTable(const EFI_GUID &guid);
  // The entry's table, or null when there is none.
  void *FindConfigurationTable(const EFI_GUID &guid) const;
  // Publishes a built HOB list under EFI_HOB_LIST_GUID; the platform keeps it.
  void *PublishHobList(const formats::HobListBuilder &builder);

  // Creates a firmware volume holding `files` (each a complete FFS file) and
  // installs its FV2 protocol on a new device handle, which is returned.
  EFI_HANDLE AddFirmwareVolume(std::vector<std::vector<uint8_t>> files);
  FirmwareVolumeModel *FirmwareVolumeOn(EFI_HANDLE device);
  // The volume whose protocol instance this is, or null for a stray pointer.
  FirmwareVolumeModel *FirmwareVolumeFor(const EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol);

  // Misuse reports of every component (TPL errors, bad frees, leaks at
  // checkpoints, malformed packages ...), oldest first.
  const std::vector<std::string> &Misuse() const { return misuse_; }
  void ReportMisuse(std::string what) { misuse_.push_back(std::move(what)); }
  // Reports every pool block still outstanding that was allocated after
  // allocation number `serial` (take it from Boot().AllocationCount() before
  // the code under test runs) as a leak at `checkpoint`; returns their number.
  size_t ReportLeaksSince(uint64_t serial, const std::string &checkpoint);

  // Every service call with the TPL in force when it was made, oldest first.
  struct ServiceCall {
    std::string Service;
    EFI_TPL Tpl;
  };
  const std::vector<ServiceCall> &Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  void RecordCall(const char *service);
  // Records the call and reports misuse when it is made above `max_tpl`.
  void EnterService(const char *service, EFI_TPL max_tpl);
  // Records a call of a table member the model does not provide, reports it
  // as misuse and answers EFI_UNSUPPORTED.
  EFI_STATUS Unprovided(const char *member);

 private:
  EFI_SYSTEM_TABLE system_table_{};
  std::vector<EFI_CONFIGURATION_TABLE> config_table_;
  BootServicesModel boot_;
  VariableStoreModel variables_;
  ConsoleModel console_;
  // 64-bit words keep every published list 8-byte aligned.
  std::vector<std::unique_ptr<std::vector<uint64_t>>> hob_lists_;
  std::vector<std::unique_ptr<FirmwareVolumeModel>> volumes_;
  std::vector<std::string> misuse_;
  std::vector<ServiceCall> calls_;
  Platform *previous_active_ = nullptr;
  std::vector<CHAR16> firmware_vendor_;
  void SyncConfigurationTable();
};

// Runs the body of an EFIAPI entry point: no exception may cross into the
// caller's frames, and a call without an active platform fails cleanly.
template <typename Body>
EFI_STATUS GuardedService(Body body) noexcept {
  try {
    if (Platform::Active() == nullptr) return EFI_NOT_READY;
    return body(*Platform::Active());
  } catch (const std::bad_alloc &) {
    return EFI_OUT_OF_RESOURCES;
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
}

// A service-table slot the model leaves unprovided: the member, its byte
// offset and its position in the standard member order (from 0, after the
// table header). The member pointer only accepts untyped slots, so a member
// given a type (and an implementation) must leave its table's list.
template <typename Table>
struct UnprovidedMember {
  EFI_UNUSED_SLOT Table::*Slot;
  size_t Offset;
  size_t Index;
  const char *Name;
};
#define PLATFORM_UNPROVIDED(Table, member, index) \
  ::platform::UnprovidedMember<Table> { &Table::member, offsetof(Table, member), index, #member }

// True when every listed member sits where the standard order puts it.
template <typename Table, size_t N>
constexpr bool AtStandardOffsets(const UnprovidedMember<Table> (&members)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (members[i].Offset != sizeof(EFI_TABLE_HEADER) + members[i].Index * sizeof(VOID *)) {
      return false;
    }
  }
  return true;
}

// The entry point of an unprovided member. Every such member returns
// EFI_STATUS (ResetSystem, nothing at all) and both conventions leave the
// arguments to the caller to clean up, so one entry without parameters
// serves each slot safely. Callers reach it through the member's own type,
// so the sanitizer's function-type check is left out of it.
template <typename Table, const UnprovidedMember<Table> *Members, size_t I>
__attribute__((no_sanitize("function"))) EFI_STATUS EFIAPI UnprovidedEntry() {
  return GuardedService([](Platform &p) { return p.Unprovided(Members[I].Name); });
}

// Points every listed slot of `table` at its unprovided entry.
template <typename Table, const UnprovidedMember<Table> *Members, size_t... I>
void FillUnprovided(Table *table, std::index_sequence<I...>) {
  ((table->*(Members[I].Slot) =
        reinterpret_cast<EFI_UNUSED_SLOT>(&UnprovidedEntry<Table, Members, I>)),
   ...);
}

}  // namespace platform

// The host platform model: a small, strict UEFI/PI firmware for running the
// drivers (their host builds and their loaded .efi images) on a workstation.
//
// A Platform owns a system table with boot and runtime services, a handle
// database, a variable store, a configuration table and the PI pieces the
// drivers use. Each instance is independent; the EFIAPI entry points of the
// service tables bounce into the instance that was activated last (the
// constructor activates it), since UEFI boot services carry no `This`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/boot_services.h"
#include "platform/firmware_volume.h"
#include "platform/hob_list.h"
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

  // Adds (or replaces) a configuration-table entry.
  void SetConfigurationTable(const EFI_GUID &guid, void *table);
  void RemoveConfigurationTable(const EFI_GUID &guid);
  // The entry's table, or null when there is none.
  void *FindConfigurationTable(const EFI_GUID &guid) const;
  // Publishes a built HOB list under EFI_HOB_LIST_GUID; the platform keeps it.
  void *PublishHobList(const HobListBuilder &builder);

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

 private:
  EFI_SYSTEM_TABLE system_table_{};
  std::vector<EFI_CONFIGURATION_TABLE> config_table_;
  BootServicesModel boot_;
  VariableStoreModel variables_;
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

// Services compare GUIDs byte for byte.
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);

}  // namespace platform

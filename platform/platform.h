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
  // Publishes a built HOB list under EFI_HOB_LIST_GUID; the platform keeps it.
  void *PublishHobList(const HobListBuilder &builder);

  // Creates a firmware volume holding `files` (each a complete FFS file) and
  // installs its FV2 protocol on a new device handle, which is returned.
  EFI_HANDLE AddFirmwareVolume(std::vector<std::vector<uint8_t>> files);
  FirmwareVolumeModel *FirmwareVolumeOn(EFI_HANDLE device);

  // Misuse reports of every component (TPL errors, bad frees, leaks at
  // checkpoints, malformed packages ...), oldest first.
  const std::vector<std::string> &Misuse() const { return misuse_; }
  void ReportMisuse(std::string what) { misuse_.push_back(std::move(what)); }

  // Every service call with the TPL in force when it was made, oldest first.
  struct ServiceCall {
    std::string Service;
    EFI_TPL Tpl;
  };
  const std::vector<ServiceCall> &Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  void RecordCall(const char *service);

 private:
  EFI_SYSTEM_TABLE system_table_{};
  std::vector<EFI_CONFIGURATION_TABLE> config_table_;
  BootServicesModel boot_;
  VariableStoreModel variables_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> hob_lists_;
  std::vector<std::unique_ptr<FirmwareVolumeModel>> volumes_;
  std::vector<std::string> misuse_;
  std::vector<ServiceCall> calls_;
  Platform *previous_active_ = nullptr;
  void SyncConfigurationTable();
};

}  // namespace platform

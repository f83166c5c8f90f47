// Boot services of the platform model: pool with accounting and fault
// injection, task priority levels, the handle database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/uefi/system_table.h"

namespace platform {

class Platform;

// Fault injection shared by every service: fail the Nth call of a service
// (1 = the next call), once or from then on.
struct FaultPlan {
  std::string Service;  // e.g. "AllocatePool", "GetVariable", "SetVariable"
  uint64_t Nth = 1;     // counted from when the plan was added
  bool Persistent = false;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  uint64_t Seen = 0;
};

class BootServicesModel {
 public:
  explicit BootServicesModel(Platform &owner);
  ~BootServicesModel();
  BootServicesModel(const BootServicesModel &) = delete;
  BootServicesModel &operator=(const BootServicesModel &) = delete;
  EFI_BOOT_SERVICES *Table() { return &table_; }

  // ---- pool ----
  struct PoolBlock {
    size_t Size;
    EFI_MEMORY_TYPE Type;
    uint64_t Serial;  // allocation number, from 1
  };
  size_t OutstandingBlocks() const { return blocks_.size(); }
  size_t OutstandingBytes() const;
  const std::map<void *, PoolBlock> &Blocks() const { return blocks_; }
  uint64_t AllocationCount() const { return allocation_serial_; }
  // Fail the Nth AllocatePool from now (1 = the next one), or every one from it.
  void FailAllocation(uint64_t nth);
  void FailAllocationsFrom(uint64_t nth);
  void ClearAllocationFaults();
  // Pool taken by the firmware itself on a caller's behalf (a section buffer
  // from ReadSection): accounted like any block, but neither recorded as a
  // call nor subject to the AllocatePool fault plans.
  EFI_STATUS AllocateForCaller(EFI_MEMORY_TYPE type, UINTN size, void **buffer);

  // ---- TPL ----
  EFI_TPL CurrentTpl() const { return tpl_; }

  // ---- handle database ----
  EFI_HANDLE NewHandle();
  // Adds one protocol; EFI_INVALID_PARAMETER when it is already on the handle.
  EFI_STATUS AddProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
  void *FindProtocol(EFI_HANDLE handle, const EFI_GUID &guid) const;
  // True when `guid` is on the handle (its interface may be null).
  bool Carries(EFI_HANDLE handle, const EFI_GUID &guid) const;
  std::vector<EFI_HANDLE> Handles() const;  // in creation order
  struct InstalledProtocol {
    EFI_GUID Guid;
    void *Interface;
  };
  std::vector<InstalledProtocol> ProtocolsOn(EFI_HANDLE handle) const;
  // Every handle carrying `guid`, in creation order.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &guid) const;

  // ---- fault injection for any boot or runtime service ----
  void AddFault(FaultPlan plan);
  void ClearFaults();
  // True (and *status set) when the named service's current call must fail.
  bool ShouldFail(const char *service, EFI_STATUS *status);

  // Typed implementations behind the EFIAPI table entries.
  EFI_TPL RaiseTpl(EFI_TPL level);
  void RestoreTpl(EFI_TPL level);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
  EFI_STATUS FreePool(void *buffer);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid,
                                      EFI_INTERFACE_TYPE type, void *interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, void *interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, void **interface);
  EFI_STATUS LocateProtocol(const EFI_GUID *guid, void *registration, void **interface);
  // All-or-nothing installation of (guid, interface) pairs on *handle (a new
  // handle when *handle is null).
  EFI_STATUS InstallMultiple(EFI_HANDLE *handle, const std::vector<InstalledProtocol> &pairs);
  // All-or-nothing removal of (guid, interface) pairs from `handle`.
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, const std::vector<InstalledProtocol> &pairs);
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, void *table);
  void CopyMem(void *destination, const void *source, UINTN length);
  void SetMem(void *buffer, UINTN size, UINT8 value);

  // Fresh pool is filled with this, so code that relies on zeroed pool fails.
  static constexpr uint8_t kFreshPoolFill = 0xAF;

 private:
  Platform &owner_;
  EFI_BOOT_SERVICES table_{};
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::map<void *, PoolBlock> blocks_;
  uint64_t allocation_serial_ = 0;
  struct HandleRecord {
    uint64_t Serial;
    std::vector<InstalledProtocol> Protocols;
  };
  std::map<EFI_HANDLE, HandleRecord> handles_;
  std::vector<EFI_HANDLE> handle_order_;  // live handles, oldest first
  // A handle is the address of a word of its own, so handles never collide.
  std::map<EFI_HANDLE, std::unique_ptr<uint64_t>> handle_storage_;
  uint64_t handle_serial_ = 0;
  std::vector<FaultPlan> faults_;
  // Addresses freed and not handed out again, to tell a double free apart.
  std::set<void *> freed_;

  EFI_STATUS AllocateBlock(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
  void DeleteHandle(EFI_HANDLE handle);
  HandleRecord *Record(EFI_HANDLE handle);
};

}  // namespace platform

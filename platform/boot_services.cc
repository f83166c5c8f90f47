// Boot services of the platform model. The EFIAPI entry points at the top
// only unpack their arguments; the typed members below hold the behaviour
// (pool, TPL, memory, fault injection; the handle database is in
// handle_database.cc).
#include "platform/boot_services.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/platform.h"

namespace platform {
namespace {

// A caller that forgets the null terminator of a variadic list would make
// the walk read its stack for ever; no real caller passes this many pairs.
constexpr size_t kMaxVariadicPairs = 64;
// Larger requests fail as out of resources before reaching the host heap,
// whose own failure handling (under sanitizers) would end the process.
constexpr UINTN kMaxPoolBlock = UINTN(1) << 30;

std::string PointerText(const void *pointer) {
  // A 64-bit address printed as 0x and 16 digits needs 19 bytes with its NUL.
  char text[24];
  std::snprintf(text, sizeof(text), "%p", pointer);
  return text;
}

// Accepts the types below 15 except 7 and 14, and those from 0x70000000 up. So 4 passes, while 7,
// 15 and 16 are refused; the range between the standard and the OEM types is reserved.
bool IsPoolType(EFI_MEMORY_TYPE type) {
  constexpr EFI_MEMORY_TYPE kConventional = 7;
  constexpr EFI_MEMORY_TYPE kPersistent = 14;
  constexpr EFI_MEMORY_TYPE kUnaccepted = 15;
  constexpr EFI_MEMORY_TYPE kFirstOemType = 0x70000000;
  if (type == kConventional || type == kPersistent || type == kUnaccepted) return false;
  return type < kUnaccepted || type >= kFirstOemType;
}

// ---- EFIAPI entry points ----

EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL level) {
  // A service-table entry is a plain function pointer without an object, so the model is looked up
  // at each call. RaiseTPL has no status to report a failure with: without a platform, or after an
  // exception, the caller gets its own level back. No exception may cross into the EFIAPI caller.
  try {
    Platform *platform = Platform::Active();
    return platform == nullptr ? level : platform->Boot().RaiseTpl(level);
  } catch (...) {
    return level;
  }
}

VOID EFIAPI RestoreTplEntry(EFI_TPL level) {
  // With no return value, an exception can only be swallowed here; letting it out would unwind
  // through the EFIAPI caller.
  try {
    if (Platform *platform = Platform::Active()) platform->Boot().RestoreTpl(level);
  } catch (...) {
  }
}

EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  return GuardedService([&](Platform &p) { return p.Boot().AllocatePool(type, size, buffer); });
}

EFI_STATUS EFIAPI FreePoolEntry(VOID *buffer) {
  return GuardedService([&](Platform &p) { return p.Boot().FreePool(buffer); });
}

EFI_STATUS EFIAPI InstallProtocolInterfaceEntry(EFI_HANDLE *handle, const EFI_GUID *guid,
                                                EFI_INTERFACE_TYPE type, VOID *interface) {
  return GuardedService([&](Platform &p) {
    return p.Boot().InstallProtocolInterface(handle, guid, type, interface);
  });
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceEntry(EFI_HANDLE handle, const EFI_GUID *guid,
                                                  VOID *interface) {
  return GuardedService(
      [&](Platform &p) { return p.Boot().UninstallProtocolInterface(handle, guid, interface); });
}

EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE handle, const EFI_GUID *guid, VOID **interface) {
  return GuardedService(
      [&](Platform &p) { return p.Boot().HandleProtocol(handle, guid, interface); });
}

EFI_STATUS EFIAPI LocateProtocolEntry(const EFI_GUID *guid, VOID *registration, VOID **interface) {
  return GuardedService(
      [&](Platform &p) { return p.Boot().LocateProtocol(guid, registration, interface); });
}

EFI_STATUS EFIAPI InstallConfigurationTableEntry(const EFI_GUID *guid, VOID *table) {
  return GuardedService(
      [&](Platform &p) { return p.Boot().InstallConfigurationTable(guid, table); });
}

// The variadic pairs are read with the caller's convention: Microsoft x64 on
// x86-64 (as EFIAPI says), cdecl on IA-32. `complete` is false when no null
// terminator came within the limit.
#if defined(EFI_X64)
#define EFI_VA_LIST __builtin_ms_va_list
// The start and end macros must match the list type chosen beside them: a Microsoft x64 call lays
// out its variadic arguments differently from the System V va_list of the host.
#define EFI_VA_START(list, last) __builtin_ms_va_start(list, last)
#define EFI_VA_END(list) __builtin_ms_va_end(list)
#else
#define EFI_VA_LIST va_list
#define EFI_VA_START(list, last) va_start(list, last)
#define EFI_VA_END(list) va_end(list)
#endif

// Takes the list by reference, so the walk advances the entry point's own list; the entry point
// starts and ends it.
std::vector<BootServicesModel::InstalledProtocol> ReadPairs(EFI_VA_LIST &args, bool *complete) {
  std::vector<BootServicesModel::InstalledProtocol> pairs;
  *complete = false;
  // The comparison is <= so that a list of exactly 64 pairs gets one more round, in which its null
  // terminator is seen. A 65th pair instead brings the size to 65 and ends the loop with complete
  // still false.
  while (pairs.size() <= kMaxVariadicPairs) {
    const EFI_GUID *guid = __builtin_va_arg(args, const EFI_GUID *);
    // The terminator is a lone null GUID without an interface, so the test must come before the
    // second argument is read.
    if (guid == nullptr) {
      *complete = true;
      break;
    }
    void *interface = __builtin_va_arg(args, void *);
    pairs.push_back(BootServicesModel::InstalledProtocol{*guid, interface});
  }
  return pairs;
}

// The (GUID, interface) pairs of a variadic call; false (misuse reported)
// when no null terminator comes within kMaxVariadicPairs pairs.
bool ReadPairsOrReport(Platform &p, const char *service, EFI_VA_LIST &args,
                       std::vector<BootServicesModel::InstalledProtocol> *pairs) {
  bool complete = false;
  *pairs = ReadPairs(args, &complete);
  if (!complete) {
    // A refused list never reaches InstallMultiple or UninstallMultiple, so the call is recorded
    // here under the service's name.
    p.RecordCall(service);
    p.ReportMisuse(std::string(service) + ": no null terminator within " +
                   std::to_string(kMaxVariadicPairs) + " pairs");
  }
  return complete;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesEntry(EFI_HANDLE *handle, ...) {
  EFI_VA_LIST args;
  EFI_VA_START(args, handle);
  // The status is kept in a local so that EFI_VA_END still runs after the lambda returns early on
  // an unterminated list.
  EFI_STATUS status = GuardedService([&](Platform &p) {
    std::vector<BootServicesModel::InstalledProtocol> pairs;
    if (!ReadPairsOrReport(p, "InstallMultipleProtocolInterfaces", args, &pairs)) {
      return EFI_INVALID_PARAMETER;
    }
    return p.Boot().InstallMultiple(handle, pairs);
  });
  EFI_VA_END(args);
  return status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesEntry(EFI_HANDLE handle, ...) {
  EFI_VA_LIST args;
  EFI_VA_START(args, handle);
  EFI_STATUS status = GuardedService([&](Platform &p) {
    std::vector<BootServicesModel::InstalledProtocol> pairs;
    if (!ReadPairsOrReport(p, "UninstallMultipleProtocolInterfaces", args, &pairs)) {
      return EFI_INVALID_PARAMETER;
    }
    return p.Boot().UninstallMultiple(handle, pairs);
  });
  EFI_VA_END(args);
  return status;
}

VOID EFIAPI CopyMemEntry(VOID *destination, const VOID *source, UINTN length) {
  try {
    // Without an active platform the copy is still made, only unrecorded, because the caller has
    // no status that could tell it nothing was copied.
    if (Platform *platform = Platform::Active()) {
      platform->Boot().CopyMem(destination, source, length);
    } else if (length != 0) {
      std::memmove(destination, source, length);
    }
  } catch (...) {
  }
}

VOID EFIAPI SetMemEntry(VOID *buffer, UINTN size, UINT8 value) {
  try {
    if (Platform *platform = Platform::Active()) {
      platform->Boot().SetMem(buffer, size, value);
    } else if (size != 0) {
      std::memset(buffer, value, size);
    }
  } catch (...) {
  }
}

// The members the model does not provide, with their standard positions.
constexpr UnprovidedMember<EFI_BOOT_SERVICES> kUnprovidedBootMembers[] = {
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, AllocatePages, 2),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, FreePages, 3),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, GetMemoryMap, 4),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, CreateEvent, 7),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, SetTimer, 8),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, WaitForEvent, 9),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, SignalEvent, 10),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, CloseEvent, 11),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, CheckEvent, 12),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, ReinstallProtocolInterface, 14),
    // Not a service at all, but a stray call through it still fails cleanly.
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, Reserved, 17),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, RegisterProtocolNotify, 18),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, LocateHandle, 19),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, LocateDevicePath, 20),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, LoadImage, 22),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, StartImage, 23),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, Exit, 24),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, UnloadImage, 25),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, ExitBootServices, 26),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, GetNextMonotonicCount, 27),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, Stall, 28),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, SetWatchdogTimer, 29),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, ConnectController, 30),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, DisconnectController, 31),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, OpenProtocol, 32),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, CloseProtocol, 33),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, OpenProtocolInformation, 34),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, ProtocolsPerHandle, 35),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, LocateHandleBuffer, 36),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, CalculateCrc32, 40),
    PLATFORM_UNPROVIDED(EFI_BOOT_SERVICES, CreateEventEx, 43),
};
// Ties the hand-written positions above to the structure's layout: inserting or removing a member
// of EFI_BOOT_SERVICES ahead of a listed one stops the build instead of shifting the table under
// its callers.
static_assert(AtStandardOffsets(kUnprovidedBootMembers),
              "an unprovided boot-services member moved from its standard offset");

}  // namespace

BootServicesModel::BootServicesModel(Platform &owner) : owner_(owner) {
  // The index sequence has one index per array entry, so a new entry needs no change here. The
  // positions the array skips (0, 1, 5, 6, 13, 15, 16, 21, 37 to 39, 41 and 42) are the thirteen
  // members assigned below. A service that becomes provided moves from the array to this list.
  FillUnprovided<EFI_BOOT_SERVICES, kUnprovidedBootMembers>(
      &table_, std::make_index_sequence<std::size(kUnprovidedBootMembers)>());
  table_.RaiseTPL = RaiseTplEntry;
  table_.RestoreTPL = RestoreTplEntry;
  table_.AllocatePool = AllocatePoolEntry;
  table_.FreePool = FreePoolEntry;
  table_.InstallProtocolInterface = InstallProtocolInterfaceEntry;
  table_.UninstallProtocolInterface = UninstallProtocolInterfaceEntry;
  table_.HandleProtocol = HandleProtocolEntry;
  table_.InstallConfigurationTable = InstallConfigurationTableEntry;
  table_.LocateProtocol = LocateProtocolEntry;
  table_.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesEntry;
  table_.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesEntry;
  table_.CopyMem = CopyMemEntry;
  table_.SetMem = SetMemEntry;
}

// Releases what callers left allocated. FreePool takes a block out of blocks_ when it frees it, so
// nothing is freed twice here; pointers still held by callers dangle afterwards.
BootServicesModel::~BootServicesModel() {
  for (auto &block : blocks_) std::free(block.first);
}

// ---- pool ----

size_t BootServicesModel::OutstandingBytes() const {
  // Sums the sizes as requested, for blocks from AllocatePool and AllocateForCaller alike.
  // Requests of 0 bytes have no block and add nothing.
  size_t total = 0;
  for (const auto &block : blocks_) total += block.second.Size;
  return total;
}

// Counts from 1, starting at the moment of planning: FailAllocation(3) lets two AllocatePool calls
// through, fails the third and lets the fourth through again. An nth of 0 matches no call.
void BootServicesModel::FailAllocation(uint64_t nth) {
  AddFault(FaultPlan{"AllocatePool", nth, false, EFI_OUT_OF_RESOURCES, 0});
}

// FailAllocationsFrom(2) lets one call through and fails each later one until the plan is cleared.
void BootServicesModel::FailAllocationsFrom(uint64_t nth) {
  AddFault(FaultPlan{"AllocatePool", nth, true, EFI_OUT_OF_RESOURCES, 0});
}

void BootServicesModel::ClearAllocationFaults() {
  // Plans for other services stay, with the counts they have reached.
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                               [](const FaultPlan &plan) {
                                 return plan.Service == "AllocatePool";
                               }),
                faults_.end());
}

EFI_STATUS BootServicesModel::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  owner_.EnterService("AllocatePool", TPL_NOTIFY);
  EFI_STATUS status;
  // The fault check precedes the argument checks, so a call with bad arguments also counts towards
  // a plan's nth, and a planned status wins over EFI_INVALID_PARAMETER. A failed call leaves
  // *buffer untouched.
  if (ShouldFail("AllocatePool", &status)) return status;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsPoolType(type)) return EFI_INVALID_PARAMETER;
  return AllocateBlock(type, size, buffer);
}

// Allocates without EnterService and ShouldFail, so these blocks neither count towards an
// AllocatePool plan nor fail by one. They are still entered in blocks_, and the caller releases
// them with FreePool.
EFI_STATUS BootServicesModel::AllocateForCaller(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  if (buffer == nullptr || !IsPoolType(type)) return EFI_INVALID_PARAMETER;
  return AllocateBlock(type, size, buffer);
}

// Expects a non-null buffer and a type that IsPoolType accepts; both callers check this first.
EFI_STATUS BootServicesModel::AllocateBlock(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  // A size of 0 gets no block: success with a null buffer, as U-Boot
  // answers, the least convenient answer a firmware may give.
  if (size == 0) {
    *buffer = nullptr;
    return EFI_SUCCESS;
  }
  // malloc's alignment covers pool's 8 bytes.
  if (size > kMaxPoolBlock) return EFI_OUT_OF_RESOURCES;
  void *block = std::malloc(size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  // The block holds a fixed fill byte rather than whatever the host heap left there, so a read of
  // uninitialised pool gives the same result in each run.
  std::memset(block, kFreshPoolFill, size);
  // The host heap may hand out a freed address again. Removing it here keeps an address out of
  // freed_ while it is in blocks_.
  freed_.erase(block);
  // The serial rises only when a block is really made, not for 0-byte or failed requests.
  blocks_[block] = PoolBlock{size, type, ++allocation_serial_};
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS BootServicesModel::FreePool(void *buffer) {
  owner_.EnterService("FreePool", TPL_NOTIFY);
  EFI_STATUS status;
  // A planned failure returns before the lookup, so the block stays allocated and still counts in
  // OutstandingBytes.
  if (ShouldFail("FreePool", &status)) return status;
  // Only the exact start address of a live block is found. A null pointer, such as a 0-byte
  // allocation returns, is not in blocks_ and is reported as misuse.
  auto block = blocks_.find(buffer);
  if (block == blocks_.end()) {
    // freed_ only sharpens the message: it tells a double free from a pointer this pool did not
    // hand out.
    const char *what = freed_.count(buffer) != 0 ? "already freed" : "unknown";
    owner_.ReportMisuse("FreePool of an " + std::string(what) + " pointer " + PointerText(buffer));
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  blocks_.erase(block);
  freed_.insert(buffer);
  return EFI_SUCCESS;
}

// ---- TPL ----

EFI_TPL BootServicesModel::RaiseTpl(EFI_TPL level) {
  owner_.RecordCall("RaiseTPL");
  // The old level is returned even for a refused raise, as RaiseTPL has no error status. At level
  // 16, a raise to 8 is reported, leaves tpl_ at 16 and returns 16; a raise to 16 is accepted.
  EFI_TPL previous = tpl_;
  if (level < tpl_) {
    owner_.ReportMisuse("RaiseTPL to " + std::to_string(level) + " below the current TPL " +
                        std::to_string(tpl_));
  } else if (level > TPL_HIGH_LEVEL) {
    owner_.ReportMisuse("RaiseTPL to " + std::to_string(level) + " above TPL_HIGH_LEVEL");
  } else {
    tpl_ = level;
  }
  return previous;
}

void BootServicesModel::RestoreTpl(EFI_TPL level) {
  owner_.RecordCall("RestoreTPL");
  // Restoring the current level is allowed. A higher one is reported and ignored: at level 8, a
  // restore to 16 leaves 8 in force.
  if (level > tpl_) {
    owner_.ReportMisuse("RestoreTPL to " + std::to_string(level) + " above the current TPL " +
                        std::to_string(tpl_));
    return;
  }
  tpl_ = level;
}

EFI_STATUS BootServicesModel::InstallConfigurationTable(const EFI_GUID *guid, void *table) {
  owner_.EnterService("InstallConfigurationTable", TPL_NOTIFY);
  EFI_STATUS status;
  if (ShouldFail("InstallConfigurationTable", &status)) return status;
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  // One call serves three purposes: a non-null table is set under the GUID, a null one removes the
  // entry, and a null one for a GUID without an entry gives EFI_NOT_FOUND.
  if (table != nullptr) {
    owner_.SetConfigurationTable(*guid, table);
    return EFI_SUCCESS;
  }
  // A null table is never stored by this member, so a null result can be read as absent.
  if (owner_.FindConfigurationTable(*guid) == nullptr) return EFI_NOT_FOUND;
  owner_.RemoveConfigurationTable(*guid);
  return EFI_SUCCESS;
}

void BootServicesModel::CopyMem(void *destination, const void *source, UINTN length) {
  owner_.RecordCall("CopyMem");
  // The length test is needed because memmove requires valid pointers even for 0 bytes. memmove
  // rather than memcpy, since UEFI lets the two buffers of CopyMem overlap.
  if (length != 0) std::memmove(destination, source, length);
}

void BootServicesModel::SetMem(void *buffer, UINTN size, UINT8 value) {
  owner_.RecordCall("SetMem");
  // UEFI's SetMem takes the size before the value, memset the value before the size.
  if (size != 0) std::memset(buffer, value, size);
}

// ---- fault injection ----

void BootServicesModel::AddFault(FaultPlan plan) {
  // A plan counts from the moment it is added, whatever Seen the caller passed in.
  plan.Seen = 0;
  faults_.push_back(std::move(plan));
}

// Drops the allocation plans too, unlike ClearAllocationFaults, which drops nothing else.
void BootServicesModel::ClearFaults() { faults_.clear(); }

// Counts one call of the service and says whether it must fail. *status is written only when the
// result is true, so callers read it only then.
bool BootServicesModel::ShouldFail(const char *service, EFI_STATUS *status) {
  bool fail = false;
  for (FaultPlan &plan : faults_) {
    // The name must be spelled exactly as the member passes it; a plan with another spelling
    // counts nothing and has no effect.
    if (plan.Service != service) continue;
    ++plan.Seen;
    bool due = plan.Persistent ? plan.Seen >= plan.Nth : plan.Seen == plan.Nth;
    // The loop goes on after a hit so that each plan for the service counts this call. With single
    // plans for calls 1 and 2, the first call fails by one plan while the other reaches Seen 1,
    // ready for the second call. When several are due, the one added first gives the status.
    if (due && !fail) {
      fail = true;
      *status = plan.Status;
    }
  }
  return fail;
}

}  // namespace platform

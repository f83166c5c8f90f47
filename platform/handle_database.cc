// The handle database of the platform model's boot services: handles in
// creation order, each with its protocols, and the members that install,
// find and remove them.
#include <algorithm>

#include "formats/bytes.h"
#include "platform/boot_services.h"
#include "platform/platform.h"

namespace platform {
namespace {

using ProtocolList = std::vector<BootServicesModel::InstalledProtocol>;

// Matches on GUID and interface pointer together, so an uninstall that names the right GUID with
// another interface gets end() and removes nothing.
ProtocolList::iterator FindInstalled(ProtocolList &protocols, const EFI_GUID &guid,
                                     void *interface) {
  return std::find_if(protocols.begin(), protocols.end(),
                      [&](const BootServicesModel::InstalledProtocol &installed) {
                        return formats::GuidEqual(installed.Guid, guid) &&
                               installed.Interface == interface;
                      });
}

}  // namespace

// A handle is the address of a heap word holding its serial number. The new handle starts with no
// protocols; callers add them with AddProtocol.
EFI_HANDLE BootServicesModel::NewHandle() {
  auto word = std::make_unique<uint64_t>(++handle_serial_);
  EFI_HANDLE handle = word.get();
  // Moving the unique_ptr hands over ownership without moving the word, so the address taken above
  // stays valid as the handle.
  handle_storage_[handle] = std::move(word);
  handles_[handle] = HandleRecord{handle_serial_, {}};
  handle_order_.push_back(handle);
  return handle;
}

// Erases from the map and the order list together, because HandlesWith looks up each ordered
// handle with at(), which throws on a missing key. Pointers and references into the handle's
// record end here.
void BootServicesModel::DeleteHandle(EFI_HANDLE handle) {
  handles_.erase(handle);
  handle_order_.erase(std::remove(handle_order_.begin(), handle_order_.end(), handle),
                      handle_order_.end());
  // The storage stays, so the address is never reused for another handle.
}

// Returns null for a handle that was deleted or never created. The pointer reaches into handles_,
// so it must not be used after DeleteHandle on the same handle.
BootServicesModel::HandleRecord *BootServicesModel::Record(EFI_HANDLE handle) {
  auto record = handles_.find(handle);
  return record == handles_.end() ? nullptr : &record->second;
}

// The shared install step. It enters no service and consults no ShouldFail, so the model can also
// use it directly to set up handles.
EFI_STATUS BootServicesModel::AddProtocol(EFI_HANDLE handle, const EFI_GUID &guid,
                                          void *interface) {
  HandleRecord *record = Record(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  for (const InstalledProtocol &installed : record->Protocols) {
    // A GUID may sit on a handle only once, even with the same interface pointer. FindProtocol
    // relies on this when it returns the first match.
    if (formats::GuidEqual(installed.Guid, guid)) return EFI_INVALID_PARAMETER;
  }
  record->Protocols.push_back(InstalledProtocol{guid, interface});
  return EFI_SUCCESS;
}

// Null can mean an unknown handle, an absent protocol, or a protocol installed with a null
// interface. Callers that must tell these apart ask Carries first.
void *BootServicesModel::FindProtocol(EFI_HANDLE handle, const EFI_GUID &guid) const {
  auto record = handles_.find(handle);
  if (record == handles_.end()) return nullptr;
  for (const InstalledProtocol &installed : record->second.Protocols) {
    if (formats::GuidEqual(installed.Guid, guid)) return installed.Interface;
  }
  return nullptr;
}

// Tests for presence without looking at the interface, so a protocol installed with a null
// interface still counts.
bool BootServicesModel::Carries(EFI_HANDLE handle, const EFI_GUID &guid) const {
  auto record = handles_.find(handle);
  if (record == handles_.end()) return false;
  for (const InstalledProtocol &installed : record->second.Protocols) {
    if (formats::GuidEqual(installed.Guid, guid)) return true;
  }
  return false;
}

// Returns a copy, so a caller can install or remove handles while walking the result.
std::vector<EFI_HANDLE> BootServicesModel::Handles() const { return handle_order_; }

std::vector<BootServicesModel::InstalledProtocol> BootServicesModel::ProtocolsOn(
    EFI_HANDLE handle) const {
  auto record = handles_.find(handle);
  return record == handles_.end() ? std::vector<InstalledProtocol>{} : record->second.Protocols;
}

// Collects matching handles in creation order, each at most once.
std::vector<EFI_HANDLE> BootServicesModel::HandlesWith(const EFI_GUID &guid) const {
  std::vector<EFI_HANDLE> found;
  for (EFI_HANDLE handle : handle_order_) {
    for (const InstalledProtocol &installed : handles_.at(handle).Protocols) {
      if (formats::GuidEqual(installed.Guid, guid)) {
        found.push_back(handle);
        break;
      }
    }
  }
  return found;
}

// Adds to the handle in *handle, or creates one when *handle is null. ShouldFail comes before the
// argument checks, so a forced failure wins over a bad argument, and status is read only when it
// returns true.
EFI_STATUS BootServicesModel::InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid,
                                                       EFI_INTERFACE_TYPE type, void *interface) {
  owner_.EnterService("InstallProtocolInterface", TPL_NOTIFY);
  EFI_STATUS status;
  if (ShouldFail("InstallProtocolInterface", &status)) return status;
  if (handle == nullptr || guid == nullptr || type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  if (*handle != nullptr) {
    if (Record(*handle) == nullptr) return EFI_INVALID_PARAMETER;
    return AddProtocol(*handle, *guid, interface);
  }
  EFI_HANDLE fresh = NewHandle();
  // The result can be ignored: the handle was just created, so neither refusal in AddProtocol,
  // unknown handle or duplicate GUID, can occur.
  AddProtocol(fresh, *guid, interface);
  *handle = fresh;
  return EFI_SUCCESS;
}

EFI_STATUS BootServicesModel::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid,
                                                         void *interface) {
  owner_.EnterService("UninstallProtocolInterface", TPL_NOTIFY);
  EFI_STATUS status;
  if (ShouldFail("UninstallProtocolInterface", &status)) return status;
  HandleRecord *record = Record(handle);
  if (record == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // This reference points into the handle's record. DeleteHandle destroys that record, so
  // protocols must not be touched after it.
  auto &protocols = record->Protocols;
  auto found = FindInstalled(protocols, *guid, interface);
  if (found == protocols.end()) return EFI_NOT_FOUND;
  protocols.erase(found);
  // A handle lives only as long as it carries a protocol.
  if (protocols.empty()) DeleteHandle(handle);
  return EFI_SUCCESS;
}

// Once the pointers are checked, *interface is cleared, so later failures leave null there. A
// forced failure or a null guid returns earlier and leaves it untouched.
EFI_STATUS BootServicesModel::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid,
                                             void **interface) {
  owner_.EnterService("HandleProtocol", TPL_NOTIFY);
  EFI_STATUS status;
  if (ShouldFail("HandleProtocol", &status)) return status;
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (Record(handle) == nullptr) return EFI_INVALID_PARAMETER;
  // Carries decides, not a null result from FindProtocol, so a null interface is still delivered
  // with EFI_SUCCESS.
  if (!Carries(handle, *guid)) return EFI_UNSUPPORTED;
  *interface = FindProtocol(handle, *guid);
  return EFI_SUCCESS;
}

// Searches handles in creation order and takes the first match: if the second and fifth handles
// both carry the GUID, the second one's interface is returned.
EFI_STATUS BootServicesModel::LocateProtocol(const EFI_GUID *guid, void *registration,
                                             void **interface) {
  owner_.EnterService("LocateProtocol", TPL_NOTIFY);
  EFI_STATUS status;
  if (ShouldFail("LocateProtocol", &status)) return status;
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration != nullptr) {
    // No notification registrations are ever handed out here.
    owner_.ReportMisuse("LocateProtocol with a registration that was never issued");
    return EFI_INVALID_PARAMETER;
  }
  for (EFI_HANDLE handle : handle_order_) {
    if (Carries(handle, *guid)) {
      *interface = FindProtocol(handle, *guid);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Installs all pairs on one handle or none of them. Unlike InstallProtocolInterface, it takes no
// interface type.
EFI_STATUS BootServicesModel::InstallMultiple(EFI_HANDLE *handle,
                                              const std::vector<InstalledProtocol> &pairs) {
  owner_.EnterService("InstallMultipleProtocolInterfaces", TPL_NOTIFY);
  EFI_STATUS status;
  if (ShouldFail("InstallMultipleProtocolInterfaces", &status)) return status;
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*handle != nullptr && Record(*handle) == nullptr) return EFI_INVALID_PARAMETER;
  // Everything is checked before anything changes, so a refusal leaves the
  // database (and *handle) exactly as it was.
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Compares each pair with those before it. For GUIDs X, Y, X the clash appears at i = 2, j =
    // 0, before a handle has been created.
    for (size_t j = 0; j < i; ++j) {
      if (formats::GuidEqual(pairs[i].Guid, pairs[j].Guid)) return EFI_INVALID_PARAMETER;
    }
    if (*handle != nullptr && Carries(*handle, pairs[i].Guid)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // With no pairs, returning here avoids creating a handle that carries nothing; *handle stays as
  // it was.
  if (pairs.empty()) return EFI_SUCCESS;
  EFI_HANDLE target = *handle != nullptr ? *handle : NewHandle();
  // The checks above already ruled out unknown handles and duplicate GUIDs, so AddProtocol's
  // results are not examined.
  for (const InstalledProtocol &pair : pairs) AddProtocol(target, pair.Guid, pair.Interface);
  *handle = target;
  return EFI_SUCCESS;
}

EFI_STATUS BootServicesModel::UninstallMultiple(EFI_HANDLE handle,
                                                const std::vector<InstalledProtocol> &pairs) {
  owner_.EnterService("UninstallMultipleProtocolInterfaces", TPL_NOTIFY);
  EFI_STATUS status;
  if (ShouldFail("UninstallMultipleProtocolInterfaces", &status)) return status;
  HandleRecord *record = Record(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  auto &protocols = record->Protocols;
  // This pass only looks, so a pair that does not match returns before anything is erased. The
  // status is EFI_INVALID_PARAMETER, where the single uninstall gives EFI_NOT_FOUND.
  for (const InstalledProtocol &pair : pairs) {
    if (FindInstalled(protocols, pair.Guid, pair.Interface) == protocols.end()) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (const InstalledProtocol &pair : pairs) {
    protocols.erase(FindInstalled(protocols, pair.Guid, pair.Interface));
  }
  // Tested once after the whole batch, since deleting the handle earlier would destroy the list
  // that the loop is still erasing from.
  if (protocols.empty()) DeleteHandle(handle);
  return EFI_SUCCESS;
}

}  // namespace platform

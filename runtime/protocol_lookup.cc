#include "runtime/protocol_lookup.h"

#include "runtime/bindings.h"

namespace {

// A firmware may answer an error yet write the pointer, or answer success and
// leave it alone; only a non-error with an interface counts as found.
[[nodiscard]] EFI_STATUS Interpreted(EFI_STATUS Status, VOID **Interface) {
  if (EFI_ERROR(Status)) {
    *Interface = nullptr;
    return Status;
  }
  return *Interface == nullptr ? EFI_NOT_FOUND : Status;
}

}  // namespace

EFI_STATUS LocateInterface(const EFI_GUID *Guid, VOID **Interface) {
  *Interface = nullptr;
  return Interpreted(BootServices->LocateProtocol(Guid, nullptr, Interface), Interface);
}

EFI_STATUS HandleInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
  *Interface = nullptr;
  return Interpreted(BootServices->HandleProtocol(Handle, Guid, Interface), Interface);
}

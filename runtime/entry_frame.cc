#include "runtime/entry_frame.h"

#include "runtime/bindings.h"
#include "runtime/driver_module.h"
#include "runtime/uefi/loaded_image.h"

namespace {

// Hook statuses are deliberately not examined: a failed binding (a missing
// HOB list) must not keep the module from starting.
VOID RunHooks(const MODULE_HOOK *Hooks, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  for (; *Hooks != nullptr; Hooks++) {
    (*Hooks)(ImageHandle, SystemTable);
  }
}

// Uses the table passed to the entry, not the bindings, so the frame does not
// depend on which constructors a module lists. Without the loaded-image
// protocol the image simply stays unloadable.
VOID InstallUnload(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status =
      SystemTable->BootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                (VOID **)&LoadedImage);
  if (EFI_ERROR(Status) || LoadedImage == nullptr) {
    return;
  }
  LoadedImage->Unload = DriverUnload;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (RequiredRevision != 0 && SystemTable->Hdr.Revision < RequiredRevision) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  RunHooks(ModuleConstructors, ImageHandle, SystemTable);
  if (UnloadEnabled != 0) {
    InstallUnload(ImageHandle, SystemTable);
  }
  EFI_STATUS Status = ModuleEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    RunHooks(ModuleDestructors, ImageHandle, SystemTable);
  }
  return Status;
}

EFI_STATUS EFIAPI DriverUnload(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = ModuleUnload(ImageHandle);
  if (!EFI_ERROR(Status)) {
    RunHooks(ModuleDestructors, ImageHandle, ::SystemTable);
  }
  return Status;
}

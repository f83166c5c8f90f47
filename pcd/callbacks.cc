#include "pcd/callbacks.h"

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *, UINTN, EFI_PCD_PROTOCOL_CALLBACK) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *, UINTN, EFI_PCD_PROTOCOL_CALLBACK) {
  return EFI_UNSUPPORTED;
}

VOID CallbacksNotify(UINTN, const EFI_GUID *, UINTN, VOID *, UINTN) {}

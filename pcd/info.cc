#include "pcd/info.h"

VOID EFIAPI SetSku(UINTN) {}

UINTN EFIAPI GetSku(VOID) { return 0; }

EFI_STATUS EFIAPI GetInfo(const EFI_GUID *, UINTN, EFI_PCD_INFO *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI TokenGetInfo(UINTN, EFI_PCD_INFO *) { return EFI_UNSUPPORTED; }

EFI_PCD_TYPE PcdTypeOf(UINT32) { return EFI_PCD_TYPE_8; }

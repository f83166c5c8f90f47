#include "pcd/enumerate.h"

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *, UINTN *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **) { return EFI_UNSUPPORTED; }

// Token information (type, size, name) and the active SKU.
#pragma once

#include "pcd/pcd_protocols.h"

VOID EFIAPI SetSku(UINTN SkuId);
UINTN EFIAPI GetSku(VOID);
EFI_STATUS EFIAPI GetInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
EFI_STATUS EFIAPI TokenGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
EFI_PCD_TYPE PcdTypeOf(UINT32 LocalToken);

// Token resolution: names to storage, SKU selection, the size-table runs.
#pragma once

#include "runtime/uefi/base_types.h"

// Token number of (Guid, ExternalToken), PEI image first; 0 when unknown.
UINT32 ExternalTokenLookup(const EFI_GUID *Guid, UINT32 ExternalToken);
UINT32 DescriptorResolve(BOOLEAN IsPei, UINT32 TokenNumber);
UINT32 SkuDescriptorSelect(UINT32 Descriptor, UINT32 DatumSize, BOOLEAN IsPei);
const UINT8 *SkuIdListLocate(UINT32 LocalIndex, BOOLEAN IsPei);
UINT32 SizeRunStart(UINT32 LocalIndex, BOOLEAN IsPei);
// TokenIndex is the token number minus 1.
UINT32 PtrSizeQuery(UINT32 TokenIndex, UINT32 *MaxSize);
BOOLEAN PtrSizeRecord(UINT32 TokenIndex, UINT32 *Size);

// Protocol members.
UINTN EFIAPI TokenGetSize(UINTN TokenNumber);
UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN TokenNumber);

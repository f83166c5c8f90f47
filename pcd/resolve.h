// Token resolution: names to storage, SKU selection, the size-table runs.
#pragma once

#include "pcd/image_format.h"
#include "runtime/uefi/base_types.h"

// The resolved descriptor of a token that has no storage (a SKU token with no
// element for the active SKU or id 0, or of a kind outside the format). Its
// kind field is none of the five, so reads find no address and writes refuse,
// instead of falling back to image offset 0.
constexpr UINT32 DESCRIPTOR_NO_STORAGE = TOKEN_KIND_SKU;

// A protocol's UINTN token argument as the driver's 32-bit number; a wider
// value names no token and becomes 0.
UINT32 TokenNumberArgument(UINTN TokenNumber);
// Image-local index of token number N (1-based) in the image IsPei selects.
UINT32 TokenLocalIndex(BOOLEAN IsPei, UINT32 TokenNumber);
// The local token number stored for token N, without SKU selection.
UINT32 TokenStoredDescriptor(UINT32 TokenNumber);

// Token number of (Guid, ExternalToken), PEI image first; 0 when unknown.
UINT32 ExternalTokenLookup(const EFI_GUID *Guid, UINT32 ExternalToken);
UINT32 DescriptorResolve(BOOLEAN IsPei, UINT32 TokenNumber);
UINT32 SkuDescriptorSelect(UINT32 Descriptor, UINT32 DatumSize, BOOLEAN IsPei);
const UINT8 *SkuIdListLocate(UINT32 LocalIndex, BOOLEAN IsPei);
UINT32 SizeRunStart(UINT32 LocalIndex, BOOLEAN IsPei);
// TokenIndex is the token number minus 1. A fixed-width token owns no run:
// its maximum and current size are its width, and recording a size no
// larger than the width succeeds without writing anything.
UINT32 PtrSizeQuery(UINT32 TokenIndex, UINT32 *MaxSize);
BOOLEAN PtrSizeRecord(UINT32 TokenIndex, UINT32 *Size);
// Puts back a current size saved by PtrSizeQuery, undoing a record.
VOID PtrSizeRestore(UINT32 TokenIndex, UINT32 Size);

// Protocol members.
UINTN EFIAPI TokenGetSize(UINTN TokenNumber);
UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN TokenNumber);

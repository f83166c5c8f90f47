// Token information (type, size, name) and the active SKU.
#include "pcd/info.h"

#include "pcd/database.h"
#include "pcd/enumerate.h"
#include "pcd/image_view.h"
#include "pcd/resolve.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/strings.h"

namespace {

// The token's name in a fresh pool buffer that passes to the caller: the
// space name alone, or "space.token". Null when the token's image carries no
// names or the pool is exhausted; the query still succeeds then.
CHAR8 *ComposePcdName(BOOLEAN SpaceOnly, UINTN TokenNumber) {
  const PcdView &View = TokenView(TokenNumber);
  if (View.NameTable == nullptr) {
    return nullptr;
  }
  // Both names were proved NUL-terminated inside the image.
  NameEntry Names = ViewNameEntry(View, (UINT32)(TokenNumber - View.FirstToken));
  const CHAR8 *SpaceName = reinterpret_cast<CHAR8 *>(ViewPoolAt(View, Names.SpaceNameOffset));
  const CHAR8 *TokenName = reinterpret_cast<CHAR8 *>(ViewPoolAt(View, Names.TokenNameOffset));
  UINTN SpaceSize = AsciiSize(SpaceName);
  UINTN TokenSize = SpaceOnly ? 0 : AsciiSize(TokenName);
  // Every byte is written below, so the buffer needs no clearing.
  CHAR8 *Name = static_cast<CHAR8 *>(PoolAllocate(SpaceSize + TokenSize));
  if (Name == nullptr) {
    return nullptr;
  }
  MemCopy(Name, SpaceName, SpaceSize);
  if (!SpaceOnly) {
    // The full stop takes the place of the space name's NUL.
    Name[SpaceSize - 1] = '.';
    MemCopy(Name + SpaceSize, TokenName, TokenSize);
  }
  return Name;
}

// Valid token N's type, current size and name.
VOID TokenInfoFill(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  PcdInfo->PcdSize = TokenGetSize(TokenNumber);
  PcdInfo->PcdType = PcdTypeOf(TokenStoredDescriptor(TokenNumber));
  PcdInfo->PcdName = ComposePcdName(FALSE, TokenNumber);
}

EFI_STATUS ImageTokenInfo(BOOLEAN IsPei, const EFI_GUID *Guid, UINTN ExternalToken,
                          EFI_PCD_INFO *PcdInfo) {
  const PcdView &View = ViewOf(IsPei);
  UINT32 K;
  if (!SpaceIndexFind(View, Guid, &K)) {
    return EFI_NOT_FOUND;
  }
  UINT32 Wanted = (UINT32)ExternalToken;
  UINT32 At = MapFind(View, 0, K, ExternalToken != 0 ? &Wanted : nullptr);
  if (At == View.ExternalCount) {
    return EFI_NOT_FOUND;
  }
  ExternalMapEntry Entry = ViewExternalEntry(View, At);
  // A DXE image delivered without the PEI image it was built against
  // names tokens that are not there.
  if (!TokenNumberValid(Entry.LocalToken)) {
    return EFI_NOT_FOUND;
  }
  // External token 0 asks about the space; its first entry carries the name.
  if (ExternalToken == 0) {
    PcdInfo->PcdType = EFI_PCD_TYPE_8;
    PcdInfo->PcdSize = 0;
    PcdInfo->PcdName = ComposePcdName(TRUE, Entry.LocalToken);
    return EFI_SUCCESS;
  }
  TokenInfoFill(Entry.LocalToken, PcdInfo);
  return EFI_SUCCESS;
}

}  // namespace

VOID EFIAPI SetSku(UINTN SkuId) { ViewSetActiveSkuId(DxeView, static_cast<UINT8>(SkuId)); }

UINTN EFIAPI GetSku(VOID) { return ViewActiveSkuId(DxeView); }

// By the width field: a pointer, 1, 2, 4 or 8 bytes; the other widths
// name no type and read as 8-bit. One byte a width, not a jump table.
constexpr UINT8 TYPE_OF_WIDTH[16] = {EFI_PCD_TYPE_PTR, EFI_PCD_TYPE_8,  EFI_PCD_TYPE_16,
                                     EFI_PCD_TYPE_8,   EFI_PCD_TYPE_32, EFI_PCD_TYPE_8,
                                     EFI_PCD_TYPE_8,   EFI_PCD_TYPE_8,  EFI_PCD_TYPE_64,
                                     EFI_PCD_TYPE_8,   EFI_PCD_TYPE_8,  EFI_PCD_TYPE_8,
                                     EFI_PCD_TYPE_8,   EFI_PCD_TYPE_8,  EFI_PCD_TYPE_8,
                                     EFI_PCD_TYPE_8};

EFI_PCD_TYPE PcdTypeOf(UINT32 LocalToken) {
  if ((LocalToken & TOKEN_WIDTH_MASK) == TOKEN_WIDTH_8 && (LocalToken & TOKEN_FLAG_BOOL) != 0) {
    return EFI_PCD_TYPE_BOOL;
  }
  return TYPE_OF_WIDTH[DescriptorWidth(LocalToken)];
}

EFI_STATUS EFIAPI GetInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  if (Guid == nullptr) {
    if (TokenNumber == 0) {
      PcdInfo->PcdType = EFI_PCD_TYPE_8;
      PcdInfo->PcdSize = 0;
      PcdInfo->PcdName = nullptr;
      return EFI_SUCCESS;
    }
    if (!TokenIsPlain(TokenNumber)) {
      return EFI_NOT_FOUND;
    }
    TokenInfoFill(TokenNumber, PcdInfo);
    return EFI_SUCCESS;
  }

  UINT32 ExternalToken;
  if (!NumberArgument(TokenNumber, &ExternalToken)) {
    return EFI_NOT_FOUND;
  }
  // The PEI image's map first; an image without external tokens finds none.
  EFI_STATUS Status = ImageTokenInfo(TRUE, Guid, TokenNumber, PcdInfo);
  if (Status == EFI_SUCCESS) {
    return Status;
  }
  return ImageTokenInfo(FALSE, Guid, TokenNumber, PcdInfo);
}

EFI_STATUS EFIAPI TokenGetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  return GetInfo(nullptr, TokenNumber, PcdInfo);
}

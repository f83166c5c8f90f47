// Token resolution: which image holds a token, which descriptor describes
// it, which per-SKU element is in force and where its sizes are kept.
#include "pcd/resolve.h"

#include "pcd/database.h"
#include "pcd/image_view.h"
#include "runtime/guid.h"

namespace {

UINT32 WidthOf(UINT32 Descriptor) { return (Descriptor & TOKEN_WIDTH_MASK) >> TOKEN_WIDTH_SHIFT; }

struct SkuIdList {
  UINT32 Offset;  // image offset of Count; the ids follow it
  UINT32 Count;
};

// The SkuIdList of a SKU token's stored descriptor; a list that does not lie
// wholly in the image counts as empty.
SkuIdList SkuIdListOf(const UINT8 *Image, UINT32 Descriptor) {
  UINT32 Head = Descriptor & TOKEN_OFFSET_MASK;
  SkuIdList List = {ImageLoad32(Image, Head + SKU_HEAD_SKU_LIST_OFFSET), 0};
  UINT32 Count = ImageLoad8(Image, List.Offset);
  if (ImageRange(const_cast<UINT8 *>(Image), List.Offset, (UINT64)Count + 1) != nullptr) {
    List.Count = Count;
  }
  return List;
}

// First position of Id in the list; the list's Count when it is absent.
UINT32 SkuPosition(const UINT8 *Image, SkuIdList List, UINT8 Id) {
  for (UINT32 Position = 0; Position < List.Count; Position++) {
    if (ImageLoad8(Image, List.Offset + 1 + Position) == Id) {
      return Position;
    }
  }
  return List.Count;
}

UINT8 ActiveSkuId() { return ImageActiveSkuId(DxeImage); }

// Entries of a token's size-table run.
UINT32 SizeRunLength(const UINT8 *Image, UINT32 Descriptor) {
  if (WidthOf(Descriptor) != 0) {
    return 0;
  }
  if ((Descriptor & TOKEN_KIND_VPD) != 0) {
    return 2;
  }
  if ((Descriptor & TOKEN_KIND_SKU) != 0) {
    return 1 + SkuIdListOf(Image, Descriptor).Count;
  }
  return 2;
}

// Where a pointer token's sizes are, for the token with index x (N - 1).
struct SizeSlot {
  UINT8 *Image;
  UINT32 Descriptor;
  UINT32 RunStart;  // entry of the maximum size
  UINT32 Current;   // entry of the current size in force
};

SizeSlot SizeSlotOf(UINT32 TokenIndex) {
  BOOLEAN IsPei = TokenIndex < PeiTokenCount;
  UINT32 LocalIndex = TokenLocalIndex(IsPei, TokenIndex + 1);
  SizeSlot Slot;
  Slot.Image = ImageOf(IsPei);
  Slot.Descriptor = ImageLocalToken(Slot.Image, LocalIndex);
  Slot.RunStart = SizeRunStart(LocalIndex, IsPei);
  Slot.Current = Slot.RunStart + 1;
  if ((Slot.Descriptor & TOKEN_KIND_SKU) != 0 && (Slot.Descriptor & TOKEN_KIND_VPD) == 0) {
    SkuIdList List = SkuIdListOf(Slot.Image, Slot.Descriptor);
    UINT32 Position = SkuPosition(Slot.Image, List, ActiveSkuId());
    // An absent active id falls back to the run's first current size.
    if (Position < List.Count) {
      Slot.Current += Position;
    }
  }
  return Slot;
}

BOOLEAN TokenIndexValid(UINT32 TokenIndex) { return TokenIndex < TotalTokenCount; }

UINT32 StoredDescriptorOfIndex(UINT32 TokenIndex) { return TokenStoredDescriptor(TokenIndex + 1); }

// The token-number search in one image's external map.
BOOLEAN ExternalMapSearch(const UINT8 *Image, const EFI_GUID *Guid, UINT32 ExternalToken,
                          UINT32 *TokenNumber) {
  const EFI_GUID *Table = ImageSpaceGuidTable(Image);
  const EFI_GUID *Found =
      GuidTableFind(Table, (UINTN)ImageSpaceGuidCount(Image) * GUID_ENTRY_SIZE, Guid);
  if (Found == nullptr) {
    return FALSE;
  }
  UINT32 GuidIndex = (UINT32)(Found - Table);
  UINT32 Count = ImageExternalTokenCount(Image);
  for (UINT32 Position = 0; Position < Count; Position++) {
    ExternalMapEntry Entry = ImageExternalEntry(Image, Position);
    if (Entry.ExternalToken == ExternalToken && Entry.GuidIndex == GuidIndex) {
      *TokenNumber = Entry.LocalToken;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

UINT32 TokenNumberArgument(UINTN TokenNumber) {
  return (UINT32)TokenNumber == TokenNumber ? (UINT32)TokenNumber : 0;
}

UINT32 TokenLocalIndex(BOOLEAN IsPei, UINT32 TokenNumber) {
  return IsPei ? TokenNumber - 1 : TokenNumber - 1 - (UINT32)PeiTokenCount;
}

UINT32 TokenStoredDescriptor(UINT32 TokenNumber) {
  BOOLEAN IsPei = TokenIsPei(TokenNumber);
  return ImageLocalToken(ImageOf(IsPei), TokenLocalIndex(IsPei, TokenNumber));
}

UINT32 ExternalTokenLookup(const EFI_GUID *Guid, UINT32 ExternalToken) {
  if (Guid == nullptr) {
    return 0;
  }
  UINT32 TokenNumber = 0;
  if (!PeiEmpty && ExternalMapSearch(PeiImage, Guid, ExternalToken, &TokenNumber)) {
    return TokenNumber;
  }
  if (ExternalMapSearch(DxeImage, Guid, ExternalToken, &TokenNumber)) {
    return TokenNumber;
  }
  return 0;
}

UINT32 DescriptorResolve(BOOLEAN IsPei, UINT32 TokenNumber) {
  UINT32 Descriptor = ImageLocalToken(ImageOf(IsPei), TokenLocalIndex(IsPei, TokenNumber));
  if ((Descriptor & TOKEN_KIND_SKU) == 0) {
    return Descriptor;
  }
  UINT32 DatumSize = WidthOf(Descriptor);
  if (DatumSize == 0) {
    PtrSizeQuery(TokenNumber - 1, &DatumSize);
  }
  return SkuDescriptorSelect(Descriptor & ~TOKEN_KIND_SKU, DatumSize, IsPei);
}

UINT32 SkuDescriptorSelect(UINT32 Descriptor, UINT32 DatumSize, BOOLEAN IsPei) {
  const UINT8 *Image = ImageOf(IsPei);
  UINT32 Head = Descriptor & TOKEN_OFFSET_MASK;
  SkuIdList List = SkuIdListOf(Image, Descriptor);
  UINT32 Position = SkuPosition(Image, List, ActiveSkuId());
  if (Position == List.Count) {
    Position = SkuPosition(Image, List, 0);
  }
  if (Position == List.Count) {
    return DESCRIPTOR_NO_STORAGE;
  }
  UINT32 Kind = Descriptor & TOKEN_KIND_MASK;
  UINT32 ElementSize;
  switch (Kind) {
    case TOKEN_KIND_DATA: ElementSize = DatumSize; break;
    case TOKEN_KIND_STRING: ElementSize = STRING_HEAD_SIZE; break;
    case TOKEN_KIND_VPD: ElementSize = VPD_HEAD_SIZE; break;
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING: ElementSize = VARIABLE_HEAD_SIZE; break;
    default: return DESCRIPTOR_NO_STORAGE;
  }
  UINT64 Offset = (UINT64)ImageLoad32(Image, Head + SKU_HEAD_DATA_START_OFFSET) +
                  (UINT64)Position * ElementSize;
  // An offset the descriptor cannot carry would be silently cut short.
  if ((Offset & ~(UINT64)TOKEN_OFFSET_MASK) != 0) {
    return DESCRIPTOR_NO_STORAGE;
  }
  return (UINT32)Offset | Kind;
}

const UINT8 *SkuIdListLocate(UINT32 LocalIndex, BOOLEAN IsPei) {
  UINT8 *Image = ImageOf(IsPei);
  SkuIdList List = SkuIdListOf(Image, ImageLocalToken(Image, LocalIndex));
  return ImageRange(Image, List.Offset, (UINT64)List.Count + 1);
}

UINT32 SizeRunStart(UINT32 LocalIndex, BOOLEAN IsPei) {
  const UINT8 *Image = ImageOf(IsPei);
  UINT32 Start = 0;
  for (UINT32 Index = 0; Index < LocalIndex; Index++) {
    Start += SizeRunLength(Image, ImageLocalToken(Image, Index));
  }
  return Start;
}

UINT32 PtrSizeQuery(UINT32 TokenIndex, UINT32 *MaxSize) {
  if (!TokenIndexValid(TokenIndex)) {
    *MaxSize = 0;
    return 0;
  }
  UINT32 Width = WidthOf(StoredDescriptorOfIndex(TokenIndex));
  if (Width != 0) {
    *MaxSize = Width;
    return Width;
  }
  SizeSlot Slot = SizeSlotOf(TokenIndex);
  *MaxSize = ImageSizeEntry(Slot.Image, Slot.RunStart);
  if ((Slot.Descriptor & TOKEN_KIND_VPD) != 0) {
    return *MaxSize;
  }
  return ImageSizeEntry(Slot.Image, Slot.Current);
}

BOOLEAN PtrSizeRecord(UINT32 TokenIndex, UINT32 *Size) {
  if (!TokenIndexValid(TokenIndex)) {
    return FALSE;
  }
  UINT32 Width = WidthOf(StoredDescriptorOfIndex(TokenIndex));
  if (Width != 0) {
    if (*Size > Width) {
      *Size = Width;
      return FALSE;
    }
    return TRUE;
  }
  SizeSlot Slot = SizeSlotOf(TokenIndex);
  if ((Slot.Descriptor & TOKEN_KIND_VPD) != 0) {
    return FALSE;
  }
  UINT32 Max = ImageSizeEntry(Slot.Image, Slot.RunStart);
  if (*Size > Max) {
    *Size = Max;
    return FALSE;
  }
  ImageSetSizeEntry(Slot.Image, Slot.Current, (UINT16)*Size);
  return TRUE;
}

VOID PtrSizeRestore(UINT32 TokenIndex, UINT32 Size) {
  if (!TokenIndexValid(TokenIndex) || WidthOf(StoredDescriptorOfIndex(TokenIndex)) != 0) {
    return;
  }
  SizeSlot Slot = SizeSlotOf(TokenIndex);
  if ((Slot.Descriptor & TOKEN_KIND_VPD) == 0) {
    ImageSetSizeEntry(Slot.Image, Slot.Current, (UINT16)Size);
  }
}

UINTN EFIAPI TokenGetSize(UINTN TokenNumber) {
  if (!TokenNumberValid(TokenNumber)) {
    return 0;
  }
  UINT32 MaxSize;
  return PtrSizeQuery((UINT32)TokenNumber - 1, &MaxSize);
}

UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN TokenNumber) {
  UINT32 ExternalToken = TokenNumberArgument(TokenNumber);
  if (ExternalToken != TokenNumber) {
    return 0;
  }
  return TokenGetSize(ExternalTokenLookup(Guid, ExternalToken));
}

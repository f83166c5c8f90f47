// Bounds-aware access to the database images, and their start-up validation.
#include "pcd/image_view.h"

#include "runtime/guid.h"
#include "runtime/unaligned.h"

namespace {

struct ImageViewSlot {
  const UINT8 *Image;
  UINT32 Extent;
};

// The PEI image and the DXE working copy.
ImageViewSlot Views[2];

BOOLEAN Within(UINT64 Offset, UINT64 Length, UINT64 Extent) {
  return Offset <= Extent && Length <= Extent - Offset;
}

BOOLEAN InImage(const UINT8 *Image, UINT64 Offset, UINT64 Length) {
  return Within(Offset, Length, ImageExtent(Image));
}

BOOLEAN HeaderIsZero(const UINT8 *Bytes) {
  for (UINT32 Index = 0; Index < PCD_HEADER_SIZE; Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// A counted table must lie inside the image; an empty one may sit anywhere.
BOOLEAN TableFits(const UINT8 *Bytes, UINT32 OffsetField, UINT32 Count, UINT32 EntrySize,
                  UINT64 Extent) {
  return Count == 0 || Within(LoadU32(Bytes + OffsetField), (UINT64)Count * EntrySize, Extent);
}

BOOLEAN HeaderConsistent(const UINT8 *Bytes, UINT64 Extent) {
  UINT32 TokenCount = LoadU16(Bytes + HDR_TOKEN_COUNT);
  UINT32 ExternalCount = LoadU16(Bytes + HDR_EXTERNAL_TOKEN_COUNT);
  UINT32 GuidCount = LoadU16(Bytes + HDR_SPACE_GUID_COUNT);
  UINT32 NameTableOffset = LoadU32(Bytes + HDR_NAME_TABLE_OFFSET);
  return ExternalCount <= TokenCount &&
         TableFits(Bytes, HDR_TOKEN_TABLE_OFFSET, TokenCount, 4, Extent) &&
         TableFits(Bytes, HDR_EXTERNAL_MAP_OFFSET, ExternalCount, EXTERNAL_ENTRY_SIZE, Extent) &&
         TableFits(Bytes, HDR_SPACE_GUID_TABLE_OFFSET, GuidCount, GUID_ENTRY_SIZE, Extent) &&
         (NameTableOffset == 0 ||
          TableFits(Bytes, HDR_NAME_TABLE_OFFSET, TokenCount, NAME_ENTRY_SIZE, Extent)) &&
         LoadU32(Bytes + HDR_STRING_POOL_OFFSET) <= Extent &&
         LoadU32(Bytes + HDR_SIZE_TABLE_OFFSET) <= Extent;
}

}  // namespace

EFI_STATUS ImageCheck(const UINT8 *Bytes, UINTN Stored, BOOLEAN ZeroFillStored,
                      ImageBounds *Bounds) {
  if (Bytes == nullptr || Stored < PCD_HEADER_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (HeaderIsZero(Bytes)) {
    Bounds->Initialised = PCD_HEADER_SIZE;
    Bounds->Extent = PCD_HEADER_SIZE;
    return EFI_SUCCESS;
  }
  if (!GuidEqual((const EFI_GUID *)(Bytes + HDR_SIGNATURE), &PCD_IMAGE_SIGNATURE_GUID)) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  UINT64 Length = LoadU32(Bytes + HDR_IMAGE_LENGTH);
  UINT64 Extent = Length + LoadU32(Bytes + HDR_ZERO_FILL_LENGTH);
  UINT64 MustBeStored = ZeroFillStored ? Extent : Length;
  // The extent is a 32-bit quantity everywhere else, so it must not wrap.
  if (Length < PCD_HEADER_SIZE || MustBeStored > Stored || Extent > 0xFFFFFFFFULL ||
      !HeaderConsistent(Bytes, Extent)) {
    return EFI_VOLUME_CORRUPTED;
  }
  Bounds->Initialised = (UINT32)Length;
  Bounds->Extent = (UINT32)Extent;
  return EFI_SUCCESS;
}

VOID ImageViewOpen(const UINT8 *Image, UINT32 Extent) {
  for (ImageViewSlot &Slot : Views) {
    if (Slot.Image == nullptr || Slot.Image == Image) {
      Slot.Image = Image;
      Slot.Extent = Extent;
      return;
    }
  }
}

VOID ImageViewReset() {
  for (ImageViewSlot &Slot : Views) {
    Slot.Image = nullptr;
    Slot.Extent = 0;
  }
}

UINT32 ImageExtent(const UINT8 *Image) {
  for (const ImageViewSlot &Slot : Views) {
    if (Image != nullptr && Slot.Image == Image) {
      return Slot.Extent;
    }
  }
  return 0;
}

UINT8 ImageLoad8(const UINT8 *Image, UINT32 Offset) {
  return InImage(Image, Offset, 1) ? Image[Offset] : 0;
}

UINT16 ImageLoad16(const UINT8 *Image, UINT32 Offset) {
  return InImage(Image, Offset, 2) ? LoadU16(Image + Offset) : 0;
}

UINT32 ImageLoad32(const UINT8 *Image, UINT32 Offset) {
  return InImage(Image, Offset, 4) ? LoadU32(Image + Offset) : 0;
}

VOID ImageStore16(UINT8 *Image, UINT32 Offset, UINT16 Value) {
  if (InImage(Image, Offset, 2)) {
    Image[Offset] = (UINT8)Value;
    Image[Offset + 1] = (UINT8)(Value >> 8);
  }
}

UINT8 *ImageAddress(UINT8 *Image, UINT32 Offset) { return ImageRange(Image, Offset, 1); }

UINT8 *ImageRange(UINT8 *Image, UINT64 Offset, UINT64 Length) {
  return InImage(Image, Offset, Length) ? Image + (UINTN)Offset : nullptr;
}

UINT32 ImageLength(const UINT8 *Image) { return ImageLoad32(Image, HDR_IMAGE_LENGTH); }

UINT32 ImageZeroFillLength(const UINT8 *Image) { return ImageLoad32(Image, HDR_ZERO_FILL_LENGTH); }

UINT16 ImageTokenCount(const UINT8 *Image) { return ImageLoad16(Image, HDR_TOKEN_COUNT); }

UINT16 ImageExternalTokenCount(const UINT8 *Image) {
  return ImageLoad16(Image, HDR_EXTERNAL_TOKEN_COUNT);
}

UINT16 ImageSpaceGuidCount(const UINT8 *Image) { return ImageLoad16(Image, HDR_SPACE_GUID_COUNT); }

UINT32 ImageNameTableOffset(const UINT8 *Image) {
  return ImageLoad32(Image, HDR_NAME_TABLE_OFFSET);
}

UINT32 ImageStringPoolOffset(const UINT8 *Image) {
  return ImageLoad32(Image, HDR_STRING_POOL_OFFSET);
}

UINT32 ImageSizeTableOffset(const UINT8 *Image) {
  return ImageLoad32(Image, HDR_SIZE_TABLE_OFFSET);
}

UINT8 ImageActiveSkuId(const UINT8 *Image) { return ImageLoad8(Image, HDR_ACTIVE_SKU_ID); }

VOID ImageSetActiveSkuId(UINT8 *Image, UINT8 SkuId) {
  if (InImage(Image, HDR_ACTIVE_SKU_ID, 1)) {
    Image[HDR_ACTIVE_SKU_ID] = SkuId;
  }
}

UINT32 ImageLocalToken(const UINT8 *Image, UINT32 LocalIndex) {
  UINT64 Offset = (UINT64)ImageLoad32(Image, HDR_TOKEN_TABLE_OFFSET) + (UINT64)LocalIndex * 4;
  return InImage(Image, Offset, 4) ? LoadU32(Image + (UINTN)Offset) : 0;
}

ExternalMapEntry ImageExternalEntry(const UINT8 *Image, UINT32 Position) {
  ExternalMapEntry Entry = {0, 0, 0};
  UINT64 Offset =
      (UINT64)ImageLoad32(Image, HDR_EXTERNAL_MAP_OFFSET) + (UINT64)Position * EXTERNAL_ENTRY_SIZE;
  if (InImage(Image, Offset, EXTERNAL_ENTRY_SIZE)) {
    const UINT8 *Bytes = Image + (UINTN)Offset;
    Entry.ExternalToken = LoadU32(Bytes + EXTERNAL_ENTRY_EXTERNAL_TOKEN);
    Entry.LocalToken = LoadU16(Bytes + EXTERNAL_ENTRY_LOCAL_TOKEN);
    Entry.GuidIndex = LoadU16(Bytes + EXTERNAL_ENTRY_GUID_INDEX);
  }
  return Entry;
}

const EFI_GUID *ImageSpaceGuidTable(const UINT8 *Image) {
  UINT64 Length = (UINT64)ImageSpaceGuidCount(Image) * GUID_ENTRY_SIZE;
  return (const EFI_GUID *)ImageRange(const_cast<UINT8 *>(Image),
                                      ImageLoad32(Image, HDR_SPACE_GUID_TABLE_OFFSET), Length);
}

const EFI_GUID *ImageSpaceGuid(const UINT8 *Image, UINT32 Index) {
  if (Index >= ImageSpaceGuidCount(Image)) {
    return nullptr;
  }
  UINT64 Offset =
      (UINT64)ImageLoad32(Image, HDR_SPACE_GUID_TABLE_OFFSET) + (UINT64)Index * GUID_ENTRY_SIZE;
  return (const EFI_GUID *)ImageRange(const_cast<UINT8 *>(Image), Offset, GUID_ENTRY_SIZE);
}

NameEntry ImageNameEntry(const UINT8 *Image, UINT32 LocalIndex) {
  NameEntry Entry = {0, 0};
  UINT32 Table = ImageNameTableOffset(Image);
  UINT64 Offset = (UINT64)Table + (UINT64)LocalIndex * NAME_ENTRY_SIZE;
  if (Table != 0 && InImage(Image, Offset, NAME_ENTRY_SIZE)) {
    Entry.SpaceNameOffset = LoadU32(Image + (UINTN)Offset + NAME_ENTRY_SPACE_NAME_OFFSET);
    Entry.TokenNameOffset = LoadU32(Image + (UINTN)Offset + NAME_ENTRY_TOKEN_NAME_OFFSET);
  }
  return Entry;
}

UINT64 ImageStringPoolOffsetOf(const UINT8 *Image, UINT32 PoolOffset) {
  return (UINT64)ImageStringPoolOffset(Image) + PoolOffset;
}

UINT8 *ImageStringPoolAt(UINT8 *Image, UINT32 PoolOffset) {
  return ImageRange(Image, ImageStringPoolOffsetOf(Image, PoolOffset), 1);
}

UINT16 ImageSizeEntry(const UINT8 *Image, UINT32 Index) {
  UINT64 Offset = (UINT64)ImageSizeTableOffset(Image) + (UINT64)Index * 2;
  return InImage(Image, Offset, 2) ? LoadU16(Image + (UINTN)Offset) : 0;
}

VOID ImageSetSizeEntry(UINT8 *Image, UINT32 Index, UINT16 Value) {
  UINT64 Offset = (UINT64)ImageSizeTableOffset(Image) + (UINT64)Index * 2;
  if (InImage(Image, Offset, 2)) {
    ImageStore16(Image, (UINT32)Offset, Value);
  }
}

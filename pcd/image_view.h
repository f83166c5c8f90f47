// The one layer through which Tallyman reads and writes a database image:
// little-endian loads and stores at any alignment, addressed by image offset.
//
// Every access is bounded by the image's extent (ImageLength + ZeroFillLength,
// or the bare header for the empty image) as recorded when the image was
// opened at start-up: a load outside it yields 0, a store outside it is
// dropped and an address outside it is null. ImageCheck, the start-up
// validation of a delivered image, lives here too, so that what the view
// relies on is established in the same place.
#pragma once

#include "pcd/image_format.h"
#include "runtime/uefi/base_types.h"

struct ExternalMapEntry {
  UINT32 ExternalToken;
  UINT16 LocalToken;  // system-wide token number, PEI tokens first
  UINT16 GuidIndex;
};

struct NameEntry {
  UINT32 SpaceNameOffset;
  UINT32 TokenNameOffset;
};

// What ImageCheck learned about a delivered image.
struct ImageBounds {
  UINT32 Initialised;  // bytes to take from the delivery (the header for the empty image)
  UINT32 Extent;       // bytes the image spans at run time
};

// Start-up validation of an image delivered in Stored bytes. When
// ZeroFillStored, the zero-fill area must lie in those bytes too (an image
// used in place). EFI_VOLUME_CORRUPTED: too short, or the header disagrees
// with the image's own size; EFI_INCOMPATIBLE_VERSION: a non-zero header
// without the format's signature. An all-zero header is the empty image.
EFI_STATUS ImageCheck(const UINT8 *Bytes, UINTN Stored, BOOLEAN ZeroFillStored,
                      ImageBounds *Bounds);

// Records the extent of an image the driver will use (at most two at a time).
VOID ImageViewOpen(const UINT8 *Image, UINT32 Extent);
// Forgets every recorded image.
VOID ImageViewReset();
// The recorded extent; 0 for an image that was never opened.
UINT32 ImageExtent(const UINT8 *Image);

// Raw access by image offset.
UINT8 ImageLoad8(const UINT8 *Image, UINT32 Offset);
UINT16 ImageLoad16(const UINT8 *Image, UINT32 Offset);
UINT32 ImageLoad32(const UINT8 *Image, UINT32 Offset);
VOID ImageStore16(UINT8 *Image, UINT32 Offset, UINT16 Value);
UINT8 *ImageAddress(UINT8 *Image, UINT32 Offset);
// Address of Length bytes at Offset when all of them lie in the image; else null.
UINT8 *ImageRange(UINT8 *Image, UINT64 Offset, UINT64 Length);

// Header fields.
UINT32 ImageLength(const UINT8 *Image);
UINT32 ImageZeroFillLength(const UINT8 *Image);
UINT16 ImageTokenCount(const UINT8 *Image);
UINT16 ImageExternalTokenCount(const UINT8 *Image);
UINT16 ImageSpaceGuidCount(const UINT8 *Image);
UINT32 ImageNameTableOffset(const UINT8 *Image);
UINT32 ImageStringPoolOffset(const UINT8 *Image);
UINT32 ImageSizeTableOffset(const UINT8 *Image);
UINT8 ImageActiveSkuId(const UINT8 *Image);
VOID ImageSetActiveSkuId(UINT8 *Image, UINT8 SkuId);

// Tables.
UINT32 ImageLocalToken(const UINT8 *Image, UINT32 LocalIndex);
ExternalMapEntry ImageExternalEntry(const UINT8 *Image, UINT32 Position);
// Address of the GUID table and of entry Index (pointers into the image;
// null for an index beyond SpaceGuidCount).
const EFI_GUID *ImageSpaceGuidTable(const UINT8 *Image);
const EFI_GUID *ImageSpaceGuid(const UINT8 *Image, UINT32 Index);
NameEntry ImageNameEntry(const UINT8 *Image, UINT32 LocalIndex);
// Address of a string-pool entry (ASCII names, UCS-2 variable names, values).
UINT8 *ImageStringPoolAt(UINT8 *Image, UINT32 PoolOffset);
// Image offset of a string-pool entry (for ranges checked with ImageRange).
UINT64 ImageStringPoolOffsetOf(const UINT8 *Image, UINT32 PoolOffset);
// Entry Index (counted in 16-bit entries) of the size table.
UINT16 ImageSizeEntry(const UINT8 *Image, UINT32 Index);
VOID ImageSetSizeEntry(UINT8 *Image, UINT32 Index, UINT16 Value);

// The one layer through which Tallyman reads and writes a database image:
// little-endian loads and stores at any alignment, addressed by image offset.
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

// Raw access by image offset.
UINT8 ImageLoad8(const UINT8 *Image, UINT32 Offset);
UINT16 ImageLoad16(const UINT8 *Image, UINT32 Offset);
UINT32 ImageLoad32(const UINT8 *Image, UINT32 Offset);
VOID ImageStore16(UINT8 *Image, UINT32 Offset, UINT16 Value);
UINT8 *ImageAddress(UINT8 *Image, UINT32 Offset);

// Header fields.
UINT32 ImageLength(const UINT8 *Image);
UINT32 ImageZeroFillLength(const UINT8 *Image);
UINT16 ImageTokenCount(const UINT8 *Image);
UINT16 ImageExternalTokenCount(const UINT8 *Image);
UINT16 ImageSpaceGuidCount(const UINT8 *Image);
UINT32 ImageNameTableOffset(const UINT8 *Image);
UINT32 ImageStringPoolOffset(const UINT8 *Image);
UINT8 ImageActiveSkuId(const UINT8 *Image);
VOID ImageSetActiveSkuId(UINT8 *Image, UINT8 SkuId);

// Tables.
UINT32 ImageLocalToken(const UINT8 *Image, UINT32 LocalIndex);
ExternalMapEntry ImageExternalEntry(const UINT8 *Image, UINT32 Position);
// Address of the GUID table and of entry Index (pointers into the image).
const EFI_GUID *ImageSpaceGuidTable(const UINT8 *Image);
const EFI_GUID *ImageSpaceGuid(const UINT8 *Image, UINT32 Index);
NameEntry ImageNameEntry(const UINT8 *Image, UINT32 LocalIndex);
// Address of a string-pool entry (ASCII names, UCS-2 variable names, values).
UINT8 *ImageStringPoolAt(UINT8 *Image, UINT32 PoolOffset);

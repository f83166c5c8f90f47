// Trusted views of the two database images.
//
// Start-up proves each image consistent (pcd/verify.h) before it opens a view
// on it: every table lies inside the image, every head, name and value it
// leads to does too, and no token's storage overlaps the header, a table or
// a head. The calls therefore read the tables directly through these small
// inline accessors, with no bounds check per field. The header's counts and
// table offsets are read once, here, at start-up; a token write can never
// change them, nor anything else a view reads as structure.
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

struct PcdView {
  UINT8 *Base;    // the image; its header is the first 64 bytes
  UINT32 Extent;  // bytes the image spans at run time, zero-fill included
  const UINT8 *TokenTable;
  const UINT8 *ExternalMap;
  const UINT8 *GuidTable;  // 16-byte entries at any alignment
  UINT8 *StringPool;
  UINT8 *SizeTable;
  const UINT8 *NameTable;  // null when the image carries no names
  UINT32 TokenCount;
  UINT32 ExternalCount;
  UINT32 GuidCount;
  UINTN FirstToken;  // the token number of local index 0
};

// Loads and stores at any alignment. The drivers and their host builds run
// on x86 only, which is little-endian and has unaligned moves, so each is a
// single move.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "database images are little-endian");
inline UINT16 ViewLoad16(const VOID *Address) {
  UINT16 Value;
  __builtin_memcpy(&Value, Address, sizeof Value);
  return Value;
}
inline UINT32 ViewLoad32(const VOID *Address) {
  UINT32 Value;
  __builtin_memcpy(&Value, Address, sizeof Value);
  return Value;
}
inline VOID ViewStore16(VOID *Address, UINT16 Value) {
  __builtin_memcpy(Address, &Value, sizeof Value);
}

// Fills a view from a verified image's header.
VOID ViewOpen(PcdView *View, UINT8 *Image, UINT32 Extent, UINTN FirstToken);

inline UINT32 ViewLocalToken(const PcdView &View, UINT32 LocalIndex) {
  return ViewLoad32(View.TokenTable + (UINTN)LocalIndex * 4);
}

inline ExternalMapEntry ViewExternalEntry(const PcdView &View, UINT32 Position) {
  const UINT8 *Bytes = View.ExternalMap + (UINTN)Position * EXTERNAL_ENTRY_SIZE;
  return ExternalMapEntry{ViewLoad32(Bytes + EXTERNAL_ENTRY_EXTERNAL_TOKEN),
                          ViewLoad16(Bytes + EXTERNAL_ENTRY_LOCAL_TOKEN),
                          ViewLoad16(Bytes + EXTERNAL_ENTRY_GUID_INDEX)};
}

// Entry Index of the GUID table (verified to be below GuidCount).
inline const EFI_GUID *ViewGuid(const PcdView &View, UINT32 Index) {
  return (const EFI_GUID *)(View.GuidTable + (UINTN)Index * GUID_ENTRY_SIZE);
}

inline NameEntry ViewNameEntry(const PcdView &View, UINT32 LocalIndex) {
  const UINT8 *Bytes = View.NameTable + (UINTN)LocalIndex * NAME_ENTRY_SIZE;
  return NameEntry{ViewLoad32(Bytes + NAME_ENTRY_SPACE_NAME_OFFSET),
                   ViewLoad32(Bytes + NAME_ENTRY_TOKEN_NAME_OFFSET)};
}

inline UINT8 *ViewAt(const PcdView &View, UINT32 Offset) { return View.Base + Offset; }
inline UINT8 *ViewPoolAt(const PcdView &View, UINT32 PoolOffset) {
  return View.StringPool + PoolOffset;
}
// The string-pool value a StringHead at image offset Head locates.
inline UINT8 *ViewStringValue(const PcdView &View, UINT32 Head) {
  return ViewPoolAt(View, ViewLoad32(View.Base + Head));
}

// True when Length bytes at Address lie inside the image: for a reader wider
// than the token's own (verified) storage.
inline BOOLEAN ViewHolds(const PcdView &View, const UINT8 *Address, UINT32 Length) {
  UINTN Offset = (UINTN)(Address - View.Base);
  return Offset <= View.Extent && Length <= View.Extent - Offset;
}

inline UINT16 ViewSizeEntry(const PcdView &View, UINT32 Index) {
  return ViewLoad16(View.SizeTable + (UINTN)Index * 2);
}
inline VOID ViewSetSizeEntry(const PcdView &View, UINT32 Index, UINT16 Value) {
  ViewStore16(View.SizeTable + (UINTN)Index * 2, Value);
}

// The active SKU lives in the DXE working copy's header, the one header
// byte that changes after start-up (SetSku).
inline UINT8 ViewActiveSkuId(const PcdView &View) { return View.Base[HDR_ACTIVE_SKU_ID]; }
inline VOID ViewSetActiveSkuId(const PcdView &View, UINT8 SkuId) {
  View.Base[HDR_ACTIVE_SKU_ID] = SkuId;
}

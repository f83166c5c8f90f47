// The PCD database image format: header offsets, local-token-number fields,
// head and record layouts. Images are read only through image_view.h.
#pragma once

#include "runtime/uefi/base_types.h"

// 3C7D193C-682C-4C14-A68F-552DEA4F437E
constexpr EFI_GUID PCD_IMAGE_SIGNATURE_GUID = {0x3C7D193C,
                                               0x682C,
                                               0x4C14,
                                               {0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E}};

// Header field offsets (64-byte header, little-endian).
constexpr UINT32 PCD_HEADER_SIZE = 64;
constexpr UINT32 HDR_SIGNATURE = 0;
constexpr UINT32 HDR_RESERVED16 = 16;
constexpr UINT32 HDR_IMAGE_LENGTH = 20;
constexpr UINT32 HDR_ZERO_FILL_LENGTH = 24;
constexpr UINT32 HDR_TOKEN_TABLE_OFFSET = 28;
constexpr UINT32 HDR_EXTERNAL_MAP_OFFSET = 32;
constexpr UINT32 HDR_SPACE_GUID_TABLE_OFFSET = 36;
constexpr UINT32 HDR_STRING_POOL_OFFSET = 40;
constexpr UINT32 HDR_SIZE_TABLE_OFFSET = 44;
constexpr UINT32 HDR_RESERVED48 = 48;
constexpr UINT32 HDR_NAME_TABLE_OFFSET = 52;
constexpr UINT32 HDR_TOKEN_COUNT = 56;
constexpr UINT32 HDR_EXTERNAL_TOKEN_COUNT = 58;
constexpr UINT32 HDR_SPACE_GUID_COUNT = 60;
constexpr UINT32 HDR_ACTIVE_SKU_ID = 62;
constexpr UINT32 HDR_RESERVED63 = 63;

// Local token number fields.
constexpr UINT32 TOKEN_KIND_MASK = 0xF0000000;
constexpr UINT32 TOKEN_WIDTH_MASK = 0x0F000000;
constexpr UINT32 TOKEN_FLAG_BOOL = 0x00100000;
constexpr UINT32 TOKEN_OFFSET_MASK = 0x00EFFFFF;

constexpr UINT32 TOKEN_WIDTH_PTR = 0x00000000;
constexpr UINT32 TOKEN_WIDTH_8 = 0x01000000;
constexpr UINT32 TOKEN_WIDTH_16 = 0x02000000;
constexpr UINT32 TOKEN_WIDTH_32 = 0x04000000;
constexpr UINT32 TOKEN_WIDTH_64 = 0x08000000;
constexpr UINT32 TOKEN_WIDTH_SHIFT = 24;

constexpr UINT32 TOKEN_KIND_DATA = 0x00000000;
constexpr UINT32 TOKEN_KIND_STRING = 0x10000000;
constexpr UINT32 TOKEN_KIND_SKU = 0x20000000;
constexpr UINT32 TOKEN_KIND_VPD = 0x40000000;
constexpr UINT32 TOKEN_KIND_HII = 0x80000000;
constexpr UINT32 TOKEN_KIND_HII_STRING = 0x90000000;

// SkuHead (8 bytes)
constexpr UINT32 SKU_HEAD_DATA_START_OFFSET = 0;
constexpr UINT32 SKU_HEAD_SKU_LIST_OFFSET = 4;
constexpr UINT32 SKU_HEAD_SIZE = 8;
// StringHead / VpdHead (4 bytes): one UINT32 offset.
constexpr UINT32 STRING_HEAD_SIZE = 4;
constexpr UINT32 VPD_HEAD_SIZE = 4;
// VariableHead (12 bytes)
constexpr UINT32 VARIABLE_HEAD_NAME_OFFSET = 0;
constexpr UINT32 VARIABLE_HEAD_DEFAULT_OFFSET = 4;
constexpr UINT32 VARIABLE_HEAD_GUID_INDEX = 8;
constexpr UINT32 VARIABLE_HEAD_VALUE_OFFSET = 10;
constexpr UINT32 VARIABLE_HEAD_SIZE = 12;
// ExternalMapEntry (8 bytes)
constexpr UINT32 EXTERNAL_ENTRY_EXTERNAL_TOKEN = 0;
constexpr UINT32 EXTERNAL_ENTRY_LOCAL_TOKEN = 4;
constexpr UINT32 EXTERNAL_ENTRY_GUID_INDEX = 6;
constexpr UINT32 EXTERNAL_ENTRY_SIZE = 8;
// NameEntry (8 bytes)
constexpr UINT32 NAME_ENTRY_SPACE_NAME_OFFSET = 0;
constexpr UINT32 NAME_ENTRY_TOKEN_NAME_OFFSET = 4;
constexpr UINT32 NAME_ENTRY_SIZE = 8;

constexpr UINT32 GUID_ENTRY_SIZE = 16;

// Entries of a pointer token's size-table run: a VPD token's run is always
// two entries, a SKU token's holds a current size per SKU, any other's two.
constexpr UINT32 SizeRunLength(UINT32 Descriptor, UINT32 SkuCount) {
  return (Descriptor & (TOKEN_KIND_SKU | TOKEN_KIND_VPD)) == TOKEN_KIND_SKU ? 1 + SkuCount : 2;
}

// Bytes of one per-SKU element of a SKU token of Kind (SKU bit clear);
// OwnSize is a data token's width or maximum size. 0 for a kind outside the
// format.
constexpr UINT32 SkuElementSizeOf(UINT32 Kind, UINT32 OwnSize) {
  return Kind == TOKEN_KIND_DATA                                   ? OwnSize
         : Kind == TOKEN_KIND_STRING                               ? STRING_HEAD_SIZE
         : Kind == TOKEN_KIND_VPD                                  ? VPD_HEAD_SIZE
         : Kind == TOKEN_KIND_HII || Kind == TOKEN_KIND_HII_STRING ? VARIABLE_HEAD_SIZE
                                                                   : 0;
}

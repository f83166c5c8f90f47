// PI firmware file system: file and section headers, read byte-wise by the
// tools and the platform model (they are packed, unaligned formats).
#pragma once

#include "runtime/uefi/base_types.h"

constexpr UINT8 EFI_FV_FILETYPE_DRIVER = 0x07;
constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;

constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;

constexpr UINT8 EFI_SECTION_PE32 = 0x10;
constexpr UINT8 EFI_SECTION_PIC = 0x11;
constexpr UINT8 EFI_SECTION_TE = 0x12;
constexpr UINT8 EFI_SECTION_DXE_DEPEX = 0x13;
constexpr UINT8 EFI_SECTION_VERSION = 0x14;
constexpr UINT8 EFI_SECTION_USER_INTERFACE = 0x15;
constexpr UINT8 EFI_SECTION_RAW = 0x19;

// Byte offsets of the 24-byte file header.
constexpr UINTN FFS_FILE_NAME_OFFSET = 0;
constexpr UINTN FFS_FILE_HEADER_CHECKSUM_OFFSET = 16;
constexpr UINTN FFS_FILE_DATA_CHECKSUM_OFFSET = 17;
constexpr UINTN FFS_FILE_TYPE_OFFSET = 18;
constexpr UINTN FFS_FILE_ATTRIBUTES_OFFSET = 19;
constexpr UINTN FFS_FILE_SIZE_OFFSET = 20;  // 3 bytes, little-endian
constexpr UINTN FFS_FILE_STATE_OFFSET = 23;
constexpr UINTN FFS_FILE_HEADER_SIZE = 24;

// Byte offsets of the 4-byte section header.
constexpr UINTN FFS_SECTION_SIZE_OFFSET = 0;  // 3 bytes, whole section
constexpr UINTN FFS_SECTION_TYPE_OFFSET = 3;
constexpr UINTN FFS_SECTION_HEADER_SIZE = 4;

constexpr UINTN FFS_FILE_ALIGNMENT = 8;
constexpr UINTN FFS_SECTION_ALIGNMENT = 4;

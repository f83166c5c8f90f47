// SMBIOS structures and EFI_SMBIOS_PROTOCOL, written from the public SMBIOS
// and PI standards. Firmware bytes (entry point, structures) are read through
// the load helpers at the offsets below; the structs document the layouts.
#pragma once

#include "runtime/uefi/base_types.h"

// Name of the GUID HOB (and configuration table) carrying the 2.x entry point.
// EB9D2D31-2D88-11D3-9A16-0090273FC14D
constexpr EFI_GUID SMBIOS_TABLE_GUID = {0xEB9D2D31,
                                        0x2D88,
                                        0x11D3,
                                        {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// SMBIOS 2.x entry point: an "_SM_" part whose checksum covers EntryPointLength
// bytes, and inside it an "_DMI_" part from offset 0x10 whose checksum covers
// the 15 bytes up to its end. Fields are unaligned, so the struct is packed.
struct __attribute__((packed)) SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];  // "_SM_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;  // 0x1F
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];  // "_DMI_"
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};
EFI_LAYOUT(SMBIOS_TABLE_ENTRY_POINT, 0x1F, 0x1F);
EFI_OFFSET(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString, 0x10, 0x10);
EFI_OFFSET(SMBIOS_TABLE_ENTRY_POINT, TableLength, 0x16, 0x16);
EFI_OFFSET(SMBIOS_TABLE_ENTRY_POINT, TableAddress, 0x18, 0x18);
EFI_OFFSET(SMBIOS_TABLE_ENTRY_POINT, NumberOfSmbiosStructures, 0x1C, 0x1C);

constexpr UINTN SMBIOS_ENTRY_POINT_LENGTH = 0x1F;
constexpr UINTN SMBIOS_INTERMEDIATE_OFFSET = 0x10;
constexpr UINTN SMBIOS_INTERMEDIATE_LENGTH = 0x0F;
constexpr UINTN SMBIOS_TABLE_LENGTH_OFFSET = 0x16;
constexpr UINTN SMBIOS_TABLE_ADDRESS_OFFSET = 0x18;
constexpr UINTN SMBIOS_STRUCTURE_COUNT_OFFSET = 0x1C;

typedef UINT8 EFI_SMBIOS_TYPE;
typedef UINT16 EFI_SMBIOS_HANDLE;
typedef CHAR8 EFI_SMBIOS_STRING;

// The first four bytes of every structure; the formatted area (Length bytes,
// header included) and then the string-set follow.
struct EFI_SMBIOS_TABLE_HEADER {
  EFI_SMBIOS_TYPE Type;
  UINT8 Length;
  EFI_SMBIOS_HANDLE Handle;
};
EFI_LAYOUT(EFI_SMBIOS_TABLE_HEADER, 4, 4);
typedef EFI_SMBIOS_TABLE_HEADER SMBIOS_STRUCTURE;

constexpr UINTN SMBIOS_HEADER_SIZE = 4;
constexpr UINTN SMBIOS_TYPE_OFFSET = 0;
constexpr UINTN SMBIOS_LENGTH_OFFSET = 1;
constexpr UINTN SMBIOS_HANDLE_OFFSET = 2;

constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_BIOS_INFORMATION = 0;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_PROCESSOR_INFORMATION = 4;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS = 19;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_END_OF_TABLE = 127;

// Asks Add for a new unique handle; also the start and end of a GetNext walk.
constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

// 03583FF6-CB36-4940-947E-B9B39F4AFAF7
constexpr EFI_GUID EFI_SMBIOS_PROTOCOL_GUID = {0x03583FF6,
                                               0xCB36,
                                               0x4940,
                                               {0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7}};

struct EFI_SMBIOS_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(const EFI_SMBIOS_PROTOCOL *This,
                                           EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE *SmbiosHandle,
                                           EFI_SMBIOS_TABLE_HEADER *Record);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(const EFI_SMBIOS_PROTOCOL *This,
                                                     EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                     UINTN *StringNumber, CHAR8 *String);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(const EFI_SMBIOS_PROTOCOL *This,
                                              EFI_SMBIOS_HANDLE SmbiosHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(const EFI_SMBIOS_PROTOCOL *This,
                                                EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type,
                                                EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
EFI_LAYOUT(EFI_SMBIOS_PROTOCOL, 40, 20);
EFI_OFFSET(EFI_SMBIOS_PROTOCOL, UpdateString, 8, 4);
EFI_OFFSET(EFI_SMBIOS_PROTOCOL, Remove, 16, 8);
EFI_OFFSET(EFI_SMBIOS_PROTOCOL, GetNext, 24, 12);
EFI_OFFSET(EFI_SMBIOS_PROTOCOL, MajorVersion, 32, 16);
EFI_OFFSET(EFI_SMBIOS_PROTOCOL, MinorVersion, 33, 17);

// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI standard), members in the standard's slot order.
#pragma once

#include "runtime/uefi/base_types.h"

// 220E73B6-6BDB-4413-8405-B974B108619A
constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

// These widths are part of the call interface: volume attributes take 64 bits and file attributes
// 32, so the two are not interchangeable behind a pointer.
typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT32 EFI_FV_WRITE_POLICY;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FV_GET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
// Buffer is in/out: when *Buffer is null the driver allocates the memory and the caller frees it;
// otherwise *BufferSize states the room available in the caller's buffer.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                             const EFI_GUID *NameGuid, VOID **Buffer,
                                             UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                             EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                             UINT32 *AuthenticationStatus);
// SectionInstance counts from zero among sections of the given type, so 0 is the first match and 2
// the third.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                const EFI_GUID *NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                VOID **Buffer, UINTN *BufferSize,
                                                UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *EFI_FV_WRITE_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                              UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy,
                                              VOID *FileData);
// Key holds the walk's position. The caller supplies KeySize bytes, zeroes them before the first
// call and passes them back unchanged. FileType is a filter on input, so it must be set again
// before each call.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_NEXT_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                 VOID *Key, EFI_FV_FILETYPE *FileType,
                                                 EFI_GUID *NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                            const EFI_GUID *InformationType, UINTN *BufferSize,
                                            VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                            const EFI_GUID *InformationType, UINTN BufferSize,
                                            const VOID *Buffer);

// Each function slot is one pointer wide, so inserting or reordering members would make callers
// jump through the wrong entry.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Size in bytes of the Key buffer for GetNextFile. This is data, not a pointer, so 64-bit builds
  // have 4 padding bytes after it: 48 + 4 + 4 = 56 for ParentHandle.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
// The first number is the 64-bit size and the second the 32-bit one: ten members give 10 * 4 = 40
// there.
EFI_LAYOUT(EFI_FIRMWARE_VOLUME2_PROTOCOL, 80, 40);
EFI_OFFSET(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection, 24, 12);
EFI_OFFSET(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize, 48, 24);
EFI_OFFSET(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle, 56, 28);
EFI_OFFSET(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetInfo, 64, 32);

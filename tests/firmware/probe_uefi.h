// The UEFI definitions that only the firmware probe needs: console output,
// the image services, handle search, device paths and system reset. The
// shared boot-services table keeps these members as untyped slots, so the
// probe reads them through the typed views below.
//
// The GUIDs the probe checks against are written out here on their own
// rather than taken from the drivers' headers, so that a wrong value in a
// driver header shows up as a failed check in real firmware.
#pragma once

#include "runtime/uefi/loaded_image.h"
#include "runtime/uefi/system_table.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                            const CHAR16 *String);

// Only OutputString is called; the other members keep their slots.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_UNUSED_SLOT Reset;
  EFI_TEXT_STRING OutputString;
  EFI_UNUSED_SLOT TestString;
  EFI_UNUSED_SLOT QueryMode;
  EFI_UNUSED_SLOT SetMode;
  EFI_UNUSED_SLOT SetAttribute;
  EFI_UNUSED_SLOT ClearScreen;
  EFI_UNUSED_SLOT SetCursorPosition;
  EFI_UNUSED_SLOT EnableCursor;
  VOID *Mode;
};
EFI_LAYOUT(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, 80, 40);
EFI_OFFSET(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString, 8, 4);

// Device path nodes are byte-packed: a type, a subtype and a 16-bit length.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
EFI_LAYOUT(EFI_DEVICE_PATH_PROTOCOL, 4, 4);

// 09576E91-6D3F-11D2-8E39-00A0C969723B
constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                            CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode,
                                                   UINTN DataSize, CHAR16 *WatchdogData);

// EFI_LOCATE_SEARCH_TYPE is a C enumeration: a 32-bit argument.
typedef UINT32 EFI_LOCATE_SEARCH_TYPE;
constexpr EFI_LOCATE_SEARCH_TYPE ByProtocol = 2;
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);

typedef UINT32 EFI_RESET_TYPE;
constexpr EFI_RESET_TYPE EfiResetShutdown = 2;
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                       UINTN DataSize, VOID *ResetData);

inline EFI_IMAGE_LOAD LoadImageService(EFI_BOOT_SERVICES *Services) {
  return (EFI_IMAGE_LOAD)Services->LoadImage;
}
inline EFI_IMAGE_START StartImageService(EFI_BOOT_SERVICES *Services) {
  return (EFI_IMAGE_START)Services->StartImage;
}
inline EFI_LOCATE_HANDLE LocateHandleService(EFI_BOOT_SERVICES *Services) {
  return (EFI_LOCATE_HANDLE)Services->LocateHandle;
}
inline EFI_SET_WATCHDOG_TIMER SetWatchdogTimerService(EFI_BOOT_SERVICES *Services) {
  return (EFI_SET_WATCHDOG_TIMER)Services->SetWatchdogTimer;
}
inline EFI_RESET_SYSTEM ResetSystemService(EFI_RUNTIME_SERVICES *Services) {
  return (EFI_RESET_SYSTEM)Services->ResetSystem;
}

EFI_OFFSET(EFI_BOOT_SERVICES, LocateHandle, 176, 100);
EFI_OFFSET(EFI_BOOT_SERVICES, LoadImage, 200, 112);
EFI_OFFSET(EFI_BOOT_SERVICES, StartImage, 208, 116);
EFI_OFFSET(EFI_BOOT_SERVICES, SetWatchdogTimer, 256, 140);
EFI_OFFSET(EFI_RUNTIME_SERVICES, ResetSystem, 104, 64);

// Firmware data the probe reads to predict the drivers' results.
// 7739F24C-93D7-11D4-9A3A-0090273FC14D
constexpr EFI_GUID PROBE_HOB_LIST_GUID = {0x7739F24C,
                                          0x93D7,
                                          0x11D4,
                                          {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// EB9D2D31-2D88-11D3-9A16-0090273FC14D
constexpr EFI_GUID PROBE_SMBIOS_TABLE_GUID = {0xEB9D2D31,
                                              0x2D88,
                                              0x11D3,
                                              {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// 03583FF6-CB36-4940-947E-B9B39F4AFAF7
constexpr EFI_GUID PROBE_SMBIOS_PROTOCOL_GUID = {0x03583FF6,
                                                 0xCB36,
                                                 0x4940,
                                                 {0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7}};
// EF9FC172-A1B2-4693-B327-6D32FC416042
constexpr EFI_GUID PROBE_HII_DATABASE_PROTOCOL_GUID = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};
// 220E73B6-6BDB-4413-8405-B974B108619A
constexpr EFI_GUID PROBE_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

// What the drivers publish.
// 511CE018-0018-4002-2012-173805010203
constexpr EFI_GUID PROBE_LOG_BUFFER_PROTOCOL_GUID = {
    0x511CE018, 0x0018, 0x4002, {0x20, 0x12, 0x17, 0x38, 0x05, 0x01, 0x02, 0x03}};
// 11B34006-D85B-4D0A-A290-D5A571310EF7
constexpr EFI_GUID PROBE_PCD_TOKEN_PROTOCOL_GUID = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
// 5BE40F57-FA68-4610-BBBF-E9C5FCDAD365
constexpr EFI_GUID PROBE_PCD_TOKEN_INFO_PROTOCOL_GUID = {
    0x5BE40F57, 0xFA68, 0x4610, {0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65}};
// 13A3F0F6-264A-3EF0-F2E0-DEC512342F34
constexpr EFI_GUID PROBE_PCD_PROTOCOL_GUID = {0x13A3F0F6,
                                              0x264A,
                                              0x3EF0,
                                              {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};
// FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E
constexpr EFI_GUID PROBE_GET_PCD_INFO_PROTOCOL_GUID = {
    0xFD0F4478, 0x0EFD, 0x461D, {0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E}};

// The log buffer record as a consumer reads it (x86-64 layout: 24 bytes).
struct PROBE_LOG_BUFFER_RECORD {
  UINT32 Counter;
  UINT8 Flags;
  UINT8 Gap[3];
  UINT8 *BufferStart;
  UINT8 *BufferCursor;
};
EFI_LAYOUT(PROBE_LOG_BUFFER_RECORD, 24, 16);
EFI_OFFSET(PROBE_LOG_BUFFER_RECORD, BufferStart, 8, 8);
EFI_OFFSET(PROBE_LOG_BUFFER_RECORD, BufferCursor, 16, 12);
constexpr UINTN PROBE_LOG_BUFFER_SIZE = 4096;

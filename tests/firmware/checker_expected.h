// What the drivers publish, as the checker expects to find it: the GUIDs of
// their protocols and package list, and the log buffer record as a consumer
// reads it. They are written out here on their own rather than taken from
// the drivers' headers, so that a wrong value in a driver header shows up as
// a failed check in real firmware.
#pragma once

#include "runtime/uefi/base_types.h"

// 511CE018-0018-4002-2012-173805010203
constexpr EFI_GUID EXPECTED_LOG_BUFFER_PROTOCOL_GUID = {
    0x511CE018, 0x0018, 0x4002, {0x20, 0x12, 0x17, 0x38, 0x05, 0x01, 0x02, 0x03}};
// A17F4A89-5F19-444F-B7BE-48195E0575DB
constexpr EFI_GUID EXPECTED_PACKAGE_LIST_GUID = {0xA17F4A89,
                                                 0x5F19,
                                                 0x444F,
                                                 {0xB7, 0xBE, 0x48, 0x19, 0x5E, 0x05, 0x75, 0xDB}};
// 11B34006-D85B-4D0A-A290-D5A571310EF7
constexpr EFI_GUID EXPECTED_PCD_TOKEN_PROTOCOL_GUID = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
// 5BE40F57-FA68-4610-BBBF-E9C5FCDAD365
constexpr EFI_GUID EXPECTED_PCD_TOKEN_INFO_PROTOCOL_GUID = {
    0x5BE40F57, 0xFA68, 0x4610, {0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65}};
// 13A3F0F6-264A-3EF0-F2E0-DEC512342F34
constexpr EFI_GUID EXPECTED_PCD_PROTOCOL_GUID = {0x13A3F0F6,
                                                 0x264A,
                                                 0x3EF0,
                                                 {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};
// FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E
constexpr EFI_GUID EXPECTED_GET_PCD_INFO_PROTOCOL_GUID = {
    0xFD0F4478, 0x0EFD, 0x461D, {0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E}};

// The log buffer record (x86-64 layout: 24 bytes) and the size of its buffer.
struct EXPECTED_LOG_BUFFER_RECORD {
  UINT32 Counter;
  UINT8 Flags;
  UINT8 Gap[3];
  UINT8 *BufferStart;
  UINT8 *BufferCursor;
};
EFI_LAYOUT(EXPECTED_LOG_BUFFER_RECORD, 24, 16);
EFI_OFFSET(EXPECTED_LOG_BUFFER_RECORD, BufferStart, 8, 8);
EFI_OFFSET(EXPECTED_LOG_BUFFER_RECORD, BufferCursor, 16, 12);
constexpr UINTN EXPECTED_LOG_BUFFER_SIZE = 4096;

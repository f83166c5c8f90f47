// LOG_BUFFER_PROTOCOL: a descriptor of one zero-filled boot-time log buffer of
// LOG_BUFFER_SIZE bytes. Consumers reach it through the protocol, so the
// record layout is fixed (x86-64: 24 bytes; IA-32 hosts use its natural form).
#pragma once

#include "runtime/uefi/base_types.h"

// 511CE018-0018-4002-2012-173805010203
constexpr EFI_GUID LOG_BUFFER_PROTOCOL_GUID = {0x511CE018,
                                               0x0018,
                                               0x4002,
                                               {0x20, 0x12, 0x17, 0x38, 0x05, 0x01, 0x02, 0x03}};

// The size is not in the record; consumers rely on this constant.
constexpr UINTN LOG_BUFFER_SIZE = 4096;

// Counter and Flags belong to the buffer's writers; the driver publishes 0.
struct LOG_BUFFER_PROTOCOL {
  UINT32 Counter;
  UINT8 Flags;
  UINT8 *BufferStart;
  UINT8 *BufferCursor;
};
EFI_LAYOUT(LOG_BUFFER_PROTOCOL, 24, 16);
EFI_OFFSET(LOG_BUFFER_PROTOCOL, Counter, 0, 0);
EFI_OFFSET(LOG_BUFFER_PROTOCOL, Flags, 4, 4);
EFI_OFFSET(LOG_BUFFER_PROTOCOL, BufferStart, 8, 8);
EFI_OFFSET(LOG_BUFFER_PROTOCOL, BufferCursor, 16, 12);

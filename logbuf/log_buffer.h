// Publication of the log buffer: Jotter's whole behaviour.
#pragma once

#include "logbuf/log_buffer_protocol.h"
#include "runtime/uefi/system_table.h"

// The one published record; in static data, so it lives as long as the image.
extern LOG_BUFFER_PROTOCOL LogBufferRecord;
// Null before the installation, then the new handle that carries the protocol.
extern EFI_HANDLE LogBufferHandle;

// Jotter's ModuleEntry: allocates and clears the buffer and installs the
// record on a new handle. The boot services come from SystemTable.
[[nodiscard]] EFI_STATUS PublishLogBuffer(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

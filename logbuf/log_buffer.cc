#include "logbuf/log_buffer.h"

LOG_BUFFER_PROTOCOL LogBufferRecord;
EFI_HANDLE LogBufferHandle;

EFI_STATUS PublishLogBuffer(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  LogBufferHandle = nullptr;
  VOID *Buffer = nullptr;
  EFI_STATUS Status = Boot->AllocatePool(EfiBootServicesData, LOG_BUFFER_SIZE, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A firmware that answers without a buffer has not allocated one.
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Boot->SetMem(Buffer, LOG_BUFFER_SIZE, 0);
  LogBufferRecord.Counter = 0;
  LogBufferRecord.Flags = 0;
  LogBufferRecord.BufferStart = (UINT8 *)Buffer;
  LogBufferRecord.BufferCursor = (UINT8 *)Buffer;
  Status = Boot->InstallMultipleProtocolInterfaces(&LogBufferHandle, &LOG_BUFFER_PROTOCOL_GUID,
                                                   &LogBufferRecord, nullptr);
  if (EFI_ERROR(Status)) {
    // Nobody can reach an unpublished buffer, so it goes back, and the record
    // keeps no pointer to it.
    LogBufferRecord.BufferStart = nullptr;
    LogBufferRecord.BufferCursor = nullptr;
    Boot->FreePool(Buffer);
  }
  return Status;
}

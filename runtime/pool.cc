#include "runtime/pool.h"

#include "runtime/bindings.h"
#include "runtime/memory.h"

VOID *PoolAllocate(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *PoolAllocateZeroed(UINTN Size) {
  VOID *Buffer = PoolAllocate(Size);
  if (Buffer != nullptr) {
    MemZero(Buffer, Size);
  }
  return Buffer;
}

VOID *PoolAllocateCopy(UINTN Size, const VOID *Source) {
  if (Source == nullptr) {
    return nullptr;
  }
  // Bytes from Source to the top of the address space, computed modulo the
  // pointer width; a range ending exactly at the top still fits.
  UINTN BytesToTop = (UINTN)0 - (UINTN)Source;
  if (Size > BytesToTop) {
    return nullptr;
  }
  VOID *Buffer = PoolAllocate(Size);
  if (Buffer == nullptr) {
    return nullptr;
  }
  return MemCopy(Buffer, Source, Size);
}

VOID PoolFree(VOID *Buffer) { BootServices->FreePool(Buffer); }

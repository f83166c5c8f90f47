// Value writes. The order is fixed: validate the size, call the callbacks,
// then store under DatabaseLock where the reads find the value, or into the
// token's variable.
#include "pcd/write.h"

#include "pcd/callbacks.h"
#include "pcd/database.h"
#include "pcd/image_view.h"
#include "pcd/variable_head.h"
#include "pcd/resolve.h"
#include "runtime/bindings.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/tpl_lock.h"
#include "runtime/unaligned.h"

namespace {

constexpr UINT32 CREATED_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

BOOLEAN IsFixedWidth(UINT32 TokenNumber) {
  return (TokenStoredDescriptor(TokenNumber) & TOKEN_WIDTH_MASK) != 0;
}

EFI_STATUS SizeValidate(UINT32 TokenNumber, UINTN *Size, BOOLEAN PointerMember) {
  if (!PointerMember) {
    return *Size == TokenGetSize(TokenNumber) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  // A fixed-width token has no maximum size to hold a buffer against.
  if (IsFixedWidth(TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 MaxSize;
  PtrSizeQuery(TokenNumber - 1, &MaxSize);
  if (*Size > MaxSize) {
    *Size = MaxSize;
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Records the new current size; a refused size hands back the maximum.
BOOLEAN SizeRecord(UINT32 TokenNumber, UINTN *Size) {
  UINT32 Recorded = (UINT32)*Size;
  if (!PtrSizeRecord(TokenNumber - 1, &Recorded)) {
    *Size = Recorded;
    return FALSE;
  }
  return TRUE;
}

// The token's own bytes were proved to lie in the image, and a store never
// writes more than the size validated against them.
EFI_STATUS StringStore(const PcdView &View, UINT32 Offset, UINT32 TokenNumber, const VOID *Data,
                       UINTN *Size) {
  UINT8 *Value = ViewStringValue(View, Offset);
  if (!SizeRecord(TokenNumber, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  MemCopy(Value, Data, *Size);
  return EFI_SUCCESS;
}

EFI_STATUS DataStore(const PcdView &View, UINT32 Offset, UINT32 TokenNumber, const VOID *Data,
                     UINTN *Size, BOOLEAN PointerMember) {
  if (PointerMember) {
    if (!SizeRecord(TokenNumber, Size)) {
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
    return EFI_NOT_FOUND;
  }
  MemCopy(ViewAt(View, Offset), Data, *Size);
  return EFI_SUCCESS;
}

// A variable-backed token: the bytes go into the variable at ValueOffset, or
// into the default location when the variable service reports EFI_NOT_FOUND.
// A pointer member's size record is undone when the variable write fails, so
// a failed write leaves no trace in the size table.
EFI_STATUS VariableBackedStore(const PcdView &View, UINT32 Descriptor, UINT32 TokenNumber,
                               const VOID *Data, UINTN *Size, BOOLEAN PointerMember) {
  UINT32 PreviousSize = 0;
  if (PointerMember) {
    UINT32 MaxSize;
    PreviousSize = PtrSizeQuery(TokenNumber - 1, &MaxSize);
    if (!SizeRecord(TokenNumber, Size)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  VariableHeadView Head;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (VariableHeadOpen(View, Descriptor, &Head)) {
    Status = VariableStore(Head.Vendor, Head.Name, Data, *Size, Head.ValueOffset);
  }
  VariableHeadClose(&Head);
  if (Status == EFI_NOT_FOUND) {
    MemCopy(Head.Default, Data, *Size);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status) && PointerMember) {
    PtrSizeRestore(TokenNumber - 1, PreviousSize);
  }
  return Status;
}

// The store by kind; runs with DatabaseLock held.
EFI_STATUS StoreByKind(UINT32 TokenNumber, const VOID *Data, UINTN *Size, BOOLEAN PointerMember) {
  BOOLEAN IsPei = TokenIsPei(TokenNumber);
  const PcdView &View = ViewOf(IsPei);
  UINT32 Descriptor = DescriptorResolve(IsPei, TokenNumber);
  UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
  switch (Descriptor & TOKEN_KIND_MASK) {
    case TOKEN_KIND_VPD: return EFI_INVALID_PARAMETER;
    case TOKEN_KIND_STRING: return StringStore(View, Offset, TokenNumber, Data, Size);
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING:
      return VariableBackedStore(View, Descriptor, TokenNumber, Data, Size, PointerMember);
    case TOKEN_KIND_DATA: return DataStore(View, Offset, TokenNumber, Data, Size, PointerMember);
    default: return EFI_NOT_FOUND;
  }
}

EFI_STATUS FixedByGuid(const EFI_GUID *Guid, UINTN TokenNumber, const VOID *Data, UINTN Size) {
  UINT32 ExternalToken;
  if (!NumberArgument(TokenNumber, &ExternalToken)) {
    return EFI_NOT_FOUND;
  }
  return ValueStoreFixedByGuid(ExternalToken, Guid, Data, Size);
}

}  // namespace

EFI_STATUS ValueStore(UINT32 TokenNumber, const VOID *Data, UINTN *Size, BOOLEAN PointerMember) {
  if (!TokenNumberValid(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = SizeValidate(TokenNumber, Size, PointerMember);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Tokens of the external ranges are announced by the GUID form only.
  if (TokenIsPlain(TokenNumber)) {
    CallbacksNotify(0, nullptr, TokenNumber, const_cast<VOID *>(Data), *Size);
  }
  LockAcquire(&DatabaseLock);
  Status = StoreByKind(TokenNumber, Data, Size, PointerMember);
  LockRelease(&DatabaseLock);
  return Status;
}

EFI_STATUS ValueStoreFixed(UINT32 TokenNumber, const VOID *Data, UINTN Size) {
  return ValueStore(TokenNumber, Data, &Size, FALSE);
}

EFI_STATUS ValueStoreByGuid(UINT32 ExternalToken, const EFI_GUID *Guid, const VOID *Data,
                            UINTN *Size, BOOLEAN PointerMember) {
  UINT32 TokenNumber = ExternalTokenLookup(Guid, ExternalToken);
  if (!TokenNumberValid(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  // Announced before any validation, with the GUID and the external number.
  CallbacksNotify(ExternalToken, Guid, TokenNumber, const_cast<VOID *>(Data), *Size);
  return ValueStore(TokenNumber, Data, Size, PointerMember);
}

EFI_STATUS ValueStoreFixedByGuid(UINT32 ExternalToken, const EFI_GUID *Guid, const VOID *Data,
                                 UINTN Size) {
  return ValueStoreByGuid(ExternalToken, Guid, Data, &Size, FALSE);
}

EFI_STATUS VariableStore(const EFI_GUID *Guid, const CHAR16 *Name, const VOID *Data, UINTN Size,
                         UINTN Offset) {
  UINTN Stored = 0;
  EFI_STATUS Status = RuntimeServices->GetVariable(Name, Guid, nullptr, &Stored, nullptr);
  UINTN End = Offset + Size;
  UINT8 *Buffer;
  UINT32 Attributes = CREATED_VARIABLE_ATTRIBUTES;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    UINTN Allocated = End > Stored ? End : Stored;
    Buffer = (UINT8 *)PoolAllocate(Allocated);
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // A variable that grew or vanished since the probe fails this read, and
    // nothing is written; one that shrank is rewritten from what was read.
    Status = RuntimeServices->GetVariable(Name, Guid, &Attributes, &Stored, Buffer);
    if (EFI_ERROR(Status) || Stored > Allocated) {
      PoolFree(Buffer);
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
    if (Offset > Stored) {
      MemZero(Buffer + Stored, Offset - Stored);
    }
  } else if (Status == EFI_NOT_FOUND) {
    Stored = 0;
    Buffer = (UINT8 *)PoolAllocateZeroed(End);
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else {
    // A probe without a buffer that succeeds or warns has read nothing:
    // reporting it as the store's result would announce a write never made.
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  MemCopy(Buffer + Offset, Data, Size);
  // The variable never shrinks: bytes past the new value keep their content.
  Status =
      RuntimeServices->SetVariable(Name, Guid, Attributes, End > Stored ? End : Stored, Buffer);
  PoolFree(Buffer);
  return Status;
}

EFI_STATUS EFIAPI TokenSet8(UINTN TokenNumber, UINT8 Value) {
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), &Value, 1);
}

EFI_STATUS EFIAPI TokenSet16(UINTN TokenNumber, UINT16 Value) {
  UINT8 Bytes[2] = {(UINT8)Value, (UINT8)(Value >> 8)};
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), Bytes, 2);
}

EFI_STATUS EFIAPI TokenSet32(UINTN TokenNumber, UINT32 Value) {
  UINT8 Bytes[4] = {(UINT8)Value, (UINT8)(Value >> 8), (UINT8)(Value >> 16), (UINT8)(Value >> 24)};
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), Bytes, 4);
}

EFI_STATUS EFIAPI TokenSet64(UINTN TokenNumber, UINT64 Value) {
  UINT8 Bytes[8];
  StoreU64(Bytes, Value);
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), Bytes, 8);
}

// A missing size, or a missing buffer for a non-empty size, is refused
// before anything else happens.
EFI_STATUS EFIAPI TokenSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  if (SizeOfBuffer == nullptr || (Buffer == nullptr && *SizeOfBuffer != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return ValueStore(TokenNumberArgument(TokenNumber), Buffer, SizeOfBuffer, TRUE);
}

// The byte is stored as given, with no conversion to 0 or 1.
EFI_STATUS EFIAPI TokenSetBool(UINTN TokenNumber, BOOLEAN Value) {
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), &Value, 1);
}

EFI_STATUS EFIAPI Set8(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value) {
  return FixedByGuid(Guid, TokenNumber, &Value, 1);
}

EFI_STATUS EFIAPI Set16(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value) {
  UINT8 Bytes[2] = {(UINT8)Value, (UINT8)(Value >> 8)};
  return FixedByGuid(Guid, TokenNumber, Bytes, 2);
}

EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value) {
  UINT8 Bytes[4] = {(UINT8)Value, (UINT8)(Value >> 8), (UINT8)(Value >> 16), (UINT8)(Value >> 24)};
  return FixedByGuid(Guid, TokenNumber, Bytes, 4);
}

EFI_STATUS EFIAPI Set64(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value) {
  UINT8 Bytes[8];
  StoreU64(Bytes, Value);
  return FixedByGuid(Guid, TokenNumber, Bytes, 8);
}

EFI_STATUS EFIAPI SetPtr(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer,
                         VOID *Buffer) {
  if (SizeOfBuffer == nullptr || (Buffer == nullptr && *SizeOfBuffer != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 ExternalToken;
  if (!NumberArgument(TokenNumber, &ExternalToken)) {
    return EFI_NOT_FOUND;
  }
  return ValueStoreByGuid(ExternalToken, Guid, Buffer, SizeOfBuffer, TRUE);
}

EFI_STATUS EFIAPI SetBool(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value) {
  return FixedByGuid(Guid, TokenNumber, &Value, 1);
}

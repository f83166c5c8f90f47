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

// What a store needs to know of its token, found once: its descriptor and a
// pointer token's size run are structure, which no write or callback changes.
struct StoreTarget {
  BOOLEAN IsPei;
  UINT32 TokenNumber;
  UINT32 Stored;  // the stored descriptor, before SKU selection
  SizeRun Run;    // a pointer token's sizes (width 0 only)
};

EFI_STATUS SizeValidate(StoreTarget *Target, UINTN *Size, BOOLEAN PointerMember) {
  UINT32 Width = DescriptorWidth(Target->Stored);
  if (Width != 0) {
    // A fixed-width token has no maximum size to hold a buffer against.
    return !PointerMember && *Size == Width ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  Target->Run = SizeRunOf(Target->TokenNumber - 1, Target->Stored);
  if (!PointerMember) {
    // A fixed-width member's size must be a pointer token's current size.
    return *Size == SizeRunCurrent(Target->Run) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  UINT32 MaxSize = SizeRunMax(Target->Run);
  if (*Size > MaxSize) {
    *Size = MaxSize;
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The bytes of a fixed-width member: single moves, not a copy loop.
VOID FixedCopy(UINT8 *To, const VOID *From, UINTN Size) {
  switch (Size) {
    case 1: __builtin_memcpy(To, From, 1); break;
    case 2: __builtin_memcpy(To, From, 2); break;
    case 4: __builtin_memcpy(To, From, 4); break;
    default: __builtin_memcpy(To, From, 8); break;
  }
}

// Records the new current size; a refused size hands back the maximum (the
// width, for a fixed-width token, which keeps no size).
BOOLEAN SizeRecord(const StoreTarget &Target, UINTN *Size) {
  UINT32 Recorded = (UINT32)*Size;
  UINT32 Width = DescriptorWidth(Target.Stored);
  BOOLEAN Done;
  if (Width != 0) {
    Done = Recorded <= Width;
    Recorded = Done ? Recorded : Width;
  } else {
    Done = SizeRunRecord(Target.Run, &Recorded);
  }
  *Size = Recorded;
  return Done;
}

// The token's own bytes were proved to lie in the image, and a store never
// writes more than the size validated against them.
EFI_STATUS StringStore(const StoreTarget &Target, UINT32 Offset, const VOID *Data, UINTN *Size) {
  UINT8 *Value = ViewStringValue(ViewOf(Target.IsPei), Offset);
  if (!SizeRecord(Target, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  MemCopy(Value, Data, *Size);
  return EFI_SUCCESS;
}

EFI_STATUS DataStore(const StoreTarget &Target, UINT32 Offset, const VOID *Data, UINTN *Size,
                     BOOLEAN PointerMember) {
  UINT8 *Value = ViewAt(ViewOf(Target.IsPei), Offset);
  if (PointerMember) {
    if (!SizeRecord(Target, Size)) {
      return EFI_INVALID_PARAMETER;
    }
    MemCopy(Value, Data, *Size);
    return EFI_SUCCESS;
  }
  if (*Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
    return EFI_NOT_FOUND;
  }
  FixedCopy(Value, Data, *Size);
  return EFI_SUCCESS;
}

// A variable-backed token: the bytes go into the variable at ValueOffset, or
// into the default location when the variable service reports EFI_NOT_FOUND.
// A pointer member's size record is undone when the variable write fails, so
// a failed write leaves no trace in the size table.
EFI_STATUS VariableBackedStore(const StoreTarget &Target, UINT32 Descriptor, const VOID *Data,
                               UINTN *Size, BOOLEAN PointerMember) {
  UINT32 PreviousSize = 0;
  if (PointerMember) {
    PreviousSize = SizeRunCurrent(Target.Run);
    if (!SizeRecord(Target, Size)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  VariableHeadView Head;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (VariableHeadOpen(ViewOf(Target.IsPei), Descriptor, &Head)) {
    Status = VariableStore(Head.Vendor, Head.Name, Data, *Size, Head.ValueOffset);
  }
  VariableHeadClose(&Head);
  if (Status == EFI_NOT_FOUND) {
    MemCopy(Head.Default, Data, *Size);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status) && PointerMember) {
    SizeRunRestore(Target.Run, PreviousSize);
  }
  return Status;
}

// The store by kind; runs with DatabaseLock held.
EFI_STATUS StoreByKind(const StoreTarget &Target, const VOID *Data, UINTN *Size,
                       BOOLEAN PointerMember) {
  UINT32 Descriptor =
      (Target.Stored & TOKEN_KIND_SKU) != 0
          ? SkuDescriptorResolve(ViewOf(Target.IsPei), Target.Stored, Target.TokenNumber)
          : Target.Stored;
  UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
  switch (Descriptor & TOKEN_KIND_MASK) {
    case TOKEN_KIND_VPD: return EFI_INVALID_PARAMETER;
    case TOKEN_KIND_STRING: return StringStore(Target, Offset, Data, Size);
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING:
      return VariableBackedStore(Target, Descriptor, Data, Size, PointerMember);
    case TOKEN_KIND_DATA: return DataStore(Target, Offset, Data, Size, PointerMember);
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
  StoreTarget Target;
  Target.IsPei = TokenIsPei(TokenNumber);
  Target.TokenNumber = TokenNumber;
  Target.Stored = ViewLocalToken(ViewOf(Target.IsPei), TokenLocalIndex(Target.IsPei, TokenNumber));
  EFI_STATUS Status = SizeValidate(&Target, Size, PointerMember);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Tokens of the external ranges are announced by the GUID form only.
  if (TokenIsPlain(TokenNumber)) {
    CallbacksNotify(0, nullptr, TokenNumber, const_cast<VOID *>(Data), *Size);
  }
  LockAcquire(&DatabaseLock);
  // A fixed-width data token, the common case, takes its bytes in place.
  if ((Target.Stored & TOKEN_KIND_MASK) == TOKEN_KIND_DATA && DescriptorWidth(Target.Stored) != 0) {
    FixedCopy(ViewAt(ViewOf(Target.IsPei), Target.Stored & TOKEN_OFFSET_MASK), Data, *Size);
    Status = EFI_SUCCESS;
  } else {
    Status = StoreByKind(Target, Data, Size, PointerMember);
  }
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

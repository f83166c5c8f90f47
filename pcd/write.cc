// Value writes. The order is fixed: validate the size, call the callbacks,
// then store under DatabaseLock where the reads find the value, or into the
// token's variable. Uncommon paths are marked minsize (built for size), the
// GUID forms among them; so is the pointer store, whose size-run walk and
// copy outweigh the few instructions size-built code costs it.
#include "pcd/write.h"

#include "pcd/callbacks.h"
#include "pcd/database.h"
#include "pcd/image_view.h"
#include "pcd/variable_head.h"
#include "pcd/read.h"
#include "pcd/resolve.h"
#include "runtime/bindings.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/tpl_lock.h"

namespace {

constexpr UINT32 CREATED_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The bytes of a fixed-width member: single moves, not a copy loop.
VOID FixedCopy(UINT8 *To, const VOID *From, UINTN Size) {
  switch (Size) {
    case 1: __builtin_memcpy(To, From, 1); break;
    case 2: __builtin_memcpy(To, From, 2); break;
    case 4: __builtin_memcpy(To, From, 4); break;
    default: __builtin_memcpy(To, From, 8); break;
  }
}

// A variable-backed token: the bytes go into the variable at ValueOffset, or
// into the default location when the variable service reports EFI_NOT_FOUND.
// A pointer member records the size first (Run is the token's run) and
// undoes the record when the variable write fails, so a failed write leaves
// no trace in the size table.
__attribute__((noinline)) EFI_STATUS VariableBackedStore(const PcdView &View, const SizeRun *Run,
                                                         UINT32 Descriptor, const VOID *Data,
                                                         UINTN *Size, BOOLEAN PointerMember) {
  UINT32 PreviousSize = 0;
  if (PointerMember) {
    PreviousSize = SizeRunCurrent(*Run);
    SizeRunSetCurrent(*Run, (UINT32)*Size);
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
    SizeRunSetCurrent(*Run, PreviousSize);
  }
  return Status;
}

// A fixed-width token of another kind than data (string, VPD,
// variable-backed, none); with DatabaseLock held. Its size is its width, so
// nothing is recorded.
__attribute__((noinline, minsize)) EFI_STATUS FixedStoreByKind(const PcdView &View,
                                                               UINT32 Descriptor, const VOID *Data,
                                                               UINTN Size) {
  switch (Descriptor & TOKEN_KIND_MASK) {
    case TOKEN_KIND_STRING:
      MemCopy(ViewStringValue(View, Descriptor & TOKEN_OFFSET_MASK), Data, Size);
      return EFI_SUCCESS;
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING:
      return VariableBackedStore(View, nullptr, Descriptor, Data, &Size, FALSE);
    case TOKEN_KIND_VPD: return EFI_INVALID_PARAMETER;
    default: return EFI_NOT_FOUND;
  }
}

// A pointer token's store by the kind of its resolved descriptor; with
// DatabaseLock held. A fixed-width member (PointerMember false) on a pointer
// data token records no size. The size was validated against the maximum
// (or the current size, which the verifier proved no larger) before the
// callbacks ran; the maximum is structure, so the record needs no check. The
// token's own bytes were proved to lie in the image, and a store never
// writes more than the size validated against them.
EFI_STATUS PointerStoreByKind(const SizeRun &Run, UINT32 Descriptor, const VOID *Data, UINTN *Size,
                              BOOLEAN PointerMember) {
  const PcdView &View = *Run.View;
  UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
  UINT8 *Value;
  switch (Descriptor & TOKEN_KIND_MASK) {
    case TOKEN_KIND_DATA:
      Value = ViewAt(View, Offset);
      if (!PointerMember) {
        if (*Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
          return EFI_NOT_FOUND;
        }
        MemCopy(Value, Data, *Size);
        return EFI_SUCCESS;
      }
      break;
    case TOKEN_KIND_STRING: Value = ViewStringValue(View, Offset); break;
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING:
      return VariableBackedStore(View, &Run, Descriptor, Data, Size, PointerMember);
    case TOKEN_KIND_VPD: return EFI_INVALID_PARAMETER;
    default: return EFI_NOT_FOUND;
  }
  SizeRunSetCurrent(Run, (UINT32)*Size);
  MemCopy(Value, Data, *Size);
  return EFI_SUCCESS;
}

// A store to valid token N through a pointer member, or through a
// fixed-width member to a pointer token (width 0), whose current size must
// then be the member's. Its descriptor and size run are structure, which no
// write or callback changes: they are found once, before the callbacks.
__attribute__((noinline, minsize)) EFI_STATUS PointerTokenStore(UINT32 TokenNumber,
                                                                const VOID *Data, UINTN *Size,
                                                                BOOLEAN PointerMember) {
  const PcdView &View = TokenView(TokenNumber);
  UINT32 LocalIndex = (UINT32)(TokenNumber - View.FirstToken);
  UINT32 Stored = ViewLocalToken(View, LocalIndex);
  // A fixed-width token has no maximum size to hold a buffer against.
  if (DescriptorWidth(Stored) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  SizeRun Run = {&View, Stored, SizeRunStart(View, LocalIndex)};
  if (!PointerMember) {
    if (*Size != SizeRunCurrent(Run)) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    UINT32 MaxSize = SizeRunMax(Run);
    if (*Size > MaxSize) {
      *Size = MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  }
  // Tokens of the external ranges are announced by the GUID form only.
  if (LocalIsPlain(View, LocalIndex)) {
    CallbacksNotify(0, nullptr, TokenNumber, const_cast<VOID *>(Data), *Size);
  }
  LockAcquire(&DatabaseLock);
  UINT32 Descriptor =
      (Stored & TOKEN_KIND_SKU) != 0 ? SkuDescriptorResolve(View, Stored, TokenNumber) : Stored;
  EFI_STATUS Status = PointerStoreByKind(Run, Descriptor, Data, Size, PointerMember);
  LockRelease(&DatabaseLock);
  return Status;
}

// The token that (Guid, ExternalToken) names, after its callbacks were
// called: the GUID forms announce the value before any validation, with the
// GUID and the external number. 0 when the pair names no token.
__attribute__((noinline, minsize)) UINT32 AnnouncedByGuid(UINT32 ExternalToken,
                                                          const EFI_GUID *Guid, const VOID *Data,
                                                          UINTN Size) {
  UINT32 TokenNumber = ExternalTokenLookup(Guid, ExternalToken);
  if (!TokenNumberValid(TokenNumber)) {
    return 0;
  }
  CallbacksNotify(ExternalToken, Guid, TokenNumber, const_cast<VOID *>(Data), Size);
  return TokenNumber;
}

__attribute__((minsize)) EFI_STATUS FixedByGuid(const EFI_GUID *Guid, UINTN TokenNumber,
                                                const VOID *Data, UINTN Size) {
  UINT32 ExternalToken;
  if (!NumberArgument(TokenNumber, &ExternalToken)) {
    return EFI_NOT_FOUND;
  }
  return ValueStoreFixedByGuid(ExternalToken, Guid, Data, Size);
}

}  // namespace

EFI_STATUS ValueStorePtr(UINT32 TokenNumber, const VOID *Data, UINTN *Size) {
  if (!TokenNumberValid(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  return PointerTokenStore(TokenNumber, Data, Size, TRUE);
}

// The fixed-width members. A fixed-width data token, nearly every write
// there is, takes its bytes in place.
EFI_STATUS ValueStoreFixed(UINT32 TokenNumber, const VOID *Data, UINTN Size) {
  if (!TokenNumberValid(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  const PcdView &View = TokenView(TokenNumber);
  UINT32 LocalIndex = (UINT32)(TokenNumber - View.FirstToken);
  UINT32 Stored = ViewLocalToken(View, LocalIndex);
  UINT32 Width = DescriptorWidth(Stored);
  if (Width != Size) {
    return Width == 0 ? PointerTokenStore(TokenNumber, Data, &Size, FALSE) : EFI_INVALID_PARAMETER;
  }
  if (LocalIsPlain(View, LocalIndex)) {
    CallbacksNotify(0, nullptr, TokenNumber, const_cast<VOID *>(Data), Size);
  }
  LockAcquire(&DatabaseLock);
  UINT32 Descriptor =
      (Stored & TOKEN_KIND_SKU) != 0 ? SkuDescriptorResolve(View, Stored, TokenNumber) : Stored;
  EFI_STATUS Status = EFI_SUCCESS;
  if ((Descriptor & TOKEN_KIND_MASK) == TOKEN_KIND_DATA) {
    FixedCopy(ViewAt(View, Descriptor & TOKEN_OFFSET_MASK), Data, Size);
  } else {
    Status = FixedStoreByKind(View, Descriptor, Data, Size);
  }
  LockRelease(&DatabaseLock);
  return Status;
}

__attribute__((minsize)) EFI_STATUS ValueStorePtrByGuid(UINT32 ExternalToken, const EFI_GUID *Guid,
                                                        const VOID *Data, UINTN *Size) {
  UINT32 TokenNumber = AnnouncedByGuid(ExternalToken, Guid, Data, *Size);
  return TokenNumber != 0 ? PointerTokenStore(TokenNumber, Data, Size, TRUE) : EFI_NOT_FOUND;
}

__attribute__((minsize)) EFI_STATUS ValueStoreFixedByGuid(UINT32 ExternalToken,
                                                          const EFI_GUID *Guid, const VOID *Data,
                                                          UINTN Size) {
  UINT32 TokenNumber = AnnouncedByGuid(ExternalToken, Guid, Data, Size);
  return TokenNumber != 0 ? ValueStoreFixed(TokenNumber, Data, Size) : EFI_NOT_FOUND;
}

__attribute__((noinline, minsize)) EFI_STATUS VariableStore(const EFI_GUID *Guid,
                                                            const CHAR16 *Name, const VOID *Data,
                                                            UINTN Size, UINTN Offset) {
  UINTN End = Offset + Size;
  UINT32 Attributes = CREATED_VARIABLE_ATTRIBUTES;
  UINTN Stored;
  VOID *Read;
  EFI_STATUS Status = VariableFetch(Guid, Name, End, &Attributes, &Read, &Stored);
  // A rewrite of no bytes at all (0 bytes at offset 0 of a variable that is
  // absent) needs no pool: a firmware may answer a size of 0 with success
  // and no buffer.
  UINT8 Empty;
  UINT8 *Buffer = (UINT8 *)Read;
  if (Status == EFI_NOT_FOUND && Stored == 0) {
    // No variable yet: it is made with the created attributes.
    Buffer = &Empty;
    if (End != 0) {
      Buffer = (UINT8 *)PoolAllocateZeroed(End);
    }
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (EFI_ERROR(Status)) {
    // Also a probe without a buffer that succeeds or warns: it has read
    // nothing, and reporting it as the store's result would announce a
    // write never made. A variable that vanished after the probe writes
    // nothing either.
    return Status;
  } else if (Offset > Stored) {
    MemZero(Buffer + Stored, Offset - Stored);
  }
  MemCopy(Buffer + Offset, Data, Size);
  // The variable never shrinks: bytes past the new value keep their content.
  Status =
      RuntimeServices->SetVariable(Name, Guid, Attributes, End > Stored ? End : Stored, Buffer);
  if (Buffer != &Empty) {
    PoolFree(Buffer);
  }
  return Status;
}

// The members store their own copy of the value, whose bytes are in the
// images' order: x86 is little-endian.
EFI_STATUS EFIAPI TokenSet8(UINTN TokenNumber, UINT8 Value) {
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), &Value, 1);
}

EFI_STATUS EFIAPI TokenSet16(UINTN TokenNumber, UINT16 Value) {
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), &Value, 2);
}

EFI_STATUS EFIAPI TokenSet32(UINTN TokenNumber, UINT32 Value) {
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), &Value, 4);
}

EFI_STATUS EFIAPI TokenSet64(UINTN TokenNumber, UINT64 Value) {
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), &Value, 8);
}

// A missing size, or a missing buffer for a non-empty size, is refused
// before anything else happens.
EFI_STATUS EFIAPI TokenSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  if (SizeOfBuffer == nullptr || (Buffer == nullptr && *SizeOfBuffer != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return ValueStorePtr(TokenNumberArgument(TokenNumber), Buffer, SizeOfBuffer);
}

// The byte is stored as given, with no conversion to 0 or 1.
EFI_STATUS EFIAPI TokenSetBool(UINTN TokenNumber, BOOLEAN Value) {
  return ValueStoreFixed(TokenNumberArgument(TokenNumber), &Value, 1);
}

// The GUID forms, uncommon next to the writes by number, are built for size.
__attribute__((minsize)) EFI_STATUS EFIAPI Set8(const EFI_GUID *Guid, UINTN TokenNumber,
                                                UINT8 Value) {
  return FixedByGuid(Guid, TokenNumber, &Value, 1);
}

__attribute__((minsize)) EFI_STATUS EFIAPI Set16(const EFI_GUID *Guid, UINTN TokenNumber,
                                                 UINT16 Value) {
  return FixedByGuid(Guid, TokenNumber, &Value, 2);
}

__attribute__((minsize)) EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN TokenNumber,
                                                 UINT32 Value) {
  return FixedByGuid(Guid, TokenNumber, &Value, 4);
}

__attribute__((minsize)) EFI_STATUS EFIAPI Set64(const EFI_GUID *Guid, UINTN TokenNumber,
                                                 UINT64 Value) {
  return FixedByGuid(Guid, TokenNumber, &Value, 8);
}

__attribute__((minsize)) EFI_STATUS EFIAPI SetPtr(const EFI_GUID *Guid, UINTN TokenNumber,
                                                  UINTN *SizeOfBuffer, VOID *Buffer) {
  if (SizeOfBuffer == nullptr || (Buffer == nullptr && *SizeOfBuffer != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 ExternalToken;
  if (!NumberArgument(TokenNumber, &ExternalToken)) {
    return EFI_NOT_FOUND;
  }
  return ValueStorePtrByGuid(ExternalToken, Guid, Buffer, SizeOfBuffer);
}

__attribute__((minsize)) EFI_STATUS EFIAPI SetBool(const EFI_GUID *Guid, UINTN TokenNumber,
                                                   BOOLEAN Value) {
  return FixedByGuid(Guid, TokenNumber, &Value, 1);
}

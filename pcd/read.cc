// Value reads: where a token's current value lies, by the kind of its
// resolved descriptor, and the typed readers over that address. This file
// is built for speed; the variable-backed and other uncommon paths are
// marked minsize, built for size as cold code is.
#include "pcd/read.h"

#include "pcd/database.h"
#include "pcd/image_view.h"
#include "pcd/variable_head.h"
#include "pcd/resolve.h"
#include "runtime/bindings.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/tpl_lock.h"

namespace {

UINT32 Smaller(UINT32 A, UINT32 B) { return A < B ? A : B; }

// Copies the token's bytes from its variable over the default location. A
// fixed-width reader copies at most the token's own bytes and needs that
// many in the variable; a pointer read copies what the variable holds past
// ValueOffset, up to the token's own size. Failures leave the default as is.
__attribute__((minsize)) VOID VariableRefresh(const VariableHeadView &Head, UINT32 AskedSize,
                                              UINT32 OwnSize) {
  VOID *Buffer;
  UINTN DataSize;
  if (EFI_ERROR(VariableFetch(Head.Vendor, Head.Name, 0, nullptr, &Buffer, &DataSize))) {
    return;
  }
  UINT32 Copy = Smaller(AskedSize != 0 ? AskedSize : OwnSize, OwnSize);
  UINT64 Needed = (UINT64)Head.ValueOffset + (AskedSize != 0 ? Copy : 0);
  if ((UINT64)DataSize >= Needed) {
    if (AskedSize == 0 && Copy > DataSize - Head.ValueOffset) {
      Copy = (UINT32)(DataSize - Head.ValueOffset);
    }
    MemCopy(Head.Default, (const UINT8 *)Buffer + Head.ValueOffset, Copy);
  }
  PoolFree(Buffer);
}

// The default location of a variable-backed token after the refresh; null
// when a reader wider than the token's own bytes would pass the image's end.
__attribute__((noinline, minsize)) VOID *VariableValueLocate(const PcdView &View, UINT32 Descriptor,
                                                             UINT32 TokenNumber, UINT32 AskedSize) {
  VariableHeadView Head;
  // A name that cannot be copied for the call leaves the default as is, as
  // any other failed read does.
  BOOLEAN Named = VariableHeadOpen(View, Descriptor, &Head);
  VOID *Value = nullptr;
  if (AskedSize == 0 || ViewHolds(View, Head.Default, AskedSize)) {
    if (Named) {
      VariableRefresh(Head, AskedSize, TokenOwnSize(TokenNumber));
    }
    Value = Head.Default;
  }
  VariableHeadClose(&Head);
  return Value;
}

// The address of a token whose resolved descriptor is not data (string,
// VPD and variable-backed tokens); runs with DatabaseLock held.
__attribute__((noinline, minsize)) VOID *OtherValueAddress(const PcdView &View, UINT32 TokenNumber,
                                                           UINT32 Descriptor, UINT32 AskedSize) {
  UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
  switch (Descriptor & TOKEN_KIND_MASK) {
    case TOKEN_KIND_STRING: {
      UINT8 *Value = ViewStringValue(View, Offset);
      return AskedSize == 0 || ViewHolds(View, Value, AskedSize) ? Value : nullptr;
    }
    case TOKEN_KIND_VPD: return (VOID *)(UINTN)(UINT32)(VpdBase + ViewLoad32(ViewAt(View, Offset)));
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING:
      return VariableValueLocate(View, Descriptor, TokenNumber, AskedSize);
    default: return nullptr;
  }
}

// Address of token N's current value, or null when N names no token or the
// token has no storage. AskedSize is the reader's width, 0 for a pointer
// read. Inline in TokenGet32 and in LocateByNumber, which serves the rest.
__attribute__((always_inline)) inline VOID *ValueLocate(UINT32 TokenNumber, UINT32 AskedSize) {
  if (!TokenNumberValid(TokenNumber)) {
    return nullptr;
  }
  // The view and the stored descriptor are structure, fixed since start-up:
  // they are read before the lock, and only the SKU choice is made under it.
  const PcdView &View = TokenView(TokenNumber);
  UINT32 Stored = ViewLocalToken(View, (UINT32)(TokenNumber - View.FirstToken));
  LockAcquire(&DatabaseLock);
  UINT32 Descriptor =
      (Stored & TOKEN_KIND_SKU) != 0 ? SkuDescriptorResolve(View, Stored, TokenNumber) : Stored;
  UINT8 *Base = View.Base;
  UINT32 Extent = View.Extent;
  VOID *Address;
  // Data, the common case: the value is at the offset. Its own bytes were
  // proved to lie in the image, so a pointer read (AskedSize 0) passes the
  // test; a reader wider than them must still not pass the image's end.
  UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
  if ((Descriptor & TOKEN_KIND_MASK) == TOKEN_KIND_DATA) {
    Address = Offset + AskedSize <= Extent ? Base + Offset : nullptr;
  } else if (AskedSize == 0 && (Descriptor & TOKEN_KIND_MASK) == TOKEN_KIND_STRING) {
    // A pointer read of a string: the pool value its head locates.
    Address = View.StringPool + ViewLoad32(Base + Offset);
  } else {
    Address = OtherValueAddress(View, TokenNumber, Descriptor, AskedSize);
  }
  LockRelease(&DatabaseLock);
  return Address;
}

// One out-of-line copy of ValueLocate for every reader but TokenGet32, the
// most used, which keeps the work inline.
__attribute__((noinline)) VOID *LocateByNumber(UINT32 TokenNumber, UINT32 AskedSize) {
  return ValueLocate(TokenNumber, AskedSize);
}

__attribute__((noinline)) VOID *LocateByGuid(const EFI_GUID *Guid, UINTN ExternalToken,
                                             UINT32 AskedSize) {
  UINT32 Number;
  if (!NumberArgument(ExternalToken, &Number)) {
    return nullptr;
  }
  return LocateByNumber(ExternalTokenLookup(Guid, Number), AskedSize);
}

inline UINT8 Read8(const VOID *Address) { return Address != nullptr ? *(const UINT8 *)Address : 0; }
inline UINT16 Read16(const VOID *Address) { return Address != nullptr ? ViewLoad16(Address) : 0; }
inline UINT32 Read32(const VOID *Address) { return Address != nullptr ? ViewLoad32(Address) : 0; }
inline UINT64 Read64(const VOID *Address) {
  return Address != nullptr
             ? (UINT64)ViewLoad32(Address) | ((UINT64)ViewLoad32((const UINT8 *)Address + 4) << 32)
             : 0;
}

}  // namespace

__attribute__((noinline, minsize)) EFI_STATUS VariableFetch(const EFI_GUID *Guid,
                                                            const CHAR16 *Name, UINTN MinSize,
                                                            UINT32 *Attributes, VOID **Buffer,
                                                            UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;
  UINTN Probe = 0;
  EFI_STATUS Status = RuntimeServices->GetVariable(Name, Guid, nullptr, &Probe, nullptr);
  // A probe without a buffer cannot succeed for a real variable, nor end in
  // a warning: there are no bytes to hand out, so it counts as a failed read.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Size = Probe;
  UINTN Allocated = Probe > MinSize ? Probe : MinSize;
  VOID *Data = PoolAllocate(Allocated);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Probe;
  Status = RuntimeServices->GetVariable(Name, Guid, Attributes, &Read, Data);
  // A variable that grew or vanished since the probe fails this read, and a
  // size beyond the buffer cannot have been written into it.
  if (EFI_ERROR(Status) || Read > Allocated) {
    PoolFree(Data);
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Buffer = Data;
  *Size = Read;
  return EFI_SUCCESS;
}

UINT8 EFIAPI TokenGet8(UINTN TokenNumber) {
  return Read8(LocateByNumber(TokenNumberArgument(TokenNumber), 1));
}

UINT16 EFIAPI TokenGet16(UINTN TokenNumber) {
  return Read16(LocateByNumber(TokenNumberArgument(TokenNumber), 2));
}

UINT32 EFIAPI TokenGet32(UINTN TokenNumber) {
  return Read32(ValueLocate(TokenNumberArgument(TokenNumber), 4));
}

UINT64 EFIAPI TokenGet64(UINTN TokenNumber) {
  return Read64(LocateByNumber(TokenNumberArgument(TokenNumber), 8));
}

VOID *EFIAPI TokenGetPtr(UINTN TokenNumber) {
  return LocateByNumber(TokenNumberArgument(TokenNumber), 0);
}

// The stored byte is passed on as it is, with no conversion to 0 or 1.
BOOLEAN EFIAPI TokenGetBool(UINTN TokenNumber) {
  return Read8(LocateByNumber(TokenNumberArgument(TokenNumber), 1));
}

UINT8 EFIAPI Get8(const EFI_GUID *Guid, UINTN TokenNumber) {
  return Read8(LocateByGuid(Guid, TokenNumber, 1));
}

UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN TokenNumber) {
  return Read16(LocateByGuid(Guid, TokenNumber, 2));
}

UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN TokenNumber) {
  return Read32(LocateByGuid(Guid, TokenNumber, 4));
}

UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN TokenNumber) {
  return Read64(LocateByGuid(Guid, TokenNumber, 8));
}

VOID *EFIAPI GetPtr(const EFI_GUID *Guid, UINTN TokenNumber) {
  return LocateByGuid(Guid, TokenNumber, 0);
}

BOOLEAN EFIAPI GetBool(const EFI_GUID *Guid, UINTN TokenNumber) {
  return Read8(LocateByGuid(Guid, TokenNumber, 1));
}

// Value reads: where a token's current value lies, by the kind of its
// resolved descriptor, and the typed readers over that address.
#include "pcd/read.h"

#include "pcd/database.h"
#include "pcd/image_view.h"
#include "pcd/resolve.h"
#include "runtime/bindings.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/tpl_lock.h"
#include "runtime/unaligned.h"

namespace {

// The bytes a token owns: its width, or the maximum size of a pointer token.
UINT32 TokenOwnSize(UINT32 TokenNumber) {
  UINT32 MaxSize;
  PtrSizeQuery(TokenNumber - 1, &MaxSize);
  return MaxSize;
}

UINT32 Smaller(UINT32 A, UINT32 B) { return A < B ? A : B; }

// Copies the token's bytes from its variable over the default location. A
// fixed-width reader copies at most the token's own bytes and needs that
// many in the variable; a pointer read copies what the variable holds past
// ValueOffset, up to the token's own size. Failures leave the default as is.
VOID VariableRefresh(const EFI_GUID *Guid, const CHAR16 *Name, UINT32 ValueOffset, UINT32 AskedSize,
                     UINT32 OwnSize, UINT8 *Default) {
  VOID *Buffer;
  UINTN DataSize;
  if (EFI_ERROR(VariableFetch(Guid, Name, &Buffer, &DataSize))) {
    return;
  }
  UINT32 Copy = Smaller(AskedSize != 0 ? AskedSize : OwnSize, OwnSize);
  UINT64 Needed = (UINT64)ValueOffset + (AskedSize != 0 ? Copy : 0);
  if ((UINT64)DataSize >= Needed) {
    if (AskedSize == 0 && Copy > DataSize - ValueOffset) {
      Copy = (UINT32)(DataSize - ValueOffset);
    }
    MemCopy(Default, (const UINT8 *)Buffer + ValueOffset, Copy);
  }
  PoolFree(Buffer);
}

// The default location of a variable-backed token after the refresh; null
// when that location does not lie in the image.
VOID *VariableValueLocate(UINT8 *Image, UINT32 Descriptor, UINT32 AskedSize, UINT32 OwnSize,
                          UINT32 Needed) {
  UINT32 Head = Descriptor & TOKEN_OFFSET_MASK;
  UINT32 DefaultOffset = ImageLoad32(Image, Head + VARIABLE_HEAD_DEFAULT_OFFSET);
  UINT64 DefaultAt = (Descriptor & TOKEN_KIND_MASK) == TOKEN_KIND_HII_STRING
                         ? ImageStringPoolOffsetOf(Image, ImageLoad32(Image, DefaultOffset))
                         : DefaultOffset;
  UINT8 *Default = ImageRange(Image, DefaultAt, Needed);
  if (Default == nullptr) {
    return nullptr;
  }
  const CHAR16 *Name =
      (const CHAR16 *)ImageStringPoolAt(Image,
                                        ImageLoad32(Image, Head + VARIABLE_HEAD_NAME_OFFSET));
  const EFI_GUID *Vendor =
      ImageSpaceGuid(Image, ImageLoad16(Image, Head + VARIABLE_HEAD_GUID_INDEX));
  if (Name != nullptr && Vendor != nullptr) {
    VariableRefresh(Vendor, Name, ImageLoad16(Image, Head + VARIABLE_HEAD_VALUE_OFFSET), AskedSize,
                    OwnSize, Default);
  }
  return Default;
}

// The address by kind; runs with DatabaseLock held.
VOID *ValueAddress(UINT32 TokenNumber, UINT32 AskedSize) {
  BOOLEAN IsPei = TokenIsPei(TokenNumber);
  UINT8 *Image = ImageOf(IsPei);
  UINT32 Descriptor = DescriptorResolve(IsPei, TokenNumber);
  UINT32 Offset = Descriptor & TOKEN_OFFSET_MASK;
  UINT32 OwnSize = TokenOwnSize(TokenNumber);
  // The reader's bytes, or the token's own for a pointer read, must lie in the image.
  UINT32 Needed = AskedSize != 0 ? AskedSize : OwnSize;
  switch (Descriptor & TOKEN_KIND_MASK) {
    case TOKEN_KIND_DATA: return ImageRange(Image, Offset, Needed);
    case TOKEN_KIND_STRING:
      return ImageRange(Image, ImageStringPoolOffsetOf(Image, ImageLoad32(Image, Offset)), Needed);
    case TOKEN_KIND_VPD: return (VOID *)(UINTN)(UINT32)(VpdBase + ImageLoad32(Image, Offset));
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING:
      return VariableValueLocate(Image, Descriptor, AskedSize, OwnSize, Needed);
    default: return nullptr;
  }
}

VOID *LocateByGuid(const EFI_GUID *Guid, UINTN ExternalToken, UINT32 AskedSize) {
  // External token numbers are 32 bits; a wider value names no token.
  if ((UINT32)ExternalToken != ExternalToken) {
    return nullptr;
  }
  return ValueLocateByGuid(Guid, (UINT32)ExternalToken, AskedSize);
}

UINT8 Read8(const VOID *Address) { return Address != nullptr ? *(const UINT8 *)Address : 0; }
UINT16 Read16(const VOID *Address) { return Address != nullptr ? LoadU16(Address) : 0; }
UINT32 Read32(const VOID *Address) { return Address != nullptr ? LoadU32(Address) : 0; }
UINT64 Read64(const VOID *Address) { return Address != nullptr ? LoadU64(Address) : 0; }

}  // namespace

VOID *ValueLocate(UINT32 TokenNumber, UINT32 AskedSize) {
  if (!TokenNumberValid(TokenNumber)) {
    return nullptr;
  }
  LockAcquire(&DatabaseLock);
  VOID *Address = ValueAddress(TokenNumber, AskedSize);
  LockRelease(&DatabaseLock);
  return Address;
}

VOID *ValueLocateByGuid(const EFI_GUID *Guid, UINT32 ExternalToken, UINT32 AskedSize) {
  return ValueLocate(ExternalTokenLookup(Guid, ExternalToken), AskedSize);
}

EFI_STATUS VariableFetch(const EFI_GUID *Guid, const CHAR16 *Name, VOID **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;
  UINTN Probe = 0;
  EFI_STATUS Status = RuntimeServices->GetVariable(Name, Guid, nullptr, &Probe, nullptr);
  // A probe without a buffer cannot succeed for a real variable; there are
  // no bytes to hand out, so it counts as a failed read.
  if (Status == EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  VOID *Data = PoolAllocate(Probe);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Probe;
  Status = RuntimeServices->GetVariable(Name, Guid, nullptr, &Read, Data);
  if (EFI_ERROR(Status)) {
    PoolFree(Data);
    return Status;
  }
  *Buffer = Data;
  *Size = Read;
  return EFI_SUCCESS;
}

UINT8 EFIAPI TokenGet8(UINTN TokenNumber) {
  return Read8(ValueLocate(TokenNumberArgument(TokenNumber), 1));
}

UINT16 EFIAPI TokenGet16(UINTN TokenNumber) {
  return Read16(ValueLocate(TokenNumberArgument(TokenNumber), 2));
}

UINT32 EFIAPI TokenGet32(UINTN TokenNumber) {
  return Read32(ValueLocate(TokenNumberArgument(TokenNumber), 4));
}

UINT64 EFIAPI TokenGet64(UINTN TokenNumber) {
  return Read64(ValueLocate(TokenNumberArgument(TokenNumber), 8));
}

VOID *EFIAPI TokenGetPtr(UINTN TokenNumber) {
  return ValueLocate(TokenNumberArgument(TokenNumber), 0);
}

// The stored byte is passed on as it is, with no conversion to 0 or 1.
BOOLEAN EFIAPI TokenGetBool(UINTN TokenNumber) {
  return Read8(ValueLocate(TokenNumberArgument(TokenNumber), 1));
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

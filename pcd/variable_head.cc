// Decoding a VariableHead; only variable-backed reads and writes come here,
// so it is built for size (minsize).
#include "pcd/variable_head.h"

#include "runtime/guid.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

namespace {

// Bytes of a NUL-terminated UCS-2 name at any alignment, NUL included. The
// verifier proved the NUL lies inside the image.
UINTN NameBytes(const UINT8 *Name) {
  UINTN Length = 0;
  while (Name[Length] != 0 || Name[Length + 1] != 0) {
    Length += 2;
  }
  return Length + 2;
}

}  // namespace

__attribute__((minsize)) BOOLEAN VariableHeadOpen(const PcdView &View, UINT32 Descriptor,
                                                  VariableHeadView *Head) {
  const UINT8 *Bytes = ViewAt(View, Descriptor & TOKEN_OFFSET_MASK);
  UINT32 DefaultOffset = ViewLoad32(Bytes + VARIABLE_HEAD_DEFAULT_OFFSET);
  Head->Default = (Descriptor & TOKEN_KIND_MASK) == TOKEN_KIND_HII_STRING
                      ? ViewStringValue(View, DefaultOffset)
                      : ViewAt(View, DefaultOffset);
  Head->ValueOffset = ViewLoad16(Bytes + VARIABLE_HEAD_VALUE_OFFSET);
  Head->NamePool = nullptr;
  const EFI_GUID *Vendor = ViewGuid(View, ViewLoad16(Bytes + VARIABLE_HEAD_GUID_INDEX));
  if (((UINTN)Vendor & (alignof(EFI_GUID) - 1)) != 0) {
    Vendor = GuidCopy(&Head->VendorCopy, Vendor);
  }
  Head->Vendor = Vendor;
  const UINT8 *Name = ViewPoolAt(View, ViewLoad32(Bytes + VARIABLE_HEAD_NAME_OFFSET));
  Head->Name = (const CHAR16 *)Name;
  if (((UINTN)Name & (alignof(CHAR16) - 1)) == 0) {
    return TRUE;
  }
  UINTN Size = NameBytes(Name);
  CHAR16 *Copy = Head->NameCopy;
  if (Size > sizeof(Head->NameCopy)) {
    Copy = Head->NamePool = (CHAR16 *)PoolAllocate(Size);
    if (Copy == nullptr) {
      return FALSE;
    }
  }
  MemCopy(Copy, Name, Size);
  Head->Name = Copy;
  return TRUE;
}

__attribute__((minsize)) VOID VariableHeadClose(VariableHeadView *Head) {
  if (Head->NamePool != nullptr) {
    PoolFree(Head->NamePool);
    Head->NamePool = nullptr;
  }
}

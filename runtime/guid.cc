/*
 * Compares, copies and searches GUIDs as two 64-bit halves through the unaligned load and store
 * helpers, so a GUID may sit at any address, such as inside a HOB.
 */
#include "runtime/guid.h"

#include "runtime/unaligned.h"

BOOLEAN GuidEqual(const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  const UINT8 *First = (const UINT8 *)Guid1;
  const UINT8 *Second = (const UINT8 *)Guid2;
  return LoadU64(First) == LoadU64(Second) && LoadU64(First + 8) == LoadU64(Second + 8);
}

EFI_GUID *GuidCopy(EFI_GUID *Destination, const EFI_GUID *Source) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  StoreU64(To, LoadU64(From));
  StoreU64(To + 8, LoadU64(From + 8));
  return Destination;
}

const EFI_GUID *GuidTableFind(const VOID *Table, UINTN Length, const EFI_GUID *Guid) {
  const UINT8 *Entry = (const UINT8 *)Table;
  // Drops a partial last entry: a Length of 40 gives 32, so two entries are compared.
  const UINT8 *End = Entry + (Length & ~(UINTN)(sizeof(EFI_GUID) - 1));
  for (; Entry < End; Entry += sizeof(EFI_GUID)) {
    if (GuidEqual((const EFI_GUID *)Entry, Guid)) {
      return (const EFI_GUID *)Entry;
    }
  }
  return nullptr;
}

#include "tests/firmware/test_platform_blobs.h"

#include "runtime/unaligned.h"
#include "tests/firmware/test_platform.h"

namespace {

const UINT8 *Directory() { return (const UINT8 *)BLOB_DIRECTORY_ADDRESS; }

bool NameIs(const UINT8 *Field, const char *Name) {
  UINTN Index = 0;
  for (; Index < BLOB_NAME_SIZE && Name[Index] != 0; Index++) {
    if (Field[Index] != (UINT8)Name[Index]) {
      return false;
    }
  }
  // A 16-character name fills the field and has no NUL; a shorter one must end here, so "pei"
  // doesn't match "pei.img".
  return Index == BLOB_NAME_SIZE || Field[Index] == 0;
}

bool BlobDirectoryPresent() { return LoadU64(Directory()) == BLOB_DIRECTORY_SIGNATURE; }

UINT32 EntryCount() {
  if (!BlobDirectoryPresent()) {
    return 0;
  }
  UINT32 Count = LoadU32(Directory() + BLOB_DIRECTORY_COUNT_OFFSET);
  return Count > BLOB_DIRECTORY_MAX_ENTRIES ? BLOB_DIRECTORY_MAX_ENTRIES : Count;
}

const UINT8 *EntryAt(UINT32 Index) {
  return Directory() + BLOB_DIRECTORY_HEADER_SIZE + Index * BLOB_ENTRY_SIZE;
}

}  // namespace

Blob BlobAt(UINT32 Index, const UINT8 **Name) {
  Blob Found = {nullptr, 0};
  if (Index >= EntryCount()) {
    return Found;
  }
  const UINT8 *Entry = EntryAt(Index);
  *Name = Entry;
  // Guest addresses lie below 4 GiB, so they fit a pointer of either width.
  Found.Bytes = (const UINT8 *)(UINTN)LoadU64(Entry + BLOB_ENTRY_ADDRESS_OFFSET);
  Found.Size = (UINTN)LoadU64(Entry + BLOB_ENTRY_SIZE_OFFSET);
  return Found;
}

Blob FindBlob(const char *Name) {
  for (UINT32 Index = 0; Index < EntryCount(); Index++) {
    if (NameIs(EntryAt(Index), Name)) {
      const UINT8 *Ignored = nullptr;
      return BlobAt(Index, &Ignored);
    }
  }
  return {nullptr, 0};
}

/*
 * Searches a directory at a fixed guest address for a named blob and returns a pointer to its
 * bytes in place, without copying them. FindBlob checks the signature before it reads the count,
 * then takes the first entry whose name matches.
 */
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

}  // namespace

Blob FindBlob(const char *Name) {
  Blob Found = {nullptr, 0};
  if (!BlobDirectoryPresent()) {
    return Found;
  }
  UINT32 Count = LoadU32(Directory() + BLOB_DIRECTORY_COUNT_OFFSET);
  if (Count > BLOB_DIRECTORY_MAX_ENTRIES) {
    Count = BLOB_DIRECTORY_MAX_ENTRIES;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    const UINT8 *Entry = Directory() + BLOB_DIRECTORY_HEADER_SIZE + Index * BLOB_ENTRY_SIZE;
    if (NameIs(Entry, Name)) {
      // Guest addresses lie below 4 GiB, so they fit a pointer of either width.
      Found.Bytes = (const UINT8 *)(UINTN)LoadU64(Entry + BLOB_ENTRY_ADDRESS_OFFSET);
      Found.Size = (UINTN)LoadU64(Entry + BLOB_ENTRY_SIZE_OFFSET);
      return Found;
    }
  }
  return Found;
}

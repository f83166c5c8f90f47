// The blobs the runner placed in guest memory, found by name in the blob
// directory (test_platform.h).
#pragma once

#include "runtime/uefi/base_types.h"

struct Blob {
  const UINT8 *Bytes;  // null when the directory has no such blob
  UINTN Size;
};

// No blob when there is no directory at BLOB_DIRECTORY_ADDRESS.
Blob FindBlob(const char *Name);

// The directory's entry Index (its name in Name, BLOB_NAME_SIZE bytes,
// NUL-padded); no blob past the last entry.
Blob BlobAt(UINT32 Index, const UINT8 **Name);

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

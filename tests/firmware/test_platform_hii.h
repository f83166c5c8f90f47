// A wrapper around the firmware's HII NewPackageList that records every call
// (GUID, bytes, status, handle) for the checker, and works around a fault of
// the firmware's string service.
//
// That service grows a language's string array with realloc and then clears
// the new slot through the old pointer; when realloc moves the array, the
// write lands in freed heap memory. Right after a list is created, each of
// its string tables is given a larger array of its own, the existing entries
// copied, so realloc never runs for the strings a driver adds. The private
// records are changed only after their layout was checked against the list
// just registered.
#pragma once

#include "tests/firmware/test_platform.h"

// Wraps the NewPackageList slot of the firmware's HII database protocol.
EFI_STATUS WrapHiiDatabase(FIRMWARE_TEST_RECORD_PROTOCOL *Record);

// What the test platform driver hands to the checker, and what the runner
// hands to the test platform driver.
//
// The runner places a blob directory and the blobs it names in guest memory
// before the firmware starts; the test platform driver copies what it needs
// out of them at its entry. Having done its work it installs
// FIRMWARE_TEST_RECORD_PROTOCOL, which tells the checker what the firmware
// was given and what it was asked (package lists as registered, the HII
// remedy's outcome, Tallyman's start).
#pragma once

#include "runtime/uefi/hii.h"

// ---- blob directory (placed by the runner) ----

// Fixed guest-physical address of the directory: low RAM that the firmware
// leaves free until it is handed out, below every address it uses itself.
// RAM starts at 0 on the x86 machines and at 0x40000000 on the Arm one.
#if defined(__aarch64__) || defined(__arm__)
constexpr UINTN BLOB_DIRECTORY_ADDRESS = 0x44000000;
#else
constexpr UINTN BLOB_DIRECTORY_ADDRESS = 0x04000000;
#endif
constexpr UINT64 BLOB_DIRECTORY_SIGNATURE = 0x53424F4C42545746ULL;  // "FWTBLOBS"
constexpr UINT32 BLOB_DIRECTORY_MAX_ENTRIES = 8;
constexpr UINTN BLOB_NAME_SIZE = 16;

// {UINT64 Signature, UINT32 Count, UINT32 Reserved} then Count entries of
// {CHAR8 Name[16] (NUL-padded), UINT64 Address, UINT64 Size}, little-endian.
constexpr UINTN BLOB_DIRECTORY_COUNT_OFFSET = 8;
constexpr UINTN BLOB_DIRECTORY_HEADER_SIZE = 16;
constexpr UINTN BLOB_ENTRY_SIZE = 32;
constexpr UINTN BLOB_ENTRY_ADDRESS_OFFSET = 16;
constexpr UINTN BLOB_ENTRY_SIZE_OFFSET = 24;

// Blob names the test platform driver looks for.
#define BLOB_PEI_IMAGE "pei.img"
#define BLOB_DXE_IMAGE "dxe.img"
#define BLOB_TALLYMAN "tallyman.efi"  // the Tallyman image of the architecture
// Images that firmware enforcing Secure Boot must refuse to load (each blob
// whose name starts so): the test platform tries each after Tallyman.
#define BLOB_REFUSED_PREFIX "refused-"

// ---- the record protocol (installed by the test platform driver) ----

// 6C1D5E0B-3A47-4F8E-9B21-7D0C4E5A9F13
constexpr EFI_GUID FIRMWARE_TEST_RECORD_PROTOCOL_GUID = {
    0x6C1D5E0B, 0x3A47, 0x4F8E, {0x9B, 0x21, 0x7D, 0x0C, 0x4E, 0x5A, 0x9F, 0x13}};

// One NewPackageList call as the firmware's HII database saw it.
struct FIRMWARE_TEST_PACKAGE_LIST {
  EFI_GUID Guid;
  EFI_STATUS Status;
  EFI_HII_HANDLE Handle;
  UINT8 *Bytes;  // a copy of the whole list, PackageLength bytes
  UINTN Size;
  UINT32 RemedyTables;   // string tables given a larger array of their own
  UINT32 RemedyRefused;  // REMEDY_REFUSED_*: why the firmware's records were left alone
};

// Why the remedy left a list alone (0: it did not).
constexpr UINT32 REMEDY_REFUSED_PACKAGES = 1;  // the list's packages could not be read
constexpr UINT32 REMEDY_REFUSED_LINKS = 2;
constexpr UINT32 REMEDY_REFUSED_DRIVER_HANDLE = 3;
constexpr UINT32 REMEDY_REFUSED_TABLE_COUNT = 4;
constexpr UINT32 REMEDY_REFUSED_LANGUAGE = 5;
constexpr UINT32 REMEDY_REFUSED_LANGUAGE_NAME = 6;
constexpr UINT32 REMEDY_REFUSED_STRING_COUNT = 7;
constexpr UINT32 REMEDY_REFUSED_MAX_STRING_ID = 8;

constexpr UINT32 FIRMWARE_TEST_MAX_PACKAGE_LISTS = 8;

// One image that was to be refused, as LoadImage and StartImage answered.
struct FIRMWARE_TEST_REFUSAL {
  CHAR8 Name[BLOB_NAME_SIZE + 1];  // the blob's name, NUL-terminated
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;  // EFI_NOT_STARTED when LoadImage gave no handle
};

constexpr UINT32 FIRMWARE_TEST_MAX_REFUSALS = 4;

struct FIRMWARE_TEST_RECORD_PROTOCOL {
  UINT32 PackageListCount;
  FIRMWARE_TEST_PACKAGE_LIST PackageLists[FIRMWARE_TEST_MAX_PACKAGE_LISTS];
  // Tallyman as the test platform driver started it: non-zero once it was
  // given the image and tried LoadImage (and StartImage, unless that failed).
  UINT32 TallymanStarted;
  EFI_STATUS TallymanLoadStatus;
  EFI_STATUS TallymanStartStatus;
  // Non-zero when the loaded image's device handle is the one made for the
  // volume's device path (the firmware found the device from the path given).
  UINT32 TallymanDeviceIsVolumeDevice;
  // The refused- blobs tried, in directory order (none outside Secure Boot runs).
  UINT32 RefusalCount;
  FIRMWARE_TEST_REFUSAL Refusals[FIRMWARE_TEST_MAX_REFUSALS];
};

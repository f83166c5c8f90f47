#include "tests/firmware/test_platform_refusals.h"

#include "runtime/bindings.h"
#include "tests/firmware/test_platform_blobs.h"
#include "tests/firmware/test_platform_uefi.h"

namespace {

// 7A41C3E2-58B0-4F6D-9E17-C2D84B06F3A5: where the refused images claim to
// come from.
constexpr EFI_GUID REFUSED_SOURCE_GUID = {0x7A41C3E2,
                                          0x58B0,
                                          0x4F6D,
                                          {0x9E, 0x17, 0xC2, 0xD8, 0x4B, 0x06, 0xF3, 0xA5}};

VENDOR_DEVICE_PATH SourcePath;

bool HasRefusedPrefix(const UINT8 *Name) {
  const char *Prefix = BLOB_REFUSED_PREFIX;
  for (UINTN Index = 0; Prefix[Index] != 0; Index++) {
    if (Name[Index] != (UINT8)Prefix[Index]) {
      return false;
    }
  }
  return true;
}

void TryOne(const Blob &Image, const UINT8 *Name, FIRMWARE_TEST_REFUSAL *Refusal) {
  for (UINTN Index = 0; Index < BLOB_NAME_SIZE; Index++) {
    Refusal->Name[Index] = (CHAR8)Name[Index];
  }
  Refusal->Name[BLOB_NAME_SIZE] = 0;
  Refusal->StartStatus = EFI_NOT_STARTED;
  EFI_HANDLE Loaded = nullptr;
  Refusal->LoadStatus = LoadImageService(BootServices)(FALSE, ImageHandle, &SourcePath.Vendor,
                                                       (VOID *)Image.Bytes, Image.Size, &Loaded);
  // Firmware may create the handle of an image it will not start; starting
  // it must fail too, and it is unloaded either way.
  if (Loaded == nullptr) {
    return;
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Refusal->StartStatus = StartImageService(BootServices)(Loaded, &ExitDataSize, &ExitData);
  if (EFI_ERROR(Refusal->StartStatus)) {
    (void)UnloadImageService(BootServices)(Loaded);
  }
}

}  // namespace

void TryRefusedImages(FIRMWARE_TEST_RECORD_PROTOCOL *Record) {
  InitVendorDevicePath(&SourcePath, REFUSED_SOURCE_GUID);
  const UINT8 *Name = nullptr;
  for (UINT32 Index = 0; Record->RefusalCount < FIRMWARE_TEST_MAX_REFUSALS; Index++) {
    Blob Image = BlobAt(Index, &Name);
    if (Image.Bytes == nullptr) {
      return;
    }
    if (HasRefusedPrefix(Name)) {
      TryOne(Image, Name, &Record->Refusals[Record->RefusalCount++]);
    }
  }
}

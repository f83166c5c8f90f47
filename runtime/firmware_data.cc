#include "runtime/firmware_data.h"

#include "runtime/bindings.h"
#include "runtime/guid.h"
#include "runtime/protocol_lookup.h"
#include "runtime/uefi/loaded_image.h"
#include "runtime/unaligned.h"

EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  *Table = nullptr;
  const EFI_CONFIGURATION_TABLE *Entries = SystemTable->ConfigurationTable;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (GuidEqual(&Entries[Index].VendorGuid, Guid)) {
      *Table = Entries[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

namespace {

constexpr UINTN HobTypeOffset = 0;
constexpr UINTN HobLengthOffset = 2;
constexpr UINTN GuidHobNameOffset = 8;
constexpr UINT16 HobHeaderSize = 8;
// Generic header (8 bytes) and Name (16 bytes).
constexpr UINTN GuidHobDataOffset = 24;

UINT16 HobType(const UINT8 *Hob) { return LoadU16(Hob + HobTypeOffset); }
UINT16 HobLength(const UINT8 *Hob) { return LoadU16(Hob + HobLengthOffset); }
const UINT8 *HobAfter(const UINT8 *Hob) { return Hob + HobLength(Hob); }

// A HOB shorter than its own header cannot be stepped over (a length of 0
// would hold the walk in place for ever), so it ends the list like the end
// marker does.
BOOLEAN HobEndsList(const UINT8 *Hob) {
  return HobType(Hob) == EFI_HOB_TYPE_END_OF_HOB_LIST || HobLength(Hob) < HobHeaderSize;
}

}  // namespace

// The end marker is tested first, so asking for its own type finds nothing.
VOID *NextHobOfType(UINT16 Type, const VOID *Hob) {
  const UINT8 *Current = (const UINT8 *)Hob;
  for (;; Current = HobAfter(Current)) {
    if (HobEndsList(Current)) {
      return nullptr;
    }
    if (HobType(Current) == Type) {
      return (VOID *)Current;
    }
  }
}

VOID *NextGuidHob(const EFI_GUID *Guid, const VOID *Hob) {
  const UINT8 *Current = (const UINT8 *)Hob;
  for (;; Current = HobAfter(Current)) {
    if (HobEndsList(Current)) {
      return nullptr;
    }
    if (HobType(Current) == EFI_HOB_TYPE_GUID_EXTENSION &&
        GuidEqual((const EFI_GUID *)(Current + GuidHobNameOffset), Guid)) {
      return (VOID *)Current;
    }
  }
}

// Without a HOB list in the configuration table there is nothing to find.
VOID *FirstGuidHob(const EFI_GUID *Guid) {
  if (HobList == nullptr) {
    return nullptr;
  }
  return NextGuidHob(Guid, HobList);
}

const VOID *GuidHobData(const VOID *GuidHob) { return (const UINT8 *)GuidHob + GuidHobDataOffset; }

UINTN GuidHobDataSize(const VOID *GuidHob) {
  UINT16 Length = HobLength((const UINT8 *)GuidHob);
  return Length > GuidHobDataOffset ? Length - GuidHobDataOffset : 0;
}

// Firmware always puts the protocol on a loaded image, but a missing one
// yields a null handle rather than a read through a null record.
EFI_HANDLE ImageDeviceHandle(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage;  // HandleInterface writes it on every path
  if (EFI_ERROR(
          HandleInterface(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&LoadedImage))) {
    return nullptr;
  }
  return LoadedImage->DeviceHandle;
}

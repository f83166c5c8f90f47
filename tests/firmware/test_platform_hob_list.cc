#include "tests/firmware/test_platform_hob_list.h"

#include "pcd/image_format.h"
#include "pcd/pcd_protocols.h"
#include "runtime/bindings.h"
#include "runtime/guid.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/uefi/hob.h"
#include "runtime/uefi/smbios.h"
#include "runtime/unaligned.h"

namespace {

// The hand-off information table that opens every HOB list.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
EFI_LAYOUT(EFI_HOB_HANDOFF_INFO_TABLE, 56, 56);
EFI_OFFSET(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList, 48, 48);

constexpr UINT32 HANDOFF_HOB_VERSION = 9;

UINTN RoundUp8(UINTN Value) { return (Value + 7) & ~(UINTN)7; }

// Every HOB starts on an 8-byte boundary of the pool buffer, so the headers
// are written as structures.
void PutHeader(VOID *At, UINT16 Type, UINTN Length) {
  EFI_HOB_GENERIC_HEADER *Header = (EFI_HOB_GENERIC_HEADER *)At;
  Header->HobType = Type;
  Header->HobLength = (UINT16)Length;
  Header->Reserved = 0;
}

// A HOB's length is 16 bits, so a data block must fit below 64 KiB.
UINTN GuidHobLength(UINTN DataSize) { return RoundUp8(sizeof(EFI_HOB_GUID_TYPE) + DataSize); }

UINT8 *PutGuidHob(UINT8 *At, const EFI_GUID *Name, const VOID *Data, UINTN DataSize,
                  UINTN ZeroBytes) {
  UINTN Length = GuidHobLength(DataSize + ZeroBytes);
  PutHeader(At, EFI_HOB_TYPE_GUID_EXTENSION, Length);
  GuidCopy(&((EFI_HOB_GUID_TYPE *)At)->Name, Name);
  UINT8 *Bytes = At + sizeof(EFI_HOB_GUID_TYPE);
  MemCopy(Bytes, Data, DataSize);
  // Pool is not zeroed: the zero-fill area and the padding are cleared here.
  MemZero(Bytes + DataSize, Length - sizeof(EFI_HOB_GUID_TYPE) - DataSize);
  return At + Length;
}

// The PEI image is used in place by its driver, so the HOB also holds the
// zero-fill bytes the image's header asks for after its initialised part.
UINTN PeiZeroFill(const UINT8 *Image, UINTN Size) {
  if (Image == nullptr || Size < PCD_HEADER_SIZE) {
    return 0;
  }
  return LoadU32(Image + HDR_ZERO_FILL_LENGTH);
}

}  // namespace

EFI_STATUS PublishHobList(const UINT8 *PeiImage, UINTN PeiImageSize, const VOID *SmbiosEntryPoint) {
  UINTN ZeroFill = PeiZeroFill(PeiImage, PeiImageSize);
  UINTN Total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  if (PeiImage != nullptr) {
    if (sizeof(EFI_HOB_GUID_TYPE) + PeiImageSize + ZeroFill > 0xFFF8) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Total += GuidHobLength(PeiImageSize + ZeroFill);
  }
  if (SmbiosEntryPoint != nullptr) {
    Total += GuidHobLength(sizeof(UINT64));
  }
  UINT8 *List = (UINT8 *)PoolAllocate(Total);
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = (EFI_HOB_HANDOFF_INFO_TABLE *)List;
  MemZero(Handoff, sizeof(*Handoff));
  PutHeader(Handoff, EFI_HOB_TYPE_HANDOFF, sizeof(*Handoff));
  Handoff->Version = HANDOFF_HOB_VERSION;
  UINT8 *At = List + sizeof(*Handoff);
  if (PeiImage != nullptr) {
    At = PutGuidHob(At, &PCD_DATABASE_HOB_GUID, PeiImage, PeiImageSize, ZeroFill);
  }
  if (SmbiosEntryPoint != nullptr) {
    UINT8 Address[sizeof(UINT64)];
    StoreU64(Address, (UINT64)(UINTN)SmbiosEntryPoint);
    At = PutGuidHob(At, &SMBIOS_TABLE_GUID, Address, sizeof(Address), 0);
  }
  PutHeader(At, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  Handoff->EfiEndOfHobList = (UINT64)(UINTN)At;
  return BootServices->InstallConfigurationTable(&EFI_HOB_LIST_GUID, List);
}

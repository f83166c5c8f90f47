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

constexpr UINT16 HANDOFF_HOB_LENGTH = 56;
constexpr UINT32 HANDOFF_HOB_VERSION = 9;
constexpr UINT32 HANDOFF_END_OF_HOB_LIST_OFFSET = 48;
constexpr UINTN GUID_HOB_HEADER = 24;
constexpr UINTN END_HOB_LENGTH = 8;

UINTN RoundUp8(UINTN Value) { return (Value + 7) & ~(UINTN)7; }

void StoreU16(UINT8 *At, UINT16 Value) {
  At[0] = (UINT8)Value;
  At[1] = (UINT8)(Value >> 8);
}

void StoreU32(UINT8 *At, UINT32 Value) {
  StoreU16(At, (UINT16)Value);
  StoreU16(At + 2, (UINT16)(Value >> 16));
}

void PutHeader(UINT8 *At, UINT16 Type, UINTN Length) {
  StoreU16(At, Type);
  StoreU16(At + 2, (UINT16)Length);
  StoreU32(At + 4, 0);
}

// A HOB's length is 16 bits, so a data block must fit below 64 KiB.
UINTN GuidHobLength(UINTN DataSize) { return RoundUp8(GUID_HOB_HEADER + DataSize); }

UINT8 *PutGuidHob(UINT8 *At, const EFI_GUID *Name, const VOID *Data, UINTN DataSize,
                  UINTN ZeroBytes) {
  UINTN Length = GuidHobLength(DataSize + ZeroBytes);
  PutHeader(At, EFI_HOB_TYPE_GUID_EXTENSION, Length);
  GuidCopy((EFI_GUID *)(At + 8), Name);
  MemCopy(At + GUID_HOB_HEADER, Data, DataSize);
  // Pool is not zeroed: the zero-fill area and the padding are cleared here.
  MemZero(At + GUID_HOB_HEADER + DataSize, Length - GUID_HOB_HEADER - DataSize);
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
  UINTN Total = HANDOFF_HOB_LENGTH + END_HOB_LENGTH;
  if (PeiImage != nullptr) {
    if (GUID_HOB_HEADER + PeiImageSize + ZeroFill > 0xFFF8) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Total += GuidHobLength(PeiImageSize + ZeroFill);
  }
  if (SmbiosEntryPoint != nullptr) {
    Total += GuidHobLength(8);
  }
  UINT8 *List = (UINT8 *)PoolAllocate(Total);
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemZero(List, HANDOFF_HOB_LENGTH);
  PutHeader(List, EFI_HOB_TYPE_HANDOFF, HANDOFF_HOB_LENGTH);
  StoreU32(List + 8, HANDOFF_HOB_VERSION);
  UINT8 *At = List + HANDOFF_HOB_LENGTH;
  if (PeiImage != nullptr) {
    At = PutGuidHob(At, &PCD_DATABASE_HOB_GUID, PeiImage, PeiImageSize, ZeroFill);
  }
  if (SmbiosEntryPoint != nullptr) {
    UINT8 Address[8];
    StoreU64(Address, (UINT64)(UINTN)SmbiosEntryPoint);
    At = PutGuidHob(At, &SMBIOS_TABLE_GUID, Address, sizeof(Address), 0);
  }
  PutHeader(At, EFI_HOB_TYPE_END_OF_HOB_LIST, END_HOB_LENGTH);
  StoreU64(List + HANDOFF_END_OF_HOB_LIST_OFFSET, (UINT64)(UINTN)At);
  return BootServices->InstallConfigurationTable(&EFI_HOB_LIST_GUID, List);
}

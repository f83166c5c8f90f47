// PI hand-off block (HOB) headers.
#pragma once

#include "runtime/uefi/base_types.h"

// 7739F24C-93D7-11D4-9A3A-0090273FC14D
constexpr EFI_GUID EFI_HOB_LIST_GUID = {0x7739F24C,
                                        0x93D7,
                                        0x11D4,
                                        {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
EFI_LAYOUT(EFI_HOB_GENERIC_HEADER, 8, 8);

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // The HOB's data follows here, 24 bytes from its start.
};
EFI_LAYOUT(EFI_HOB_GUID_TYPE, 24, 24);
EFI_OFFSET(EFI_HOB_GUID_TYPE, Name, 8, 8);

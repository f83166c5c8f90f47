// The UEFI definitions only the test platform driver and the checker need:
// device path nodes, and typed views of the image and handle-search
// services, which the shared boot-services table keeps as untyped slots.
#pragma once

#include "runtime/uefi/system_table.h"

// Device path nodes are byte-packed: a type, a subtype and a 16-bit length.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
EFI_LAYOUT(EFI_DEVICE_PATH_PROTOCOL, 4, 4);

// 09576E91-6D3F-11D2-8E39-00A0C969723B
constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
constexpr UINT8 HW_VENDOR_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// A vendor hardware node and the end node.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID Guid;
  EFI_DEVICE_PATH_PROTOCOL End;
};
EFI_LAYOUT(VENDOR_DEVICE_PATH, 24, 24);

inline void SetDevicePathNode(EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType,
                              UINT16 Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  Node->Length[0] = (UINT8)Length;
  Node->Length[1] = (UINT8)(Length >> 8);
}

inline void InitVendorDevicePath(VENDOR_DEVICE_PATH *Path, const EFI_GUID &Vendor) {
  SetDevicePathNode(&Path->Vendor, HARDWARE_DEVICE_PATH, HW_VENDOR_DP,
                    sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID));
  Path->Guid = Vendor;
  SetDevicePathNode(&Path->End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                    sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                            CHAR16 **ExitData);

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);

constexpr UINT32 ByProtocol = 2;  // EFI_LOCATE_SEARCH_TYPE
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(UINT32 SearchType, const EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles,
                                                     EFI_HANDLE **Buffer);

inline EFI_IMAGE_LOAD LoadImageService(EFI_BOOT_SERVICES *Services) {
  return (EFI_IMAGE_LOAD)Services->LoadImage;
}
inline EFI_IMAGE_START StartImageService(EFI_BOOT_SERVICES *Services) {
  return (EFI_IMAGE_START)Services->StartImage;
}

inline EFI_IMAGE_UNLOAD UnloadImageService(EFI_BOOT_SERVICES *Services) {
  return (EFI_IMAGE_UNLOAD)Services->UnloadImage;
}
inline EFI_LOCATE_HANDLE_BUFFER LocateHandleBufferService(EFI_BOOT_SERVICES *Services) {
  return (EFI_LOCATE_HANDLE_BUFFER)Services->LocateHandleBuffer;
}

EFI_OFFSET(EFI_BOOT_SERVICES, LoadImage, 200, 112);
EFI_OFFSET(EFI_BOOT_SERVICES, StartImage, 208, 116);
EFI_OFFSET(EFI_BOOT_SERVICES, UnloadImage, 224, 124);
EFI_OFFSET(EFI_BOOT_SERVICES, LocateHandleBuffer, 312, 168);

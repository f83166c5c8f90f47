/*
 * Loads, starts and looks up things in the firmware for the probe, and walks the HOB list it
 * published. ProbeBind stores the image handle and system table that the other public functions
 * share, so it has to run before them. A load goes from the probe's own loaded image to its
 * device, then to a device path built for the file, then to LoadImage, whose handle StartDriver
 * takes. The lookups answer null, zero or false on failure, so a caller can't tell an absent
 * protocol from a failed call.
 */
#include "tests/firmware/probe_firmware.h"

#include "runtime/guid.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/unaligned.h"

namespace {

EFI_HANDLE Probe;
EFI_SYSTEM_TABLE *Table;

constexpr UINT16 HOB_GUID_EXTENSION = 0x0004;
constexpr UINT16 HOB_END_OF_LIST = 0xFFFF;
// A HOB list that runs on without an end marker is cut off here.
constexpr UINTN HOB_WALK_LIMIT = 4096;

const CHAR16 *const DriverDirectory = (const CHAR16 *)u"\\drivers\\";

UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) { return LoadU16(Node->Length); }

// Bytes of a device path before its end node.
UINTN DevicePathBodySize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Start = (const UINT8 *)Path;
  const UINT8 *Node = Start;
  // An end node of another subtype only separates the instances of a multi-instance path, so it is
  // stepped over like an ordinary node.
  while (!(((const EFI_DEVICE_PATH_PROTOCOL *)Node)->Type == END_DEVICE_PATH_TYPE &&
           ((const EFI_DEVICE_PATH_PROTOCOL *)Node)->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    UINTN Length = NodeLength((const EFI_DEVICE_PATH_PROTOCOL *)Node);
    // A node shorter than its own 4-byte header is malformed, and a length of 0 would hold the
    // walk in place for ever. What came before it still counts as the body.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }
    Node += Length;
  }
  return (UINTN)(Node - Start);
}

UINTN WideLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

VOID SetNode(EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  // The length is stored low byte first and includes the 4-byte header: 50 becomes 0x32, 0x00.
  Node->Length[0] = (UINT8)(Length & 0xFF);
  Node->Length[1] = (UINT8)(Length >> 8);
}

// The device's own path, a file-path node for the driver, and the end node.
EFI_DEVICE_PATH_PROTOCOL *DriverFilePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (EFI_ERROR(Table->BootServices->HandleProtocol(Device, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                    (VOID **)&DevicePath)) ||
      DevicePath == nullptr) {
    return nullptr;
  }
  UINTN Body = DevicePathBodySize(DevicePath);
  UINTN DirectoryUnits = WideLength(DriverDirectory);
  UINTN NameUnits = WideLength(FileName);
  // Names are counted in 16-bit units but the node in bytes, and the + 1 is the terminating null.
  // JotterX64.efi gives 4 + (9 + 13 + 1) * 2 = 50.
  UINTN FileNode = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (DirectoryUnits + NameUnits + 1) * 2;
  UINTN Total = Body + FileNode + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *Path = (UINT8 *)PoolAllocate(Total);
  if (Path == nullptr) {
    return nullptr;
  }
  // The device's end node is left out, as it would end the path before the file node.
  MemCopy(Path, DevicePath, Body);
  EFI_DEVICE_PATH_PROTOCOL *File = (EFI_DEVICE_PATH_PROTOCOL *)(Path + Body);
  SetNode(File, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, FileNode);
  UINT8 *Name = (UINT8 *)(File + 1);
  MemCopy(Name, DriverDirectory, DirectoryUnits * 2);
  MemCopy(Name + DirectoryUnits * 2, FileName, (NameUnits + 1) * 2);
  SetNode((EFI_DEVICE_PATH_PROTOCOL *)(Path + Body + FileNode), END_DEVICE_PATH_TYPE,
          END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

}  // namespace

void ProbeBind(EFI_HANDLE ProbeImage, EFI_SYSTEM_TABLE *SystemTable) {
  Probe = ProbeImage;
  Table = SystemTable;
}

EFI_BOOT_SERVICES *ProbeBootServices() { return Table->BootServices; }
EFI_SYSTEM_TABLE *ProbeSystemTable() { return Table; }

EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE Image) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(Table->BootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                    (VOID **)&Loaded))) {
    return nullptr;
  }
  return Loaded;
}

EFI_STATUS LoadDriverFile(const CHAR16 *FileName, EFI_HANDLE *DriverImage) {
  *DriverImage = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Own = LoadedImageOf(Probe);
  if (Own == nullptr || Own->DeviceHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = DriverFilePath(Own->DeviceHandle, FileName);
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status =
      LoadImageService(Table->BootServices)(FALSE, Probe, Path, nullptr, 0, DriverImage);
  PoolFree(Path);
  return Status;
}

EFI_STATUS StartDriver(EFI_HANDLE DriverImage) {
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  return StartImageService(Table->BootServices)(DriverImage, &ExitDataSize, &ExitData);
}

UINTN HandleCount(const EFI_GUID *Protocol) {
  UINTN Size = 0;
  EFI_HANDLE None = nullptr;
  EFI_STATUS Status =
      LocateHandleService(Table->BootServices)(ByProtocol, Protocol, nullptr, &Size, &None);
  // Asked with a size of 0, a firmware that has matches puts the bytes needed in Size: 24 on
  // x86-64 means 3 handles.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    return Size / sizeof(EFI_HANDLE);
  }
  // A firmware that answers a zero-sized buffer with success still found none.
  return 0;
}

EFI_HANDLE FirstHandleWith(const EFI_GUID *Protocol) {
  UINTN Size = 0;
  EFI_HANDLE None = nullptr;
  EFI_LOCATE_HANDLE Locate = LocateHandleService(Table->BootServices);
  if (Locate(ByProtocol, Protocol, nullptr, &Size, &None) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  EFI_HANDLE *Handles = (EFI_HANDLE *)PoolAllocate(Size);
  if (Handles == nullptr) {
    return nullptr;
  }
  EFI_HANDLE First = nullptr;
  // The second call updates Size to the bytes it returned, so Handles[0] is read only if at least
  // one handle was written.
  if (!EFI_ERROR(Locate(ByProtocol, Protocol, nullptr, &Size, Handles)) &&
      Size >= sizeof(EFI_HANDLE)) {
    First = Handles[0];
  }
  PoolFree(Handles);
  return First;
}

bool HandleHas(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(Table->BootServices->HandleProtocol(Handle, Protocol, &Interface));
}

const VOID *FirmwareHobList() {
  for (UINTN Index = 0; Index < Table->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE *Entry = &Table->ConfigurationTable[Index];
    if (GuidEqual(&Entry->VendorGuid, &PROBE_HOB_LIST_GUID)) {
      return Entry->VendorTable;
    }
  }
  return nullptr;
}

const VOID *FirmwareGuidHob(const EFI_GUID *Name) {
  const UINT8 *Hob = (const UINT8 *)FirmwareHobList();
  for (UINTN Step = 0; Hob != nullptr && Step < HOB_WALK_LIMIT; Step++) {
    UINT16 Type = LoadU16(Hob);
    UINT16 Length = LoadU16(Hob + 2);
    // A zero length would leave Hob where it is, so the walk gives up there as it does at the end
    // marker.
    if (Type == HOB_END_OF_LIST || Length == 0) {
      return nullptr;
    }
    // The GUID follows the 8-byte generic header. The result points at that header, so the HOB's
    // data starts 24 bytes in.
    if (Type == HOB_GUID_EXTENSION && GuidEqual((const EFI_GUID *)(Hob + 8), Name)) {
      return Hob;
    }
    Hob += Length;
  }
  return nullptr;
}

// EFI_SYSTEM_TABLE, EFI_BOOT_SERVICES and EFI_RUNTIME_SERVICES in the slot
// order of the public UEFI standard. Members this system never calls are kept
// as untyped slots so that every later member sits at its standard offset.
#pragma once

#include "runtime/uefi/base_types.h"

// Gives typed access to the tables through which firmware offers its services. EFI_SYSTEM_TABLE is
// the root: it points to the boot services, the runtime services and an array of GUID-tagged
// configuration tables. Both service tables are a header followed by pointer-sized slots, so a
// service is found purely by position. An untyped slot can be given a function type without moving
// its neighbours, but adding or removing one shifts everything behind it, which the layout checks
// are there to catch.
typedef VOID *EFI_UNUSED_SLOT;

enum : UINT32 { AllocateAnyPages = 0, AllocateMaxAddress = 1, AllocateAddress = 2 };

typedef UINT32 EFI_INTERFACE_TYPE;
constexpr EFI_INTERFACE_TYPE EFI_NATIVE_INTERFACE = 0;

// Returns the previous level, which must be handed to RestoreTPL; nested raises are undone in
// reverse order.
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
// Handle is in/out: if *Handle is null, a new handle is created and stored there. Uninstalling
// takes the handle by value.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                           const EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration,
                                                VOID **Interface);
// Adds or replaces the entry for Guid; a null Table removes it. The table is referenced, not
// copied, so its memory must outlive the call.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID *Guid, VOID *Table);
// Variadic: (GUID *, VOID *) pairs ended by a null GUID pointer.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
// Takes the same null-ended pairs as the install call. The terminator must be a real null pointer:
// a plain 0 is passed as a 32-bit int and may not fill a 64-bit argument.
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, const VOID *Source, UINTN Length);
// Size comes before Value, the reverse of memset. Swapped integer arguments can still compile, so
// check the order at each call.
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  EFI_UNUSED_SLOT AllocatePages;
  EFI_UNUSED_SLOT FreePages;
  EFI_UNUSED_SLOT GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_UNUSED_SLOT CreateEvent;
  EFI_UNUSED_SLOT SetTimer;
  EFI_UNUSED_SLOT WaitForEvent;
  EFI_UNUSED_SLOT SignalEvent;
  EFI_UNUSED_SLOT CloseEvent;
  EFI_UNUSED_SLOT CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_UNUSED_SLOT ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Never a service, but it still occupies a slot; without it, every later member would move down
  // by one pointer.
  EFI_UNUSED_SLOT Reserved;
  EFI_UNUSED_SLOT RegisterProtocolNotify;
  EFI_UNUSED_SLOT LocateHandle;
  EFI_UNUSED_SLOT LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_UNUSED_SLOT LoadImage;
  EFI_UNUSED_SLOT StartImage;
  EFI_UNUSED_SLOT Exit;
  EFI_UNUSED_SLOT UnloadImage;
  EFI_UNUSED_SLOT ExitBootServices;
  EFI_UNUSED_SLOT GetNextMonotonicCount;
  EFI_UNUSED_SLOT Stall;
  EFI_UNUSED_SLOT SetWatchdogTimer;
  EFI_UNUSED_SLOT ConnectController;
  EFI_UNUSED_SLOT DisconnectController;
  EFI_UNUSED_SLOT OpenProtocol;
  EFI_UNUSED_SLOT CloseProtocol;
  EFI_UNUSED_SLOT OpenProtocolInformation;
  EFI_UNUSED_SLOT ProtocolsPerHandle;
  EFI_UNUSED_SLOT LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SLOT CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_UNUSED_SLOT CreateEventEx;
};
// A 24-byte header and 44 slots: 24 + 44 * 8 = 376, or 24 + 44 * 4 = 200.
EFI_LAYOUT(EFI_BOOT_SERVICES, 376, 200);
EFI_OFFSET(EFI_BOOT_SERVICES, RaiseTPL, 24, 24);
EFI_OFFSET(EFI_BOOT_SERVICES, AllocatePool, 64, 44);
EFI_OFFSET(EFI_BOOT_SERVICES, HandleProtocol, 152, 88);
EFI_OFFSET(EFI_BOOT_SERVICES, InstallConfigurationTable, 192, 108);
// Index 37 after the header: 24 + 37 * 8 = 320, or 24 + 37 * 4 = 172.
EFI_OFFSET(EFI_BOOT_SERVICES, LocateProtocol, 320, 172);
EFI_OFFSET(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces, 328, 176);
EFI_OFFSET(EFI_BOOT_SERVICES, CopyMem, 352, 188);
EFI_OFFSET(EFI_BOOT_SERVICES, SetMem, 360, 192);

// Attributes are bits to be ORed together; all three give 7. Runtime access is valid only along
// with boot service access.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;

// DataSize is in/out: room in the buffer on entry, size of the variable's data on return, also
// when the buffer was too small.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 *Attributes, UINTN *DataSize, VOID *Data);
// Walks the variables by feeding back the previous name and GUID; an empty name starts the walk.
// VariableNameSize is in bytes, not characters.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize,
                                                       CHAR16 *VariableName, EFI_GUID *VendorGuid);
// A DataSize of 0 deletes the variable rather than storing an empty one.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const VOID *Data);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SLOT GetTime;
  EFI_UNUSED_SLOT SetTime;
  EFI_UNUSED_SLOT GetWakeupTime;
  EFI_UNUSED_SLOT SetWakeupTime;
  EFI_UNUSED_SLOT SetVirtualAddressMap;
  EFI_UNUSED_SLOT ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_UNUSED_SLOT GetNextHighMonotonicCount;
  EFI_UNUSED_SLOT ResetSystem;
  EFI_UNUSED_SLOT UpdateCapsule;
  EFI_UNUSED_SLOT QueryCapsuleCapabilities;
  EFI_UNUSED_SLOT QueryVariableInfo;
};
// A 24-byte header and 14 slots: 24 + 14 * 8 = 136, or 24 + 14 * 4 = 80.
EFI_LAYOUT(EFI_RUNTIME_SERVICES, 136, 80);
EFI_OFFSET(EFI_RUNTIME_SERVICES, GetVariable, 72, 48);
EFI_OFFSET(EFI_RUNTIME_SERVICES, SetVariable, 88, 56);

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
EFI_LAYOUT(EFI_CONFIGURATION_TABLE, 24, 20);

// The signatures read as text in memory order: little-endian storage puts the lowest byte, 0x49 or
// 'I', first.
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;      // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;     // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;  // "RUNTSERV"

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // On 64-bit builds, 4 padding bytes follow, so that ConsoleInHandle starts at 40; on 32-bit
  // builds it follows directly at 32.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  // Untyped, so a caller must cast it to EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * before writing text;
  // the same holds for StdErr.
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  // Usable only until ExitBootServices succeeds, whereas RuntimeServices stays available
  // afterwards.
  EFI_BOOT_SERVICES *BootServices;
  // The only bound for a search through ConfigurationTable, as the array has no end marker.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
EFI_LAYOUT(EFI_SYSTEM_TABLE, 120, 72);
EFI_OFFSET(EFI_SYSTEM_TABLE, RuntimeServices, 88, 56);
EFI_OFFSET(EFI_SYSTEM_TABLE, BootServices, 96, 60);
EFI_OFFSET(EFI_SYSTEM_TABLE, NumberOfTableEntries, 104, 64);
EFI_OFFSET(EFI_SYSTEM_TABLE, ConfigurationTable, 112, 68);

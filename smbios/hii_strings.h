// Gazetteer's side of the HII services: locating the protocols, registering a
// package list built from length-prefixed packages, and creating one string
// in every language a registered list supports.
#pragma once

#include "runtime/uefi/hii.h"
#include "runtime/uefi/system_table.h"

// Null until located; the last three are located for the platform's sake and
// never called.
extern EFI_HII_STRING_PROTOCOL *HiiStringProtocol;
extern EFI_HII_DATABASE_PROTOCOL *HiiDatabaseProtocol;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRoutingProtocol;
extern EFI_HII_FONT_PROTOCOL *HiiFontProtocol;
extern EFI_HII_IMAGE_PROTOCOL *HiiImageProtocol;

// A17F4A89-5F19-444F-B7BE-48195E0575DB: the list under which DriverStrings is registered.
extern const EFI_GUID STRING_PACKAGE_LIST_GUID;

// The built-in string package in length-prefixed form: "en-US", string 1 "English".
constexpr UINTN DRIVER_STRINGS_SIZE = 74;
extern const UINT8 DriverStrings[DRIVER_STRINGS_SIZE];

// Constructor: locates the five HII protocols; always EFI_SUCCESS.
[[nodiscard]] EFI_STATUS BindHiiProtocols(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Locates the HII database protocol into HiiDatabaseProtocol (null when it
// is not found); the status of the lookup.
[[nodiscard]] EFI_STATUS LocateHiiDatabase();

// Packages is a null-terminated array of pointers to length-prefixed packages
// (a little-endian UINT32 counting itself and the package), the freestanding
// form of a variadic list. Null on any failure; no buffer is left behind.
EFI_HII_HANDLE RegisterPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                   const VOID *const *Packages);

// Creates (StringId 0) or updates the string in every language of the list;
// the id that holds it, or 0 when any language failed or there is none.
EFI_STRING_ID SetStringForAllLanguages(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                       const CHAR16 *String);

// The list's languages, ASCII, ';'-separated, NUL-terminated, in a pool buffer
// the caller frees; null on failure.
CHAR8 *QuerySupportedLanguages(EFI_HII_HANDLE PackageList);

// The driver's built-in string package and the GUID it is registered under.
#include "smbios/hii_strings.h"

const EFI_GUID STRING_PACKAGE_LIST_GUID = {
    0xA17F4A89, 0x5F19, 0x444F, {0xB7, 0xBE, 0x48, 0x19, 0x5E, 0x05, 0x75, 0xDB}};

const UINT8 DriverStrings[DRIVER_STRINGS_SIZE] = {
    // length prefix: 74
    0x4A, 0x00, 0x00, 0x00,
    // package header: Length 70 (24 bits), Type strings
    0x46, 0x00, 0x00, EFI_HII_PACKAGE_STRINGS,
    // HdrSize 52, StringInfoOffset 52: the blocks follow the header directly
    0x34, 0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00,
    // LanguageWindow: 16 UCS-2 zeros
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // LanguageName: string 1 names the language
    0x01, 0x00,
    // Language "en-US"
    'e', 'n', '-', 'U', 'S', 0x00,
    // string 1: "English"
    EFI_HII_SIBT_STRING_UCS2,
    'E', 0, 'n', 0, 'g', 0, 'l', 0, 'i', 0, 's', 0, 'h', 0, 0, 0,
    EFI_HII_SIBT_END,
};

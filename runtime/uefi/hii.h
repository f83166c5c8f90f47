// HII database and string protocols, package headers and string blocks,
// written from the public UEFI standard. Package bytes are read through the
// load helpers; the structs document the layouts.
#pragma once

#include "runtime/uefi/base_types.h"

// Describes the binary package format that carries user-interface strings and the two function
// tables that manage it. A caller passes a package list to NewPackageList and gets back a handle;
// the other database calls and the string protocol use that handle to find the list again. Inside
// a list, packages follow the list header, each led by a 4-byte header, until an end package. A
// string package leads through StringInfoOffset to a run of typed blocks, and one string is named
// by handle, 16-bit id and language together.
typedef VOID *EFI_HII_HANDLE;
// Ids are 16 bits wide and are not stored beside the strings: a reader derives them by counting
// through the blocks from id 1.
typedef UINT16 EFI_STRING_ID;
// The target is not const, since GetString writes into it; the calls that only read text take
// const CHAR16 * instead.
typedef CHAR16 *EFI_STRING;
typedef UINT32 EFI_HII_FONT_STYLE;
// Pointer-sized, unlike the fixed 32-bit font style, so its width differs between 32-bit and
// 64-bit builds.
typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;

// A string exists but not in the language asked for.
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EfiErrorCode(32);

// ---- package list and packages ----

struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // the whole list, this header and the end package included
};
// 16 bytes of GUID plus a 4-byte length give 20 on both pointer widths, because the header holds
// no pointer.
EFI_LAYOUT(EFI_HII_PACKAGE_LIST_HEADER, 20, 20);
EFI_OFFSET(EFI_HII_PACKAGE_LIST_HEADER, PackageLength, 16, 16);

// Length is 24 bits (the package, its header included), Type the top byte.
struct EFI_HII_PACKAGE_HEADER {
  // The bit-fields share one little-endian 32-bit word, with Length in the low bits. For example,
  // the word 0x04000123 means Type 0x04 (strings) and Length 0x123. The largest length that fits
  // is 0xFFFFFF.
  UINT32 Length : 24;
  UINT32 Type : 8;
};
EFI_LAYOUT(EFI_HII_PACKAGE_HEADER, 4, 4);

// Stepping from the list header to the first package adds 20; each further step adds the package's
// own Length, which already counts its 4-byte header.
constexpr UINTN EFI_HII_PACKAGE_LIST_HEADER_SIZE = 20;
constexpr UINTN EFI_HII_PACKAGE_HEADER_SIZE = 4;

// A wildcard for calls that select packages by type, not a type that a stored package carries.
constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
// For this type the type byte alone does not tell packages apart, which is why the list and notify
// calls also take a PackageGuid.
constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
// Closes a package list. It is a package itself, so its 4-byte header counts toward PackageLength.
constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
// Begin and end mark an inclusive range, 0xE0 to 0xFF, rather than two separate types.
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

// String package header; the NUL-terminated ASCII Language starts at offset
// 46 and the header ends at HdrSize.
struct EFI_HII_STRING_PACKAGE_HDR {
  // Only a prefix of the real header, because Language varies in length. With "en-US", 5
  // characters and a NUL, the header ends at 46 + 6 = 52, while sizeof gives 48 whatever the
  // language. Code must therefore use HdrSize to find the end, never sizeof.
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  // Counted from the start of the package, header included, to the first string block.
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  // Id of a string in this package that holds the readable name of the language, not the name
  // itself.
  EFI_STRING_ID LanguageName;
  // Declared with 2 elements only to fix the starting offset; the text runs on until its NUL.
  CHAR8 Language[2];
};
// These checks tie the struct to the byte offsets used for reading: 4 + 4 + 4 puts LanguageWindow
// at 12, and its 16 characters of 2 bytes put LanguageName at 12 + 32 = 44.
EFI_OFFSET(EFI_HII_STRING_PACKAGE_HDR, HdrSize, 4, 4);
EFI_OFFSET(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset, 8, 8);
EFI_OFFSET(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow, 12, 12);
EFI_OFFSET(EFI_HII_STRING_PACKAGE_HDR, LanguageName, 44, 44);
EFI_OFFSET(EFI_HII_STRING_PACKAGE_HDR, Language, 46, 46);

// These repeat the struct's offsets for byte-wise reads, so a change to one must be made to the
// other.
constexpr UINTN EFI_HII_STRING_PACKAGE_HDR_SIZE_OFFSET = 4;
constexpr UINTN EFI_HII_STRING_PACKAGE_INFO_OFFSET = 8;
constexpr UINTN EFI_HII_STRING_PACKAGE_LANGUAGE_NAME_OFFSET = 44;
constexpr UINTN EFI_HII_STRING_PACKAGE_LANGUAGE_OFFSET = 46;

// String information block types.
constexpr UINT8 EFI_HII_SIBT_END = 0x00;
// The eight text block types are built from bits: starting at 0x10, add 1 for a font id, 2 for
// several strings in one block and 4 for UCS-2 text. EFI_HII_SIBT_STRINGS_UCS2_FONT is thus 0x10 +
// 4 + 2 + 1 = 0x17.
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
// Takes up an id of its own but stores another string's id in place of text, so a reader has to
// look that string up.
constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
// The digit is the width of the skip count in bytes, and the type values run the other way: SKIP2
// is 0x21 and SKIP1 is 0x22. A skip advances the current id without defining strings, so ignoring
// it would shift every later id.
constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
// EXT1, EXT2 and EXT4 differ in the width of their length field: 1, 2 or 4 bytes. That length lets
// a reader step over a BlockType2 it does not know.
constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;  // a BlockType2 inside an EXT2 block

struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  // First element of a NUL-terminated name that runs past the struct. A record needs 6 + 2 *
  // (characters + 1) bytes, so a 3-character name takes 14.
  CHAR16 FontName[1];
};
EFI_OFFSET(EFI_FONT_INFO, FontSize, 4, 4);
EFI_OFFSET(EFI_FONT_INFO, FontName, 6, 6);

// ---- EFI_HII_DATABASE_PROTOCOL ----

// EF9FC172-A1B2-4693-B327-6D32FC416042
constexpr EFI_GUID EFI_HII_DATABASE_PROTOCOL_GUID = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};

struct EFI_HII_DATABASE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NOTIFY)(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                                    const EFI_HII_PACKAGE_HEADER *Package,
                                                    EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NEW_PACK)(
    const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
    EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REMOVE_PACK)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                         EFI_HII_HANDLE Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UPDATE_PACK)(
    const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
    const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
// HandleBufferLength is in bytes, not handles, and is in/out: when the buffer is too small, it
// returns the size needed so that the caller can retry.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_LIST_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                        UINT8 PackageType,
                                                        const EFI_GUID *PackageGuid,
                                                        UINTN *HandleBufferLength,
                                                        EFI_HII_HANDLE *Handle);
// A null Handle asks for all package lists. BufferSize works in/out, so a first call with size 0
// learns how much to allocate.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_EXPORT_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                          EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                                          EFI_HII_PACKAGE_LIST_HEADER *Buffer);
// NotifyHandle receives the token that the unregister call needs later; the caller has to keep it.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REGISTER_NOTIFY)(
    const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType, const EFI_GUID *PackageGuid,
    EFI_HII_DATABASE_NOTIFY PackageNotifyFn, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
    EFI_HANDLE *NotifyHandle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UNREGISTER_NOTIFY)(
    const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle);
// The length here is a UINT16, while the package calls use UINTN, so a size variable cannot be
// shared between them.
typedef EFI_STATUS(EFIAPI *EFI_HII_FIND_KEYBOARD_LAYOUTS)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                          UINT16 *KeyGuidBufferLength,
                                                          EFI_GUID *KeyGuidBuffer);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_KEYBOARD_LAYOUT)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                        const EFI_GUID *KeyGuid,
                                                        UINT16 *KeyboardLayoutLength,
                                                        VOID *KeyboardLayout);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_KEYBOARD_LAYOUT)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                        const EFI_GUID *KeyGuid);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_GET_PACK_HANDLE)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                             EFI_HII_HANDLE PackageListHandle,
                                                             EFI_HANDLE *DriverHandle);

// Eleven pointers, hence 11 * 8 = 88 bytes or 11 * 4 = 44. Slot order is the binary interface:
// GetPackageListHandle, at index 10, must stay at 80 or 40.
struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};
EFI_LAYOUT(EFI_HII_DATABASE_PROTOCOL, 88, 44);
EFI_OFFSET(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists, 32, 16);
EFI_OFFSET(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle, 80, 40);

// ---- EFI_HII_STRING_PROTOCOL ----

// 0FD96974-23AA-4CDC-B9CB-98D17750322A
constexpr EFI_GUID EFI_HII_STRING_PROTOCOL_GUID = {
    0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};

struct EFI_HII_STRING_PROTOCOL;

// StringId is an output: the new string's id is assigned by the database, not chosen by the
// caller.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(const EFI_HII_STRING_PROTOCOL *This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                               const CHAR8 *Language, const CHAR16 *LanguageName,
                                               const CHAR16 *String,
                                               const EFI_FONT_INFO *StringFontInfo);
// Language comes before PackageList here, the reverse of the new and set calls. StringSize is in
// bytes, terminator included, and returns the needed size when the buffer is too small. Font
// information returned through StringFontInfo is allocated for the caller, who frees it.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(const EFI_HII_STRING_PROTOCOL *This,
                                               const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID StringId, EFI_STRING String,
                                               UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(const EFI_HII_STRING_PROTOCOL *This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                               const CHAR8 *Language, const CHAR16 *String,
                                               const EFI_FONT_INFO *StringFontInfo);
// Languages receives one NUL-terminated ASCII list with the language codes separated by
// semicolons.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This,
                                                  EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                                  UINTN *LanguagesSize);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This,
                                                      EFI_HII_HANDLE PackageList,
                                                      const CHAR8 *PrimaryLanguage,
                                                      CHAR8 *SecondaryLanguages,
                                                      UINTN *SecondaryLanguagesSize);

// Five pointers in fixed order, so SetString at index 2 sits at 2 * 8 = 16, or 2 * 4 = 8.
struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
EFI_LAYOUT(EFI_HII_STRING_PROTOCOL, 40, 20);
EFI_OFFSET(EFI_HII_STRING_PROTOCOL, SetString, 16, 8);
EFI_OFFSET(EFI_HII_STRING_PROTOCOL, GetLanguages, 24, 12);

// ---- protocols that are located but never called ----

// 587E72D7-CC50-4F79-8209-CA291FC1A10F
constexpr EFI_GUID EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID = {
    0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}};
// E9CA4775-8657-47FC-97E7-7ED65A084324
constexpr EFI_GUID EFI_HII_FONT_PROTOCOL_GUID = {0xE9CA4775,
                                                 0x8657,
                                                 0x47FC,
                                                 {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}};
// 31A6406A-6BDF-4E46-B2A2-EBAA89C40920
constexpr EFI_GUID EFI_HII_IMAGE_PROTOCOL_GUID = {0x31A6406A,
                                                  0x6BDF,
                                                  0x4E46,
                                                  {0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20}};

// Only their addresses are held, so their member tables are not spelled out.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
// Left incomplete on purpose: pointers to it work, but using a member or sizeof fails to compile.
struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;

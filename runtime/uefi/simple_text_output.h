// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL and its mode record (public UEFI standard):
// the console an application writes to through the system table's ConOut
// and StdErr.
#pragma once

#include "runtime/uefi/base_types.h"

// 387477C2-69C7-11D2-8E39-00A0C969723B
constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Declared ahead because the function types below take a This pointer before the struct itself can
// be completed.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_TEXT_RESET)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                           BOOLEAN ExtendedVerification);
// String is not const, so a C++ string literal cannot be passed directly; callers need a writable
// array or a cast.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_TEST_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                 CHAR16 *String);
// Columns and Rows are outputs. Valid mode numbers run from 0 to MaxMode - 1.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_QUERY_MODE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_MODE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                              UINTN ModeNumber);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_ATTRIBUTE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                   UINTN Attribute);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_CLEAR_SCREEN)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_CURSOR_POSITION)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                         UINTN Column, UINTN Row);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_ENABLE_CURSOR)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                   BOOLEAN Visible);

// Current state of the console, kept up to date by the driver. Applications read it and make
// changes through the protocol's calls.
struct SIMPLE_TEXT_OUTPUT_MODE {
  // A count, not the highest number: with MaxMode 3, the modes are 0, 1 and 2.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};
// Five INT32 fields take 20 bytes, the BOOLEAN one more, and padding to 4-byte alignment makes 24.
EFI_LAYOUT(SIMPLE_TEXT_OUTPUT_MODE, 24, 24);
EFI_OFFSET(SIMPLE_TEXT_OUTPUT_MODE, CursorRow, 16, 16);
EFI_OFFSET(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible, 20, 20);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  EFI_TEXT_TEST_STRING TestString;
  EFI_TEXT_QUERY_MODE QueryMode;
  EFI_TEXT_SET_MODE SetMode;
  EFI_TEXT_SET_ATTRIBUTE SetAttribute;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR EnableCursor;
  // The only data slot. It follows nine function pointers, hence offset 9 * 8 = 72, or 9 * 4 = 36.
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
EFI_LAYOUT(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, 80, 40);
EFI_OFFSET(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString, 8, 4);
EFI_OFFSET(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute, 40, 20);
EFI_OFFSET(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor, 64, 32);
EFI_OFFSET(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode, 72, 36);

// The four protocols Tallyman publishes: the PI EFI_PCD_PROTOCOL and
// EFI_GET_PCD_INFO_PROTOCOL, and the native PCD_TOKEN_PROTOCOL and
// PCD_TOKEN_INFO_PROTOCOL, with their member tables in slot order.
#pragma once

#include "runtime/uefi/base_types.h"

// 11B34006-D85B-4D0A-A290-D5A571310EF7
constexpr EFI_GUID PCD_TOKEN_PROTOCOL_GUID = {0x11B34006,
                                              0xD85B,
                                              0x4D0A,
                                              {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
// 5BE40F57-FA68-4610-BBBF-E9C5FCDAD365
constexpr EFI_GUID PCD_TOKEN_INFO_PROTOCOL_GUID = {
    0x5BE40F57, 0xFA68, 0x4610, {0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65}};
// 13A3F0F6-264A-3EF0-F2E0-DEC512342F34
constexpr EFI_GUID EFI_PCD_PROTOCOL_GUID = {0x13A3F0F6,
                                            0x264A,
                                            0x3EF0,
                                            {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};
// FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E
constexpr EFI_GUID EFI_GET_PCD_INFO_PROTOCOL_GUID = {
    0xFD0F4478, 0x0EFD, 0x461D, {0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E}};
// 80CF7257-87AB-47F9-A3FE-D50B76D89541
constexpr EFI_GUID PCD_DRIVER_FILE_GUID = {0x80CF7257,
                                           0x87AB,
                                           0x47F9,
                                           {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};
// EA296D92-0B69-423C-8C28-33B4E0A91268
constexpr EFI_GUID PCD_DATABASE_HOB_GUID = {0xEA296D92,
                                            0x0B69,
                                            0x423C,
                                            {0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68}};

// TokenData carries no type of its own, so a callback has only TokenDataSize to tell how many
// bytes it may read there.
typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(const EFI_GUID *Guid, UINTN CallBackToken,
                                                VOID *TokenData, UINTN TokenDataSize);

// EFI_PCD_TYPE is an open-ended 32-bit value in the ABI.
typedef UINT32 EFI_PCD_TYPE;
// These numbers are ABI and do not follow width: BOOL comes after 64. GetInfo also answers with
// type 8 and size 0 for token 0 or a whole token space, so type 8 alone does not prove a byte
// token.
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_8 = 0;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_16 = 1;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_32 = 2;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_64 = 3;
// PcdTypeOf reports this for a one-byte token whose descriptor has TOKEN_FLAG_BOOL set; without
// the flag the same width reports EFI_PCD_TYPE_8.
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_BOOL = 4;
constexpr EFI_PCD_TYPE EFI_PCD_TYPE_PTR = 5;

// Caller-supplied result of GetInfo and TokenGetInfo. Fields are written just before success is
// returned, so after EFI_NOT_FOUND the structure still holds whatever the caller had in it.
struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  // A fresh pool buffer the caller must free, holding "space.token", or the space name alone when
  // external token 0 was asked for. It can be null on success: no names in the image, pool
  // exhausted, or token 0 with a null Guid.
  CHAR8 *PcdName;
};
// The sizes are for 64-bit and then 32-bit builds: 4 + 4 padding + 8 + 8 = 24, and 4 + 4 + 4 = 12.
EFI_LAYOUT(EFI_PCD_INFO, 24, 12);
EFI_OFFSET(EFI_PCD_INFO, PcdSize, 8, 4);
EFI_OFFSET(EFI_PCD_INFO, PcdName, 16, 8);

// Member signatures shared by the tables.
typedef VOID(EFIAPI *PCD_SET_SKU)(UINTN SkuId);
// The fixed-width getters have no status to return: a token that cannot be located reads as 0,
// just like a stored zero.
typedef UINT8(EFIAPI *PCD_GET8)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET16)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET32)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET64)(const EFI_GUID *Guid, UINTN TokenNumber);
// Yields the address of the value, not a copy, so there is nothing to free. Null means the token
// could not be located.
typedef VOID *(EFIAPI *PCD_GET_PTR)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_BOOL)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_SIZE)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_SET8)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET16)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET32)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET64)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
// The size travels by address, unlike the plain values of the other setters, which lets the callee
// report a size back.
typedef EFI_STATUS(EFIAPI *PCD_SET_PTR)(const EFI_GUID *Guid, UINTN TokenNumber,
                                        UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_BOOL)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
// Registration returns no handle, so a cancel can name it only by the Guid, token and function
// given here.
typedef EFI_STATUS(EFIAPI *PCD_CALLBACK_ON_SET)(const EFI_GUID *Guid, UINTN CallBackToken,
                                                EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *PCD_CANCEL_CALLBACK)(const EFI_GUID *Guid, UINTN CallBackToken,
                                                EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
// The position of a walk lives in the caller's variable, which is why both enumerators take it by
// address.
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN_SPACE)(const EFI_GUID **Guid);

// Without a Guid the number is the system-wide one, PEI tokens first. The Guid forms take an
// external token number and map it to that one before the same read.
typedef UINT8(EFIAPI *PCD_TOKEN_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_TOKEN_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_TOKEN_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_TOKEN_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_TOKEN_GET_PTR)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_TOKEN_GET_BOOL)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_TOKEN_GET_SIZE)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET64)(UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET_PTR)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET_BOOL)(UINTN TokenNumber, BOOLEAN Value);

// A null Guid makes TokenNumber system-wide; otherwise it is an external token number, searched
// for in the PEI image first and then in the DXE image.
typedef EFI_STATUS(EFIAPI *PCD_GET_INFO)(const EFI_GUID *Guid, UINTN TokenNumber,
                                         EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *PCD_GET_SKU)(VOID);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);

// Slot order is the ABI, and PcdProtocolTable fills it by position. Neighbours of one type, such
// as CallbackOnSet and CancelCallback, could be swapped without a compile error, so change both
// places together.
struct EFI_PCD_PROTOCOL {
  PCD_SET_SKU SetSku;
  PCD_GET8 Get8;
  PCD_GET16 Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  PCD_GET_PTR GetPtr;
  PCD_GET_BOOL GetBool;
  PCD_GET_SIZE GetSize;
  PCD_SET8 Set8;
  PCD_SET16 Set16;
  PCD_SET32 Set32;
  PCD_SET64 Set64;
  PCD_SET_PTR SetPtr;
  PCD_SET_BOOL SetBool;
  PCD_CALLBACK_ON_SET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
};
EFI_LAYOUT(EFI_PCD_PROTOCOL, 18 * 8, 18 * 4);
// Pins the pointer setter ahead of the boolean one: SetSku, seven getters and four setters come
// first, which makes SetPtr slot 12.
EFI_OFFSET(EFI_PCD_PROTOCOL, SetPtr, 12 * 8, 12 * 4);
EFI_OFFSET(EFI_PCD_PROTOCOL, SetBool, 13 * 8, 13 * 4);

// The slots run 1 + 7 + 7 + 6 + 6 + 4 = 31: SetSku, getters by token, getters by Guid, setters in
// the same two groups, then callbacks and enumeration.
struct PCD_TOKEN_PROTOCOL {
  PCD_SET_SKU SetSku;
  PCD_TOKEN_GET8 TokenGet8;
  PCD_TOKEN_GET16 TokenGet16;
  PCD_TOKEN_GET32 TokenGet32;
  PCD_TOKEN_GET64 TokenGet64;
  PCD_TOKEN_GET_PTR TokenGetPtr;
  PCD_TOKEN_GET_BOOL TokenGetBool;
  PCD_TOKEN_GET_SIZE TokenGetSize;
  // Get8 is slot 8 here but slot 1 in EFI_PCD_PROTOCOL, so a pointer to one table cannot stand in
  // for the other.
  PCD_GET8 Get8;
  PCD_GET16 Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  PCD_GET_PTR GetPtr;
  PCD_GET_BOOL GetBool;
  PCD_GET_SIZE GetSize;
  PCD_TOKEN_SET8 TokenSet8;
  PCD_TOKEN_SET16 TokenSet16;
  PCD_TOKEN_SET32 TokenSet32;
  PCD_TOKEN_SET64 TokenSet64;
  PCD_TOKEN_SET_PTR TokenSetPtr;
  PCD_TOKEN_SET_BOOL TokenSetBool;
  PCD_SET8 Set8;
  PCD_SET16 Set16;
  PCD_SET32 Set32;
  PCD_SET64 Set64;
  PCD_SET_PTR SetPtr;
  PCD_SET_BOOL SetBool;
  PCD_CALLBACK_ON_SET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
};
EFI_LAYOUT(PCD_TOKEN_PROTOCOL, 31 * 8, 31 * 4);
EFI_OFFSET(PCD_TOKEN_PROTOCOL, TokenSetPtr, 19 * 8, 19 * 4);
EFI_OFFSET(PCD_TOKEN_PROTOCOL, TokenSetBool, 20 * 8, 20 * 4);
// Checking the last slot as well as the size shows that the enumerators still close the table.
EFI_OFFSET(PCD_TOKEN_PROTOCOL, GetNextTokenSpace, 30 * 8, 30 * 4);

struct EFI_GET_PCD_INFO_PROTOCOL {
  PCD_GET_INFO GetInfo;
  PCD_GET_SKU GetSku;
};
EFI_LAYOUT(EFI_GET_PCD_INFO_PROTOCOL, 16, 8);

// TokenGetInfo leads, which moves GetInfo and GetSku one slot further than in
// EFI_GET_PCD_INFO_PROTOCOL.
struct PCD_TOKEN_INFO_PROTOCOL {
  PCD_TOKEN_GET_INFO TokenGetInfo;
  PCD_GET_INFO GetInfo;
  PCD_GET_SKU GetSku;
};
EFI_LAYOUT(PCD_TOKEN_INFO_PROTOCOL, 24, 12);

// The member tables of the four protocols. The GUID-qualified members of
// PCD_TOKEN_PROTOCOL are the very operations of EFI_PCD_PROTOCOL, and the
// last two members of PCD_TOKEN_INFO_PROTOCOL those of
// EFI_GET_PCD_INFO_PROTOCOL.
#include "pcd/protocols.h"

#include "pcd/callbacks.h"
#include "pcd/enumerate.h"
#include "pcd/info.h"
#include "pcd/read.h"
#include "pcd/resolve.h"
#include "pcd/write.h"

const EFI_PCD_PROTOCOL PcdProtocolTable = {
    SetSku,  Get8,    Get16,         Get32,          Get64,        GetPtr,
    GetBool, GetSize, Set8,          Set16,          Set32,        Set64,
    SetPtr,  SetBool, CallbackOnSet, CancelCallback, GetNextToken, GetNextTokenSpace,
};

const PCD_TOKEN_PROTOCOL TokenProtocolTable = {
    SetSku,
    TokenGet8,
    TokenGet16,
    TokenGet32,
    TokenGet64,
    TokenGetPtr,
    TokenGetBool,
    TokenGetSize,
    Get8,
    Get16,
    Get32,
    Get64,
    GetPtr,
    GetBool,
    GetSize,
    TokenSet8,
    TokenSet16,
    TokenSet32,
    TokenSet64,
    TokenSetPtr,
    TokenSetBool,
    Set8,
    Set16,
    Set32,
    Set64,
    SetPtr,
    SetBool,
    CallbackOnSet,
    CancelCallback,
    GetNextToken,
    GetNextTokenSpace,
};

// One table serves both information protocols: EFI_GET_PCD_INFO_PROTOCOL is
// the tail of PCD_TOKEN_INFO_PROTOCOL, which saves its words and their
// relocations.
const PCD_TOKEN_INFO_PROTOCOL TokenInfoProtocolTable = {TokenGetInfo, GetInfo, GetSku};
static_assert(__builtin_offsetof(PCD_TOKEN_INFO_PROTOCOL, GetInfo) +
                      sizeof(EFI_GET_PCD_INFO_PROTOCOL) ==
                  sizeof(PCD_TOKEN_INFO_PROTOCOL),
              "EFI_GET_PCD_INFO_PROTOCOL is the tail of PCD_TOKEN_INFO_PROTOCOL");
const EFI_GET_PCD_INFO_PROTOCOL &PcdInfoProtocolTable =
    *reinterpret_cast<const EFI_GET_PCD_INFO_PROTOCOL *>(&TokenInfoProtocolTable.GetInfo);

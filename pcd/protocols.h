// The four member tables that Tallyman installs, complete in slot order.
#pragma once

#include "pcd/pcd_protocols.h"

extern const EFI_PCD_PROTOCOL PcdProtocolTable;
extern const PCD_TOKEN_PROTOCOL TokenProtocolTable;
extern const PCD_TOKEN_INFO_PROTOCOL TokenInfoProtocolTable;
// The last two members of TokenInfoProtocolTable.
extern const EFI_GET_PCD_INFO_PROTOCOL &PcdInfoProtocolTable;

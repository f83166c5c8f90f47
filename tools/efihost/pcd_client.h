// Tallyman's four protocols as another firmware component finds them: by
// LocateProtocol through the boot services.
#pragma once

#include <string>

#include "pcd/pcd_protocols.h"
#include "platform/platform.h"

namespace efihost {

struct PcdProtocols {
  EFI_PCD_PROTOCOL *Pcd = nullptr;
  PCD_TOKEN_PROTOCOL *Token = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *GetPcdInfo = nullptr;
  PCD_TOKEN_INFO_PROTOCOL *TokenInfo = nullptr;
  bool Any() const { return Pcd != nullptr || Token != nullptr; }
};

PcdProtocols LocatePcdProtocols(platform::Platform &plat);

// "EFI_PCD_TYPE_32", or the number for an unknown type.
std::string PcdTypeName(EFI_PCD_TYPE type);
// "UINT32", "BOOLEAN", "POINTER" ...
const char *PcdTypeShortName(EFI_PCD_TYPE type);

// Frees a buffer the protocols handed over (GetInfo's names) the way their
// caller must: with FreePool.
void FreeHandedBuffer(platform::Platform &plat, void *buffer);

}  // namespace efihost

/*
 * Reaches the PCD protocols through the platform's boot services and names the types they report.
 * Each protocol is looked up on its own, so one that is not found leaves its pointer null without
 * hiding the others, and a pointer must be tested before use.
 */
#include "tools/efihost/pcd_client.h"

namespace efihost {
namespace {

// The cast is unchecked: Protocol must be the interface type that belongs to guid.
template <typename Protocol>
Protocol *Locate(platform::Platform &plat, const EFI_GUID &guid) {
  void *interface = nullptr;
  EFI_STATUS status = plat.SystemTable()->BootServices->LocateProtocol(&guid, nullptr, &interface);
  return EFI_ERROR(status) ? nullptr : static_cast<Protocol *>(interface);
}

}  // namespace

PcdProtocols LocatePcdProtocols(platform::Platform &plat) {
  PcdProtocols protocols;
  protocols.Pcd = Locate<EFI_PCD_PROTOCOL>(plat, EFI_PCD_PROTOCOL_GUID);
  protocols.Token = Locate<PCD_TOKEN_PROTOCOL>(plat, PCD_TOKEN_PROTOCOL_GUID);
  protocols.GetPcdInfo = Locate<EFI_GET_PCD_INFO_PROTOCOL>(plat, EFI_GET_PCD_INFO_PROTOCOL_GUID);
  protocols.TokenInfo = Locate<PCD_TOKEN_INFO_PROTOCOL>(plat, PCD_TOKEN_INFO_PROTOCOL_GUID);
  return protocols;
}

std::string PcdTypeName(EFI_PCD_TYPE type) {
  static const char *const kNames[] = {"EFI_PCD_TYPE_8",  "EFI_PCD_TYPE_16",   "EFI_PCD_TYPE_32",
                                       "EFI_PCD_TYPE_64", "EFI_PCD_TYPE_BOOL", "EFI_PCD_TYPE_PTR"};
  // The names stand in type-number order, 0 to 5: 4 gives "EFI_PCD_TYPE_BOOL", 6 gives
  // "EFI_PCD_TYPE(6)".
  if (type < 6) return kNames[type];
  return "EFI_PCD_TYPE(" + std::to_string(type) + ")";
}

const char *PcdTypeShortName(EFI_PCD_TYPE type) {
  static const char *const kNames[] = {"UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "POINTER"};
  return type < 6 ? kNames[type] : "?";
}

void FreeHandedBuffer(platform::Platform &plat, void *buffer) {
  if (buffer != nullptr) plat.SystemTable()->BootServices->FreePool(buffer);
}

}  // namespace efihost

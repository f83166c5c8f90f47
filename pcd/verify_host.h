// Host builds only: the driver's start-up verdict on delivered images, for
// the tools, and the verifier's findings in words.
#pragma once

#include <string>

#include "pcd/verify.h"

// Runs exactly the start-up checks on a PEI HOB's data (null: no HOB) and a
// DXE image section, as they would be delivered, without starting anything.
// EFI_SUCCESS when the driver would accept the pair.
EFI_STATUS DeliveryVerify(const UINT8 *PeiData, UINTN PeiSize, const UINT8 *DxeSection,
                          UINTN DxeSize, VerifyFinding *Finding);

// "DXE image: token 4 (local index 3): its value overlaps the header, a table or a head".
std::string VerifyFindingText(const VerifyFinding &Finding);

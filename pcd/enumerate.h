// Walks of token numbers and token spaces.
#pragma once

#include "runtime/uefi/base_types.h"

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber);
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid);

// UEFI status codes by name, for reports and for the fault-injection options.
#pragma once

#include <string>

#include "runtime/uefi/base_types.h"

namespace efihost {

// "EFI_NOT_FOUND"; an unnamed code is shown as its number ("EFI_STATUS(0x..)").
std::string StatusName(EFI_STATUS status);
// Accepts a name ("EFI_OUT_OF_RESOURCES", or without the "EFI_" prefix) or a
// number of this width; false when the text is neither.
bool ParseStatus(const std::string &text, EFI_STATUS *status);

}  // namespace efihost

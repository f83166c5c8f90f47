// Names of the protocol and table GUIDs a report may meet.
#pragma once

#include <string>

#include "runtime/uefi/base_types.h"

namespace efihost {

// The protocol's name, or the GUID's registry text when it is not known.
std::string GuidName(const EFI_GUID &guid);

}  // namespace efihost

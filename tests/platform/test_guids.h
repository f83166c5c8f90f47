// GUIDs the platform-model tests install, look up and store under.
#pragma once

#include "runtime/uefi/base_types.h"

namespace platform_test {

// Gives the tests fixed GUID values that differ from the first field on, so an entry stored under
// one is not found under another; being constexpr, they can be defined in a header that several
// files include.
constexpr EFI_GUID kGuidA = {0x11111111,
                             0x2222,
                             0x3333,
                             {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kGuidB = {0xA1B2C3D4,
                             0xE5F6,
                             0x0718,
                             {0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90}};
constexpr EFI_GUID kGuidC = {0x0C0C0C0C,
                             0x0D0D,
                             0x0E0E,
                             {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};

}  // namespace platform_test

// Starts Tallyman the way a PI dispatcher would have it: loaded from memory,
// with the firmware volume that holds its database on the device handle its
// loaded image names.
#pragma once

#include "tests/firmware/test_platform.h"

void StartTallyman(const UINT8 *Image, UINTN ImageSize, const UINT8 *DxeImage, UINTN DxeImageSize,
                   FIRMWARE_TEST_RECORD_PROTOCOL *Record);

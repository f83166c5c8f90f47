// Secure Boot runs: the images the firmware must refuse, each tried the way
// Tallyman is started, with what LoadImage and StartImage answered recorded
// for the checker.
#pragma once

#include "tests/firmware/test_platform.h"

// Tries every blob named BLOB_REFUSED_PREFIX... (none outside such runs).
void TryRefusedImages(FIRMWARE_TEST_RECORD_PROTOCOL *Record);

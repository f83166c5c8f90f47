// The checks of each driver image, run as a firmware component would see the
// driver: load and start the real image, then look at what it published.
#pragma once

#include "runtime/uefi/base_types.h"

// Jotter (x86-64): a LOG_BUFFER_PROTOCOL record on a new handle.
void CheckJotter(const CHAR16 *FileName);
// Gazetteer: the entry status that this firmware's HOBs and protocols predict.
void CheckGazetteer(const CHAR16 *FileName);
// Tallyman (IA-32): loaded from a file system it has no firmware volume to
// read its database from, so its start fails and installs nothing.
void CheckTallyman(const CHAR16 *FileName);

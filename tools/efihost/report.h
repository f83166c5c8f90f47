// The run report: what each image's entry did, then the platform's state.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/efihost/host_run.h"

namespace efihost {

// Per image: entry status, what it installed, SMBIOS records it added, HII
// strings it registered, log buffers it published.
// --stable: host addresses that change from run to run are shown as
// <address>, so that two reports can be compared line by line.
void SetStableOutput(bool stable);

std::string ImagesText(HostRun &run);
nlohmann::ordered_json ImagesJson(HostRun &run);

// Every handle with its protocols, pool still held, misuse seen.
std::string PlatformText(HostRun &run);
nlohmann::ordered_json PlatformJson(HostRun &run);

}  // namespace efihost

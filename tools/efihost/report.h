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

// How much the text report shows: Hex adds each SMBIOS record's bytes (as
// `dmidecode -u`); Quiet leaves out everything but failures.
struct ReportDetail {
  bool Hex = false;
  bool Quiet = false;
};
void SetReportDetail(const ReportDetail &detail);

// -v: the inputs as read, before anything runs.
std::string InputsText(const RunInputs &inputs);
nlohmann::ordered_json InputsJson(const RunInputs &inputs);

// UEFI shell `dmem` style lines of `size` bytes: "  00000010: 48 65 ... *He..*",
// offsets counted from 0; and the JSON form, [{"offset", "hex", "ascii"}].
std::string MemoryDumpText(const uint8_t *bytes, size_t size, const char *indent);
nlohmann::ordered_json MemoryDumpJson(const uint8_t *bytes, size_t size);

std::string ImagesText(HostRun &run);
nlohmann::ordered_json ImagesJson(HostRun &run);

// Every handle with its protocols, pool still held, misuse seen.
std::string PlatformText(HostRun &run);
nlohmann::ordered_json PlatformJson(HostRun &run);

}  // namespace efihost

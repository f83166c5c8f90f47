// efihost's command line. The front end and the worker parse the same
// arguments with the same definition, so both agree on what was asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/uefi/base_types.h"
#include "tools/exit_codes.h"

namespace efihost {

// --fail-call SERVICE:N[:STATUS] / --fail-allocation N[:STATUS]
struct FaultOption {
  std::string Service;
  uint64_t Nth = 1;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
};

struct Options {
  std::vector<std::string> Images;  // drivers in start order, then at most one application
  std::string PeiImage;
  std::string DxeImage;
  std::string PcdDescription;
  std::string Variables;
  std::string SaveVariables;
  std::string Vpd;
  std::optional<uint64_t> VpdAddress;
  std::string Smbios;
  std::string SmbiosTable;       // the DMI file of a sysfs pair
  bool SmbiosUnchecked = false;  // hand the table to the driver without checking its structures
  std::string SaveSmbios;        // write the SMBIOS database after the run ("-": standard output)
  bool Hex = false;              // each SMBIOS record's raw bytes in the text report
  std::string Names;             // tokens.json or a description: vendor and space names
  std::vector<FaultOption> Faults;
  std::string Script;  // "-" for standard input
  bool List = false;
  bool Json = false;
  bool Stable = false;
  // What every entry point must return; unset: EFI_SUCCESS when no fault is
  // injected, anything when one is. "any" (ExpectAnyEntry) checks nothing.
  std::optional<EFI_STATUS> ExpectEntry;
  bool ExpectAnyEntry = false;
  bool Quiet = false;    // only failures and the closing line
  bool Verbose = false;  // also the inputs as read
};

enum class ParseOutcome { Run, ExitSuccess, ExitFailure };

// Parses argv; prints help or the usage error itself. `program` names the
// tool in messages.
ParseOutcome ParseOptions(int argc, char **argv, Options *options);

constexpr int kExitOk = tool_exit::kOk;
constexpr int kExitBadInput = tool_exit::kBadInput;
constexpr int kExitScriptError = tool_exit::kMissingProtocol;
constexpr int kExitCheckFailed = tool_exit::kCheckFailed;
constexpr int kExitImageFault = tool_exit::kImageFault;

}  // namespace efihost

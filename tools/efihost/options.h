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
  std::string SmbiosTable;  // the DMI file of a sysfs pair
  std::vector<FaultOption> Faults;
  std::string Script;  // "-" for standard input
  bool List = false;
  bool Json = false;
  bool Stable = false;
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

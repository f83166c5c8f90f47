// The module that the frame test programs link in place of a deliverable's:
// its hooks record what the frame does. Each program builds frame_module.cc
// with its own FRAME_REQUIRED_REVISION and FRAME_UNLOAD_ENABLED.
#pragma once

#include <string>
#include <vector>

#include "runtime/uefi/system_table.h"

namespace frame_test {

struct HookCall {
  std::string Hook;
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;  // null for ModuleUnload, which has none
};

extern std::vector<HookCall> Calls;
extern EFI_STATUS EntryStatus;   // what ModuleEntry returns
extern EFI_STATUS UnloadStatus;  // what ModuleUnload returns

std::vector<std::string> HookNames();
void Reset();

}  // namespace frame_test

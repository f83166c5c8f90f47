// The variable store file: a JSON document
//   {"variables": [{"name": "Setup", "vendor": "<GUID or name>", "attributes": "NV|BS|RT",
//                   "data": "01 02 03"}, ...]}
// `attributes` is a number, a number string or flags (NV, BS, RT, HR);
// `vendor` a GUID or a name of the --pcd description; `data` hex bytes
// (spaces between bytes allowed). Only variables a UEFI store can hold are
// accepted: boot-service access and at least one byte of data. Saving writes
// the same form, variables in name order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/variable_store.h"

namespace efihost {

// Both throw formats::Error naming the file and the entry.
std::vector<platform::Variable> LoadVariableFile(const std::string &path,
                                                 const std::map<std::string, EFI_GUID> &names);
// `path` "-" writes to standard output.
void SaveVariableFile(const std::string &path, const std::vector<platform::Variable> &variables);

}  // namespace efihost

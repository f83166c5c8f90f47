// The variable store file: a JSON document
//   {"variables": [{"name": "Setup", "vendor": "<GUID>", "attributes": "0x7",
//                   "data": "01 02 03"}, ...]}
// `attributes` is a number or a number string; `data` is hex bytes (spaces
// between bytes allowed). Saving writes the same form, variables in name order.
#pragma once

#include <string>
#include <vector>

#include "platform/variable_store.h"

namespace efihost {

bool LoadVariableFile(const std::string &path, std::vector<platform::Variable> *out,
                      std::string *error);
bool SaveVariableFile(const std::string &path, const std::vector<platform::Variable> &variables,
                      std::string *error);

}  // namespace efihost

// The firmware services of the platform model that fault injection can
// fail (--fail-call, FailCall): a misspelt name would never fire.
#pragma once

#include <string>
#include <vector>

namespace efihost {

const std::vector<std::string> &FaultableServices();
bool IsFaultableService(const std::string &name);
// The names grouped by where they live, one group a line, for messages and help.
std::string FaultableServiceList();

}  // namespace efihost

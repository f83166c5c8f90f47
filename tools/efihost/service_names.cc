/*
 * Keeps one grouped table of the service names that fault injection accepts, and derives both the
 * name check and the help text from it. The check searches a flat list joined from the groups,
 * while the text walks the groups themselves, so a name added to a group reaches both.
 */
#include "tools/efihost/service_names.h"

#include <algorithm>

namespace efihost {
namespace {

struct ServiceGroup {
  const char *Where;
  std::vector<std::string> Names;
};

// The names the platform model checks its fault plans under.
const std::vector<ServiceGroup> &Groups() {
  static const std::vector<ServiceGroup> kGroups = {
      {"boot services",
       {"AllocatePool", "FreePool", "InstallProtocolInterface", "UninstallProtocolInterface",
        "HandleProtocol", "LocateProtocol", "InstallMultipleProtocolInterfaces",
        "UninstallMultipleProtocolInterfaces", "InstallConfigurationTable"}},
      {"runtime services", {"GetVariable", "GetNextVariableName", "SetVariable"}},
      {"firmware volume", {"GetVolumeAttributes", "ReadSection", "ReadFile", "GetNextFile"}},
      {"HII",
       {"HiiNewPackageList", "HiiRemovePackageList", "HiiListPackageLists", "HiiExportPackageLists",
        "HiiGetPackageListHandle", "HiiNewString", "HiiSetString", "HiiGetString",
        "HiiGetLanguages", "HiiGetSecondaryLanguages"}},
      {"SMBIOS", {"SmbiosAdd", "SmbiosUpdateString", "SmbiosRemove", "SmbiosGetNext"}},
  };
  return kGroups;
}

}  // namespace

const std::vector<std::string> &FaultableServices() {
  // Built on the first call and kept from then on, so the returned reference stays valid for
  // callers that hold it.
  static const std::vector<std::string> kAll = [] {
    std::vector<std::string> all;
    for (const ServiceGroup &group : Groups())
      all.insert(all.end(), group.Names.begin(), group.Names.end());
    return all;
  }();
  return kAll;
}

// Exact, case-sensitive match: AllocatePool passes, allocatepool does not.
bool IsFaultableService(const std::string &name) {
  const std::vector<std::string> &all = FaultableServices();
  return std::find(all.begin(), all.end(), name) != all.end();
}

std::string FaultableServiceList() {
  std::string text;
  // One group gives one indented line, such as "  runtime services: GetVariable
  // GetNextVariableName SetVariable".
  for (const ServiceGroup &group : Groups()) {
    text += std::string("  ") + group.Where + ":";
    for (const std::string &name : group.Names) text += " " + name;
    text += "\n";
  }
  return text;
}

}  // namespace efihost

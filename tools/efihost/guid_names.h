// Names of the protocol and table GUIDs a report may meet.
#pragma once

#include <map>
#include <string>

#include "runtime/uefi/base_types.h"

namespace efihost {

// The protocol's name, or the GUID's registry text when it is not known.
std::string GuidName(const EFI_GUID &guid);

// Why `word` is no GUID a script or variable file can use: neither registry
// text nor one of `names`, which it lists (the first few).
std::string UnknownGuidText(const std::string &word, const std::map<std::string, EFI_GUID> &names);

// The space and vendor names a --names file gives: the tokens.json that
// pcdimage build writes (each entry's "space"/"space_guid",
// "vendor"/"vendor_guid" and any other NAME/NAME_guid pair; other fields
// are ignored), or a description's "spaces" and "guids". Throws
// formats::Error naming the file.
std::map<std::string, EFI_GUID> ReadGuidNamesFile(const std::string &path);

}  // namespace efihost

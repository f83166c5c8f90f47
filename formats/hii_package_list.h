// HII package lists: the list header, the package headers up to the end
// package, and each string package's language and string blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/error.h"
#include "runtime/uefi/hii.h"

namespace formats {

struct HiiStringPackage {
  std::string Language;
  EFI_STRING_ID LanguageName = 0;
  std::map<EFI_STRING_ID, std::u16string> Text;
};

struct HiiPackageList {
  EFI_GUID Guid{};
  std::vector<uint8_t> PackageTypes;  // in order, the end package included
  std::vector<HiiStringPackage> StringPackages;
  uint32_t LastStringId = 0;  // highest id defined or skipped
};

// Parses `size` bytes as a package list; throws Error naming what is wrong.
HiiPackageList ParseHiiPackageList(const uint8_t *bytes, size_t size);

// Parses one string package of `size` bytes (header and string blocks);
// `last_id` rises to the highest id its blocks define or skip.
HiiStringPackage ParseHiiStringPackage(const uint8_t *package, size_t size, uint32_t *last_id);

}  // namespace formats

/*
 * Walks a package list from its GUID to the end package, noting package types in order and passing
 * string packages to ParseHiiStringPackage. The walk succeeds just when the end package closes the
 * buffer exactly.
 */
#include "formats/hii_package_list.h"

#include <cstring>

#include "formats/bytes.h"
#include "formats/error.h"

namespace formats {

HiiPackageList ParseHiiPackageList(const uint8_t *bytes, size_t size) {
  const size_t header = EFI_HII_PACKAGE_LIST_HEADER_SIZE;
  if (size < header + EFI_HII_PACKAGE_HEADER_SIZE)
    throw Error("package list shorter than its header and end package");
  HiiPackageList list;
  list.Guid = LoadGuid(bytes);
  size_t at = header;
  for (;;) {
    if (size - at < EFI_HII_PACKAGE_HEADER_SIZE) throw Error("package list has no end package");
    const uint8_t *package = bytes + at;
    const uint32_t length = LoadLe24(package);
    const uint8_t type = package[3];
    // The lower bound keeps the walk moving forward; the upper one keeps `at` within `size`, so
    // size - at cannot wrap on the next round.
    if (length < EFI_HII_PACKAGE_HEADER_SIZE || length > size - at) {
      throw Error("package at offset " + std::to_string(at) + " has length " +
                  std::to_string(length));
    }
    list.PackageTypes.push_back(type);
    if (type == EFI_HII_PACKAGE_END) {
      if (length != EFI_HII_PACKAGE_HEADER_SIZE)
        throw Error("end package of length " + std::to_string(length));
      if (at + length != size) throw Error("bytes after the end package");
      return list;
    }
    if (type == EFI_HII_PACKAGE_TYPE_ALL)
      throw Error("package of type 0 at offset " + std::to_string(at));
    if (type == EFI_HII_PACKAGE_STRINGS) {
      // The packages share one LastStringId, which therefore ends as the highest id over all
      // languages, while each package numbers its own strings from 1.
      HiiStringPackage strings = ParseHiiStringPackage(package, length, &list.LastStringId);
      for (const HiiStringPackage &other : list.StringPackages) {
        if (other.Language == strings.Language)
          throw Error("two string packages for " + strings.Language);
      }
      list.StringPackages.push_back(std::move(strings));
    }
    at += length;
  }
}

}  // namespace formats

// Builds a PI HOB list (GUID-extension HOBs and the end marker) in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/error.h"
#include "runtime/uefi/hob.h"

namespace formats {

class HobListBuilder {
 public:
  // Appends a GUID-extension HOB whose data is `data` (padded to 8 bytes);
  // throws Error when it does not fit a 16-bit HOB length.
  HobListBuilder &AddGuidHob(const EFI_GUID &name, const std::vector<uint8_t> &data);
  // Appends a HOB of another type with `length` bytes in all (header included).
  HobListBuilder &AddRawHob(uint16_t type, uint16_t length);
  // The list's bytes with the end-of-list HOB appended.
  std::vector<uint8_t> Build() const;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace formats

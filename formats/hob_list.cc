// Every HOB is a multiple of 8 bytes long, so each one starts 8-byte aligned
// when the list does.
#include "formats/hob_list.h"

#include "formats/bytes.h"
#include "formats/error.h"

namespace formats {
namespace {

constexpr size_t kHobAlignment = 8;
// The largest multiple of 8 that a 16-bit length can hold.
constexpr size_t kLargestHobLength = 0xFFF8;

void AppendHeader(std::vector<uint8_t> &bytes, uint16_t type, uint16_t length) {
  // Fields of the header that are not set below stay 0.
  uint8_t header[sizeof(EFI_HOB_GENERIC_HEADER)] = {};
  StoreLe16(header + __builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobType), type);
  StoreLe16(header + __builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobLength), length);
  bytes.insert(bytes.end(), header, header + sizeof header);
}

}  // namespace

HobListBuilder &HobListBuilder::AddGuidHob(const EFI_GUID &name, const std::vector<uint8_t> &data) {
  // 5 data bytes become 8, 8 stay 8 and 0 stay 0. The HOB length includes this padding, so a
  // reader cannot tell it from data.
  const size_t padded = (data.size() + kHobAlignment - 1) / kHobAlignment * kHobAlignment;
  const size_t length = sizeof(EFI_HOB_GUID_TYPE) + padded;
  // Thrown before anything is appended, so the list stays as it was. The test also makes the
  // 16-bit cast lossless.
  if (length > kLargestHobLength) throw Error("GUID HOB data does not fit a 16-bit HOB length");
  AppendHeader(bytes_, EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(length));
  uint8_t guid[GUID_SIZE];
  StoreGuid(guid, name);
  bytes_.insert(bytes_.end(), guid, guid + GUID_SIZE);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  bytes_.insert(bytes_.end(), padded - data.size(), 0);
  return *this;
}

HobListBuilder &HobListBuilder::AddRawHob(uint16_t type, uint16_t length) {
  // A length of 0 would pass the multiple-of-8 test alone, and the subtraction below would then
  // wrap to a huge fill.
  if (length < sizeof(EFI_HOB_GENERIC_HEADER) || length % kHobAlignment != 0) {
    throw Error("a HOB length is a multiple of 8, header included");
  }
  // An end marker in the middle would hide the HOBs after it from a reader.
  if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    throw Error("the end-of-list HOB is appended by Build");
  }
  AppendHeader(bytes_, type, length);
  bytes_.insert(bytes_.end(), length - sizeof(EFI_HOB_GENERIC_HEADER), 0);
  return *this;
}

std::vector<uint8_t> HobListBuilder::Build() const {
  // Works on a copy, so Build can be called again and more HOBs can be added in between.
  std::vector<uint8_t> list = bytes_;
  AppendHeader(list, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  return list;
}

}  // namespace formats

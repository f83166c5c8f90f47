// HOB list builder: every HOB is a multiple of 8 bytes long, so each one
// starts 8-byte aligned when the list does.
#include "platform/hob_list.h"

#include <cstring>
#include <stdexcept>

namespace platform {
namespace {

// Both the GUID HOB padding and the raw HOB length check use this unit, which keeps the next
// header aligned whatever mix of HOBs is added.
constexpr size_t kHobAlignment = 8;
constexpr size_t kGenericHeaderSize = 8;
constexpr size_t kGuidHobHeaderSize = 24;

void AppendHeader(std::vector<uint8_t> &bytes, uint16_t type, uint16_t length) {
  const uint8_t header[kGenericHeaderSize] = {
      uint8_t(type), uint8_t(type >> 8), uint8_t(length), uint8_t(length >> 8), 0, 0, 0, 0};
  bytes.insert(bytes.end(), header, header + kGenericHeaderSize);
}

// The three integer fields go out low byte first whatever the host's byte order, so a Data1 of
// 0x11223344 becomes 44 33 22 11. Data4 is a byte array already and is copied as it stands.
void AppendGuid(std::vector<uint8_t> &bytes, const EFI_GUID &guid) {
  uint8_t raw[16];
  const uint32_t d1 = guid.Data1;
  raw[0] = uint8_t(d1);
  raw[1] = uint8_t(d1 >> 8);
  raw[2] = uint8_t(d1 >> 16);
  raw[3] = uint8_t(d1 >> 24);
  raw[4] = uint8_t(guid.Data2);
  raw[5] = uint8_t(guid.Data2 >> 8);
  raw[6] = uint8_t(guid.Data3);
  raw[7] = uint8_t(guid.Data3 >> 8);
  std::memcpy(raw + 8, guid.Data4, 8);
  bytes.insert(bytes.end(), raw, raw + 16);
}

}  // namespace

HobListBuilder &HobListBuilder::AddGuidHob(const EFI_GUID &name, const std::vector<uint8_t> &data) {
  // Rounds the data up to whole 8-byte units: 13 bytes pad to 16 and give a HOB length of 40,
  // while empty data gives a bare 24-byte HOB.
  const size_t padded = (data.size() + kHobAlignment - 1) / kHobAlignment * kHobAlignment;
  const size_t length = kGuidHobHeaderSize + padded;
  // 0xFFF8 is the largest multiple of 8 that a 16-bit length can hold. The throw comes before
  // anything is appended, so a refused HOB leaves the list unchanged.
  if (length > 0xFFF8) throw std::length_error("GUID HOB data does not fit a 16-bit HOB length");
  AppendHeader(bytes_, EFI_HOB_TYPE_GUID_EXTENSION, uint16_t(length));
  AppendGuid(bytes_, name);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  bytes_.insert(bytes_.end(), padded - data.size(), 0);
  return *this;
}

HobListBuilder &HobListBuilder::AddRawHob(uint16_t type, uint16_t length) {
  if (length < kGenericHeaderSize || length % kHobAlignment != 0) {
    throw std::invalid_argument("a HOB length is a multiple of 8, header included");
  }
  if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    throw std::invalid_argument("the end-of-list HOB is appended by Build");
  }
  AppendHeader(bytes_, type, length);
  bytes_.insert(bytes_.end(), length - kGenericHeaderSize, 0);
  return *this;
}

std::vector<uint8_t> HobListBuilder::Build() const {
  // The end HOB goes on a copy, so the builder can take more HOBs and build again.
  std::vector<uint8_t> list = bytes_;
  AppendHeader(list, EFI_HOB_TYPE_END_OF_HOB_LIST, kGenericHeaderSize);
  return list;
}

}  // namespace platform

// HOB lists as built and as a driver finds them through the system table.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "platform/platform.h"
#include "tests/platform/test_guids.h"

namespace {

using platform::HobListBuilder;
using platform::Platform;
using platform_test::kGuidA;
using platform_test::kGuidB;

uint16_t Load16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

TEST(HobList, GuidHobsArePaddedToEightAndTheListEnds) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  const std::vector<uint8_t> list = HobListBuilder()
                                        .AddRawHob(EFI_HOB_TYPE_HANDOFF, 56)
                                        .AddGuidHob(kGuidA, data)
                                        .AddGuidHob(kGuidB, {})
                                        .Build();
  ASSERT_EQ(list.size(), 56u + 32u + 24u + 8u);
  const uint8_t *hob = list.data();
  EXPECT_EQ(Load16(hob), EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Load16(hob + 2), 56u);

  hob += 56;
  EXPECT_EQ(Load16(hob), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Load16(hob + 2), 32u);
  EXPECT_EQ(std::memcmp(hob + 8, &kGuidA, 16), 0);
  EXPECT_EQ(std::vector<uint8_t>(hob + 24, hob + 32),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));

  hob += 32;
  EXPECT_EQ(Load16(hob + 2), 24u);
  hob += 24;
  EXPECT_EQ(Load16(hob), EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(Load16(hob + 2), 8u);
}

TEST(HobList, BadRawHobsAreRefused) {
  HobListBuilder builder;
  EXPECT_THROW(builder.AddRawHob(EFI_HOB_TYPE_UNUSED, 12), std::invalid_argument);
  EXPECT_THROW(builder.AddRawHob(EFI_HOB_TYPE_UNUSED, 4), std::invalid_argument);
  EXPECT_THROW(builder.AddRawHob(EFI_HOB_TYPE_END_OF_HOB_LIST, 8), std::invalid_argument);
  EXPECT_THROW(builder.AddGuidHob(kGuidA, std::vector<uint8_t>(0x10000)), std::length_error);
  EXPECT_EQ(builder.Build().size(), 8u);
}

TEST(HobList, PublishedListIsAlignedAndNamedInTheConfigurationTable) {
  Platform p;
  HobListBuilder builder;
  builder.AddGuidHob(kGuidA, {0xAB});
  void *published = p.PublishHobList(builder);
  EXPECT_EQ(reinterpret_cast<UINTN>(published) % 8, 0u);

  EFI_SYSTEM_TABLE *st = p.SystemTable();
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_TRUE(platform::SameGuid(st->ConfigurationTable[0].VendorGuid, EFI_HOB_LIST_GUID));
  ASSERT_EQ(st->ConfigurationTable[0].VendorTable, published);
  const auto *guid_hob = static_cast<const EFI_HOB_GUID_TYPE *>(published);
  EXPECT_EQ(guid_hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(static_cast<const uint8_t *>(published)[24], 0xAB);

  // A second list replaces the entry; the first stays readable.
  void *second = p.PublishHobList(HobListBuilder());
  EXPECT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, second);
  EXPECT_EQ(guid_hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
}

}  // namespace

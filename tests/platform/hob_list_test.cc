// A HOB list as a driver finds it through the system table.
#include <gtest/gtest.h>

#include "formats/bytes.h"
#include "platform/platform.h"
#include "tests/platform/test_guids.h"

namespace {

using formats::HobListBuilder;
using platform::Platform;
using platform_test::kGuidA;

TEST(HobList, PublishedListIsAlignedAndNamedInTheConfigurationTable) {
  Platform p;
  HobListBuilder builder;
  builder.AddGuidHob(kGuidA, {0xAB});
  void *published = p.PublishHobList(builder);
  EXPECT_EQ(reinterpret_cast<UINTN>(published) % 8, 0u);

  EFI_SYSTEM_TABLE *st = p.SystemTable();
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_TRUE(formats::GuidEqual(st->ConfigurationTable[0].VendorGuid, EFI_HOB_LIST_GUID));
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

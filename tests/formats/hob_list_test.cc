// HOB lists as the builder lays them out, read back field by field.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hob_list.h"
#include "tests/platform/test_guids.h"

namespace {

using formats::HobListBuilder;
using formats::LoadLe16;
using platform_test::kGuidA;
using platform_test::kGuidB;

TEST(HobList, GuidHobsArePaddedToEightAndTheListEnds) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  const std::vector<uint8_t> list = HobListBuilder()
                                        .AddRawHob(EFI_HOB_TYPE_HANDOFF, 56)
                                        .AddGuidHob(kGuidA, data)
                                        .AddGuidHob(kGuidB, {})
                                        .Build();
  // A GUID HOB is an 8-byte header, a 16-byte GUID and the data: 8 + 16 + 5 = 29 is padded to 32,
  // while 24 without data is a multiple of eight already. Build appends the 8-byte end HOB.
  ASSERT_EQ(list.size(), 56u + 32u + 24u + 8u);
  const uint8_t *hob = list.data();
  EXPECT_EQ(LoadLe16(hob), EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(LoadLe16(hob + 2), 56u);

  hob += 56;
  EXPECT_EQ(LoadLe16(hob), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(LoadLe16(hob + 2), 32u);
  EXPECT_EQ(std::memcmp(hob + 8, &kGuidA, 16), 0);
  // The HOB's length counts the padding, so a reader gets eight data bytes and cannot tell that
  // five were given.
  EXPECT_EQ(std::vector<uint8_t>(hob + 24, hob + 32),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));

  hob += 32;
  EXPECT_EQ(LoadLe16(hob + 2), 24u);
  hob += 24;
  EXPECT_EQ(LoadLe16(hob), EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(LoadLe16(hob + 2), 8u);
}

TEST(HobList, BadRawHobsAreRefused) {
  HobListBuilder builder;
  // 12 is no multiple of eight, 4 is shorter than the HOB header, the end HOB comes from Build
  // alone, and 0x10000 data bytes overflow the 16-bit length.
  EXPECT_THROW(builder.AddRawHob(EFI_HOB_TYPE_UNUSED, 12), formats::Error);
  EXPECT_THROW(builder.AddRawHob(EFI_HOB_TYPE_UNUSED, 4), formats::Error);
  EXPECT_THROW(builder.AddRawHob(EFI_HOB_TYPE_END_OF_HOB_LIST, 8), formats::Error);
  EXPECT_THROW(builder.AddGuidHob(kGuidA, std::vector<uint8_t>(0x10000)), formats::Error);
  // The refused calls left nothing behind: 8 bytes are the end HOB alone.
  EXPECT_EQ(builder.Build().size(), 8u);
}

}  // namespace

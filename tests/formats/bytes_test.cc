// The byte helpers: little-endian at any offset, and the vector form's bounds.
#include <gtest/gtest.h>

#include "formats/bytes.h"
#include "formats/error.h"
#include "tests/platform/test_guids.h"

namespace {

using namespace formats;

// The three fields lie side by side in bytes 1-2, 3-5 and 6-9, so a store that ran over its width
// or swapped its bytes would show.
TEST(Bytes, FieldsAreLittleEndianAtAnyOffset) {
  std::vector<uint8_t> bytes(16, 0);
  StoreLe16(bytes, 1, 0x1234);
  StoreLe24(bytes, 3, 0xABCDEF);
  StoreLe32(bytes, 6, 0x89ABCDEF);
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(bytes[2], 0x12);
  EXPECT_EQ(bytes[3], 0xEF);
  EXPECT_EQ(bytes[5], 0xAB);
  EXPECT_EQ(bytes[6], 0xEF);
  EXPECT_EQ(bytes[9], 0x89);
  EXPECT_EQ(LoadLe16(bytes, 1), 0x1234);
  EXPECT_EQ(LoadLe24(bytes, 3), 0xABCDEFu);
  EXPECT_EQ(LoadLe32(bytes.data() + 6), 0x89ABCDEFu);
  // Overwrites bytes 7 to 14, part of the 32-bit field included, so it has to follow the checks
  // above.
  StoreLe64(bytes.data() + 7, 0x0102030405060708ull);
  EXPECT_EQ(bytes[7], 0x08);
  EXPECT_EQ(bytes[14], 0x01);
  EXPECT_EQ(LoadLe64(bytes, 7), 0x0102030405060708ull);
}

TEST(Bytes, RunTimeWidthsReadTheirOwnBytesOnly) {
  const uint8_t bytes[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  // Width 0 reads nothing and gives 0; a width above 8 is cut to the 8 bytes a 64-bit result can
  // hold.
  EXPECT_EQ(LoadLeN(bytes, 0), 0u);
  EXPECT_EQ(LoadLeN(bytes, 1), 0x01u);
  EXPECT_EQ(LoadLeN(bytes, 3), 0x030201u);
  EXPECT_EQ(LoadLeN(bytes, 8), 0x0807060504030201ull);
  EXPECT_EQ(LoadLeN(bytes, 10), 0x0807060504030201ull);
}

TEST(Bytes, VectorFieldsPastTheEndAreRefused) {
  std::vector<uint8_t> bytes(8, 0);
  EXPECT_NO_THROW(LoadLe64(bytes, 0));
  EXPECT_THROW(LoadLe32(bytes, 5), Error);
  // Offset plus width wraps round to 1 here, so a plain sum compared with the size would let it
  // through.
  EXPECT_THROW(LoadLe16(bytes, SIZE_MAX), Error);
  EXPECT_THROW(StoreLe16(bytes, 7, 1), Error);
  EXPECT_THROW(LoadGuid(bytes, 0), Error);
}

TEST(Bytes, GuidsRoundTripInTheirMemoryForm) {
  // One byte more than a GUID, to leave room for the odd offset.
  std::vector<uint8_t> bytes(GUID_SIZE + 1, 0);
  StoreGuid(bytes, 1, platform_test::kGuidB);
  EXPECT_EQ(bytes[1], 0xD4);  // Data1 low byte first
  EXPECT_TRUE(GuidEqual(LoadGuid(bytes, 1), platform_test::kGuidB));
  EXPECT_FALSE(GuidEqual(LoadGuid(bytes, 1), platform_test::kGuidA));
}

TEST(Bytes, ChecksumMakesTheSumZero) {
  const uint8_t bytes[] = {0x10, 0xF0, 0x33};
  EXPECT_EQ(Sum8(bytes, 3), 0x33);
  // The first three bytes sum to 0x133, or 0x33 in 8 bits; the checksum is 0xCD, and 0x33 + 0xCD =
  // 0x100.
  const uint8_t fixed[] = {0x10, 0xF0, 0x33, Checksum8(bytes, 3)};
  EXPECT_EQ(Sum8(fixed, 4), 0);
}

}  // namespace

/*
 * Checks the unaligned load and store helpers at eight consecutive byte offsets, against values
 * assembled one byte at a time.
 */
#include "runtime/unaligned.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Unaligned, LoadsAreLittleEndianAtEveryOffset) {
  UINT8 bytes[24];
  for (UINT8 i = 0; i < sizeof bytes; i++) bytes[i] = (UINT8)(0x10 + i);
  for (size_t offset = 0; offset < 8; offset++) {
    const UINT8 *p = bytes + offset;
    UINT64 expected = 0;
    // Builds the value from the highest byte down: at offset 0, bytes 0x10 to 0x17 give
    // 0x1716151413121110, and LoadU16 must return its low half-word, 0x1110.
    for (int i = 7; i >= 0; i--) expected = (expected << 8) | p[i];
    EXPECT_EQ(LoadU16(p), (UINT16)expected) << "offset " << offset;
    EXPECT_EQ(LoadU32(p), (UINT32)expected) << "offset " << offset;
    EXPECT_EQ(LoadU64(p), expected) << "offset " << offset;
  }
}

TEST(Unaligned, StoreU64WritesEightLittleEndianBytesAndReturnsTheValue) {
  const UINT64 value = 0x8877665544332211ULL;
  for (size_t offset = 0; offset < 8; offset++) {
    std::vector<UINT8> bytes(24, 0xEE);
    EXPECT_EQ(StoreU64(&bytes[offset], value), value);
    for (size_t i = 0; i < bytes.size(); i++) {
      // The stored bytes run from 0x11 at the offset to 0x88 seven bytes later; the 0xEE on both
      // sides must survive.
      UINT8 expected = (i >= offset && i < offset + 8) ? (UINT8)(0x11 * (i - offset + 1)) : 0xEE;
      EXPECT_EQ(bytes[i], expected) << "offset " << offset << " byte " << i;
    }
    EXPECT_EQ(LoadU64(&bytes[offset]), value);
  }
}

}  // namespace

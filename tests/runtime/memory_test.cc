/*
 * Checks MemCopy, MemFill and MemZero, which return their destination. Whole buffers are compared
 * after a copy, so a byte written outside the target shows up as well as a wrong one inside it.
 */
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<UINT8> Pattern(size_t size) {
  std::vector<UINT8> bytes(size);
  for (size_t i = 0; i < size; i++) {
    // The step of 7 is odd, so no value repeats within 256 bytes and a byte copied from the wrong
    // place is noticed.
    bytes[i] = (UINT8)(i * 7 + 1);
  }
  return bytes;
}

// Both offsets index the same 128-byte buffer, so each offset plus Length has to stay within 128.
struct CopyCase {
  size_t Length;
  size_t SourceOffset;
  size_t DestinationOffset;
};

// Overlap in both directions at distances below, at and above a word, with
// lengths that leave a byte tail in both widths; plus disjoint ranges.
const CopyCase kCopyCases[] = {
    {10, 0, 3},  {10, 3, 0},  {37, 0, 1}, {37, 1, 0}, {64, 0, 8}, {64, 8, 0},
    {65, 5, 14}, {65, 14, 5}, {7, 0, 20}, {7, 20, 0}, {1, 0, 1},  {1, 1, 0},
};

TEST(MemCopy, OverlappingAndDisjointRangesHoldTheSourceBytes) {
  for (const CopyCase &c : kCopyCases) {
    std::vector<UINT8> actual = Pattern(128);
    std::vector<UINT8> expected = actual;
    // memmove gives the reference because it is defined for overlapping ranges, unlike memcpy.
    std::memmove(&expected[c.DestinationOffset], &expected[c.SourceOffset], c.Length);
    VOID *result = MemCopy(&actual[c.DestinationOffset], &actual[c.SourceOffset], c.Length);
    EXPECT_EQ(result, &actual[c.DestinationOffset]);
    EXPECT_EQ(actual, expected) << "length " << c.Length << " from " << c.SourceOffset << " to "
                                << c.DestinationOffset;
  }
}

TEST(MemCopy, NothingIsCopiedForLengthZeroOrTheSameAddress) {
  std::vector<UINT8> bytes = Pattern(32);
  const std::vector<UINT8> before = bytes;
  EXPECT_EQ(MemCopy(&bytes[3], &bytes[10], 0), &bytes[3]);
  EXPECT_EQ(MemCopy(&bytes[4], &bytes[4], 20), &bytes[4]);
  EXPECT_EQ(bytes, before);
}

TEST(MemFill, StoresExactlyLengthBytes) {
  std::vector<UINT8> bytes(24, 0x11);
  // The length comes before the value, the reverse of memset. Filling 17 bytes from index 3 ends
  // at index 19.
  EXPECT_EQ(MemFill(&bytes[3], 17, 0xA5), &bytes[3]);
  for (size_t i = 0; i < bytes.size(); i++) {
    EXPECT_EQ(bytes[i], (i >= 3 && i < 20) ? 0xA5 : 0x11) << "byte " << i;
  }
  // Bytes 0 and 3 border the cleared pair and have to keep their values.
  EXPECT_EQ(MemZero(&bytes[1], 2), &bytes[1]);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 0xA5);
}

}  // namespace

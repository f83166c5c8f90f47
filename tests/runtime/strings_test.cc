/*
 * Checks the ASCII string helpers by exact results; the copy and widening tests fill their buffers
 * with a marker first, so a write past the terminator shows up as a lost marker.
 */
#include "runtime/strings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(AsciiLength, CountsBytesBeforeTheNul) {
  EXPECT_EQ(AsciiLength(""), 0u);
  EXPECT_EQ(AsciiLength("abc"), 3u);
  EXPECT_EQ(AsciiSize(""), 1u);
  EXPECT_EQ(AsciiSize("abc"), 4u);
}

TEST(AsciiCopy, CopiesThenTerminatesAndWritesNothingMore) {
  CHAR8 buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(AsciiCopy(buffer, "abc"), buffer);
  EXPECT_EQ(std::memcmp(buffer, "abc\0xxxx", 8), 0);
  EXPECT_EQ(AsciiCopy(buffer, ""), buffer);
  EXPECT_EQ(buffer[0], '\0');
  // The 'b' left from the first copy shows that copying an empty string writes the terminator and
  // nothing behind it.
  EXPECT_EQ(buffer[1], 'b');
}

TEST(AsciiAppend, CopiesBehindTheExistingString) {
  CHAR8 buffer[16] = "Ver ";
  EXPECT_EQ(AsciiAppend(buffer, "1.2"), buffer);
  EXPECT_STREQ(buffer, "Ver 1.2");
  EXPECT_EQ(AsciiAppend(buffer, ""), buffer);
  EXPECT_STREQ(buffer, "Ver 1.2");
}

TEST(AsciiToUcs2, WidensEachByteAndZeroExtendsHighBytes) {
  // Bytes from 0x80 up are negative where CHAR8 is signed, so a sign-extending conversion would
  // turn 0xE9 into 0xFFE9 instead of 0x00E9.
  const CHAR8 source[] = {'A', 0x7F, (CHAR8)0x80, (CHAR8)0xE9, (CHAR8)0xFF, 0};
  CHAR16 wide[8];
  for (CHAR16 &unit : wide) unit = 0xBEEF;
  EXPECT_EQ(AsciiToUcs2(source, wide), wide);
  const CHAR16 expected[] = {0x0041, 0x007F, 0x0080, 0x00E9, 0x00FF, 0x0000, 0xBEEF};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; i++) {
    EXPECT_EQ(wide[i], expected[i]) << "unit " << i;
  }
  EXPECT_EQ(AsciiToUcs2("", wide), wide);
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(wide[1], 0x007F);
}

}  // namespace

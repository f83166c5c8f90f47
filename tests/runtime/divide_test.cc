#include "runtime/divide.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Operands where a long division goes wrong first: the top bit of the
// dividend or divisor, a divisor above half the range (whose shifted
// remainder overflows 32 bits), equal and adjacent values, and powers of two.
const UINT32 UnsignedOperands[] = {0,          1,          2,          3,          7,
                                   10,         255,        0x10000,    0x7FFFFFFF, 0x80000000,
                                   0x80000001, 0xAAAAAAAB, 0xFFFFFFFE, 0xFFFFFFFF};

TEST(Divide, UnsignedMatchesTheProcessorsDivision) {
  for (UINT32 dividend : UnsignedOperands) {
    for (UINT32 divisor : UnsignedOperands) {
      if (divisor == 0) continue;
      UINT32 remainder = 0xDEADBEEF;
      EXPECT_EQ(DivideU32(dividend, divisor, &remainder), dividend / divisor)
          << dividend << " / " << divisor;
      EXPECT_EQ(remainder, dividend % divisor) << dividend << " % " << divisor;
    }
  }
}

TEST(Divide, SignedTruncatesTowardZeroAndTheRemainderFollowsTheDividend) {
  const INT32 operands[] = {0, 1, -1, 2, -2, 7, -7, 100, -100, INT32_MAX, INT32_MIN + 1, INT32_MIN};
  for (INT32 dividend : operands) {
    for (INT32 divisor : operands) {
      // 0 traps before the helper; INT32_MIN / -1 overflows in C++ itself.
      if (divisor == 0 || (dividend == INT32_MIN && divisor == -1)) continue;
      INT32 remainder = 12345;
      EXPECT_EQ(DivideS32(dividend, divisor, &remainder), dividend / divisor)
          << dividend << " / " << divisor;
      EXPECT_EQ(remainder, dividend % divisor) << dividend << " % " << divisor;
    }
  }
}

TEST(Divide, ZeroDivisorGivesAllOnesAndTheDividend) {
  UINT32 remainder = 0;
  EXPECT_EQ(DivideU32(1234, 0, &remainder), 0xFFFFFFFFu);
  EXPECT_EQ(remainder, 1234u);
}

}  // namespace

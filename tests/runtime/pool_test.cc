/*
 * Checks the pool allocators against simulated boot services that keep track of blocks and calls.
 * Blocks shows the size and type of an allocation, OutstandingBlocks what has not been freed, and
 * CallCount whether a request reached the firmware at all. The last one tells a request refused by
 * the allocator from one refused by the firmware, as both return null.
 */
#include "runtime/pool.h"

#include <cstring>
#include <vector>

#include "runtime_fixture.h"

namespace {

using runtime_test::CallCount;

class Pool : public runtime_test::BoundRuntime {};

TEST_F(Pool, AllocateTakesBootServicesDataAndFreeGivesItBack) {
  VOID *buffer = PoolAllocate(40);
  ASSERT_NE(buffer, nullptr);
  const auto &blocks = Firmware.Boot().Blocks();
  ASSERT_EQ(blocks.count(buffer), 1u);
  EXPECT_EQ(blocks.at(buffer).Size, 40u);
  EXPECT_EQ(blocks.at(buffer).Type, EfiBootServicesData);
  PoolFree(buffer);
  EXPECT_EQ(Firmware.Boot().OutstandingBlocks(), 0u);
  EXPECT_TRUE(Firmware.Misuse().empty());
}

TEST_F(Pool, ZeroedClearsTheWholeBuffer) {
  UINT8 *buffer = (UINT8 *)PoolAllocateZeroed(33);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::vector<UINT8>(buffer, buffer + 33), std::vector<UINT8>(33, 0));
  PoolFree(buffer);
}

TEST_F(Pool, EveryAllocatorReturnsNullWhenTheFirmwareRefuses) {
  const UINT8 source[4] = {1, 2, 3, 4};
  // The first allocation and those after it fail, so all three allocators below meet a refusal.
  Firmware.Boot().FailAllocationsFrom(1);
  EXPECT_EQ(PoolAllocate(8), nullptr);
  EXPECT_EQ(PoolAllocateZeroed(8), nullptr);
  EXPECT_EQ(PoolAllocateCopy(sizeof source, source), nullptr);
  // One call for each allocator: none of them retries, and the zeroing and copying ones have to
  // check for null before they write.
  EXPECT_EQ(CallCount(Firmware, "AllocatePool"), 3u);
  EXPECT_EQ(Firmware.Boot().OutstandingBlocks(), 0u);
}

TEST_F(Pool, CopyHoldsTheSourceBytes) {
  const UINT8 source[5] = {9, 8, 7, 6, 5};
  UINT8 *copy = (UINT8 *)PoolAllocateCopy(sizeof source, source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, source, sizeof source), 0);
  EXPECT_EQ(Firmware.Boot().Blocks().at(copy).Size, sizeof source);
  PoolFree(copy);
}

TEST_F(Pool, CopyFromNullAllocatesNothing) {
  EXPECT_EQ(PoolAllocateCopy(16, nullptr), nullptr);
  // The null source is turned down before the firmware is asked for memory.
  EXPECT_EQ(CallCount(Firmware, "AllocatePool"), 0u);
}

// A source near the top of the address space of this width. The memory there
// cannot be read, so every allocation fails: an accepted range shows as an
// AllocatePool call, a refused one as none.
TEST_F(Pool, CopyRefusesARangePastTheTopOfTheAddressSpace) {
  // A range is accepted when its last byte does not wrap past the top. From 16 below it, 16 bytes
  // end on the highest address, while the 17th would land on address 0. A size of zero has no last
  // byte and is accepted. With the largest size, start plus size wraps to one below the start.
  struct Case {
    UINTN BytesBelowTop;
    UINTN Size;
    bool Accepted;
  } cases[] = {
      {16, 16, true},  // ends exactly at the top
      {16, 17, false}, {16, 0, true}, {1, 1, true}, {1, 2, false}, {16, ~(UINTN)0, false},
  };
  Firmware.Boot().FailAllocationsFrom(1);
  for (const Case &c : cases) {
    // The count starts afresh for each case, so it is exactly 0 or 1.
    Firmware.ClearCalls();
    const VOID *source = (const VOID *)((UINTN)0 - c.BytesBelowTop);
    EXPECT_EQ(PoolAllocateCopy(c.Size, source), nullptr);
    EXPECT_EQ(CallCount(Firmware, "AllocatePool"), c.Accepted ? 1u : 0u)
        << c.Size << " bytes from " << c.BytesBelowTop << " below the top";
  }
}

}  // namespace

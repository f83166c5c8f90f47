// Pool allocation through the boot-services table: types, accounting,
// the fresh-pool pattern and misuse of FreePool.
#include <gtest/gtest.h>

#include <set>

#include "platform/platform.h"

namespace {

using platform::BootServicesModel;
using platform::Platform;

// Calls AllocatePool and FreePool through the boot-services table, as an image would, and checks
// the effect from the other side through the platform object: its block map, its totals and its
// misuse log. Each test gets its own Platform from the fixture, so serials, counts and reports
// start afresh. Refused calls are expected to change no totals, while misuse is expected to add an
// entry to the log that the tests search for a telling word.
class PoolTest : public ::testing::Test {
 protected:
  Platform p;
  // Initialised from p, so it has to stay declared after it; members are built in declaration
  // order.
  EFI_BOOT_SERVICES *bs = p.SystemTable()->BootServices;
};

TEST_F(PoolTest, PoolTypesAreCheckedBeforeAnythingIsAllocated) {
  struct Case {
    EFI_MEMORY_TYPE Type;
    EFI_STATUS Expected;
  };
  // The two neighbours 0x6FFFFFFF and 0x70000000 pin the edge of the accepted range: the first is
  // refused, the second allocates.
  const Case cases[] = {
      {EfiBootServicesData, EFI_SUCCESS},
      {EfiBootServicesCode, EFI_SUCCESS},
      {EfiLoaderData, EFI_SUCCESS},
      {EfiLoaderCode, EFI_SUCCESS},
      {EfiRuntimeServicesData, EFI_SUCCESS},
      {9 /* ACPI reclaim */, EFI_SUCCESS},
      {0x70000000 /* OEM */, EFI_SUCCESS},
      {0x80000000 /* OS */, EFI_SUCCESS},
      {7 /* conventional */, EFI_INVALID_PARAMETER},
      {14 /* persistent */, EFI_INVALID_PARAMETER},
      {16 /* past the last type */, EFI_INVALID_PARAMETER},
      {0x6FFFFFFF, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Type);
    void *buffer = nullptr;
    EXPECT_EQ(bs->AllocatePool(c.Type, 16, &buffer), c.Expected);
    if (c.Expected == EFI_SUCCESS) {
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(p.Boot().Blocks().at(buffer).Type, c.Type);
      EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
    } else {
      EXPECT_EQ(buffer, nullptr);
    }
    EXPECT_EQ(p.Boot().OutstandingBlocks(), 0u);
  }
  // Type and size are valid here, so the null out pointer alone must cause the refusal, and no
  // block may be left behind that nobody could free.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 16, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 0u);
}

TEST_F(PoolTest, AccountingFollowsAllocationsAndFrees) {
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 10, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 3, &b), EFI_SUCCESS);
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 2u);
  EXPECT_EQ(p.Boot().OutstandingBytes(), 13u);
  EXPECT_EQ(p.Boot().Blocks().at(a).Serial, 1u);
  EXPECT_EQ(p.Boot().Blocks().at(b).Serial, 2u);
  EXPECT_EQ(p.Boot().AllocationCount(), 2u);
  EXPECT_EQ(reinterpret_cast<UINTN>(a) % 8, 0u);

  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 1u);
  EXPECT_EQ(p.Boot().OutstandingBytes(), 3u);
  EXPECT_EQ(bs->FreePool(b), EFI_SUCCESS);
  EXPECT_TRUE(p.Misuse().empty());
}

// As U-Boot does: size 0 succeeds with a null buffer and no block, and the
// null buffer is no pool to free.
TEST_F(PoolTest, SizeZeroSucceedsWithANullBuffer) {
  void *buffer = &buffer;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 0, &buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 0u);
  EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(p.Misuse().empty());
}

TEST_F(PoolTest, ImpossibleSizesAreOutOfResources) {
  void *buffer = nullptr;
  // The largest UINTN: adding even one byte of bookkeeping or rounding would wrap it to a small
  // size, so it has to be refused outright.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, ~UINTN(0), &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 0u);
}

TEST_F(PoolTest, LeaksSinceAMarkAreReported) {
  void *before = nullptr, *kept = nullptr, *freed = nullptr;
  bs->AllocatePool(EfiBootServicesData, 4, &before);
  // The mark is the allocation count, 1 at this point. The block allocated before it is still
  // outstanding but must not be reported; of the two that follow, only the 12-byte one is left.
  const uint64_t mark = p.Boot().AllocationCount();
  bs->AllocatePool(EfiBootServicesData, 12, &kept);
  bs->AllocatePool(EfiBootServicesData, 4, &freed);
  bs->FreePool(freed);
  EXPECT_EQ(p.ReportLeaksSince(mark, "end of test"), 1u);
  ASSERT_EQ(p.Misuse().size(), 1u);
  EXPECT_NE(p.Misuse()[0].find("12 bytes"), std::string::npos) << p.Misuse()[0];
  EXPECT_NE(p.Misuse()[0].find("end of test"), std::string::npos);
  bs->FreePool(before);
  bs->FreePool(kept);
}

TEST_F(PoolTest, FreshPoolIsNotZeroed) {
  void *buffer = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 64, &buffer), EFI_SUCCESS);
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], BootServicesModel::kFreshPoolFill) << i;
  // A fill of zero would hide code that forgets to initialise its buffer.
  EXPECT_NE(BootServicesModel::kFreshPoolFill, 0);
  bs->FreePool(buffer);
}

TEST_F(PoolTest, BadFreesAreRefusedAndReported) {
  void *buffer = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &buffer), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePool(buffer), EFI_SUCCESS);

  int not_pool = 0;
  struct Case {
    const char *What;
    void *Pointer;
    const char *Reported;
  };
  // The first row needs the model to remember addresses it has released; otherwise a double free
  // would look like any unknown pointer.
  const Case cases[] = {
      {"double free", buffer, "already freed"},
      {"stack address", &not_pool, "unknown"},
      {"null", nullptr, "unknown"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // The rows share one platform and its log keeps growing, so each row counts from the size it
    // found.
    const size_t reports = p.Misuse().size();
    EXPECT_EQ(bs->FreePool(c.Pointer), EFI_INVALID_PARAMETER);
    ASSERT_EQ(p.Misuse().size(), reports + 1);
    EXPECT_NE(p.Misuse().back().find(c.Reported), std::string::npos) << p.Misuse().back();
  }
}

TEST_F(PoolTest, PoolServicesAboveNotifyAreMisuse) {
  void *buffer = nullptr;
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &buffer), EFI_SUCCESS);
  EXPECT_TRUE(p.Misuse().empty());
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  // The free still succeeds at this level, so the report is the only sign of the misuse.
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  bs->RestoreTPL(old);
  ASSERT_EQ(p.Misuse().size(), 1u);
  EXPECT_NE(p.Misuse()[0].find("FreePool"), std::string::npos);
}

TEST_F(PoolTest, PlatformTeardownReleasesOutstandingPool) {
  // Leaks are the test's to check; the platform must not add its own when it goes.
  auto *other = new Platform;
  void *buffer = nullptr;
  // The newest platform is the active one, so this block belongs to it and is still outstanding
  // when it is deleted.
  ASSERT_EQ(other->SystemTable()->BootServices->AllocatePool(EfiBootServicesData, 32, &buffer),
            EFI_SUCCESS);
  delete other;
  EXPECT_EQ(Platform::Active(), &p);
}

}  // namespace

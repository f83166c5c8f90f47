// Task priority levels: the level moves only the ways real firmware allows,
// and every call is recorded with the level in force.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using platform::Platform;

// Moves the task priority level through RaiseTPL and RestoreTPL and checks the level, the misuse
// log and the call log on the platform object. A raise may go up or stay level and a restore may
// go down; a move the wrong way is reported and changes nothing. The last test covers the memory
// services CopyMem and SetMem.
class TplTest : public ::testing::Test {
 protected:
  Platform p;
  EFI_BOOT_SERVICES *bs = p.SystemTable()->BootServices;
};

TEST_F(TplTest, RaiseReturnsThePreviousLevelAndRestoreGoesBack) {
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_APPLICATION);
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_CALLBACK);
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_NOTIFY) << "raising to the same level is allowed";
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(p.Boot().CurrentTpl(), TPL_CALLBACK);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(p.Boot().CurrentTpl(), TPL_APPLICATION);
  EXPECT_TRUE(p.Misuse().empty());
}

TEST_F(TplTest, WrongDirectionsAreReportedAndLeaveTheLevel) {
  struct Case {
    const char *What;
    bool Raise;
    EFI_TPL Level;
  };
  const Case cases[] = {
      {"raise below the current level", true, TPL_APPLICATION},
      {"raise past TPL_HIGH_LEVEL", true, TPL_HIGH_LEVEL + 1},
      {"restore above the current level", false, TPL_HIGH_LEVEL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // Gives each row an empty log and a known starting level, and becomes the active platform
    // until the end of the iteration.
    Platform fresh;
    EFI_BOOT_SERVICES *table = fresh.SystemTable()->BootServices;
    table->RaiseTPL(TPL_CALLBACK);
    if (c.Raise) {
      // RaiseTPL has no status to return, so even a refused raise answers with the current level.
      EXPECT_EQ(table->RaiseTPL(c.Level), TPL_CALLBACK);
    } else {
      table->RestoreTPL(c.Level);
    }
    EXPECT_EQ(fresh.Boot().CurrentTpl(), TPL_CALLBACK);
    EXPECT_EQ(fresh.Misuse().size(), 1u);
  }
}

TEST_F(TplTest, EveryServiceCallIsRecordedWithItsLevel) {
  void *buffer = nullptr;
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->AllocatePool(EfiBootServicesData, 4, &buffer);
  bs->SetMem(buffer, 4, 0);
  bs->RestoreTPL(old);
  bs->FreePool(buffer);

  struct Expected {
    const char *Service;
    EFI_TPL Tpl;
  };
  // A call is recorded with the level in force on entry: RaiseTPL shows the level it left, and
  // RestoreTPL the one it was about to leave.
  const Expected expected[] = {
      {"RaiseTPL", TPL_APPLICATION}, {"AllocatePool", TPL_NOTIFY},  {"SetMem", TPL_NOTIFY},
      {"RestoreTPL", TPL_NOTIFY},    {"FreePool", TPL_APPLICATION},
  };
  ASSERT_EQ(p.Calls().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(p.Calls()[i].Service, expected[i].Service) << i;
    EXPECT_EQ(p.Calls()[i].Tpl, expected[i].Tpl) << i;
  }
  p.ClearCalls();
  EXPECT_TRUE(p.Calls().empty());
}

TEST_F(TplTest, CopyMemKeepsOverlappingBytesAndSetMemFills) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The destination overlaps the end of the source, so a plain ascending byte copy would read
  // bytes it had already overwritten and give 1, 2, 1, 2, 1, 2, 1, 8.
  bs->CopyMem(bytes + 2, bytes, 5);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
  // The overlap now runs the other way, which a plain descending copy would spoil.
  bs->CopyMem(bytes, bytes + 3, 5);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{2, 3, 4, 5, 8, 4, 5, 8}));
  // The size comes before the value, the reverse of memset.
  bs->SetMem(bytes + 1, 3, 0xEE);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
            (std::vector<uint8_t>{2, 0xEE, 0xEE, 0xEE, 8, 4, 5, 8}));
  bs->CopyMem(nullptr, nullptr, 0);
  bs->SetMem(nullptr, 0, 0);
}

}  // namespace

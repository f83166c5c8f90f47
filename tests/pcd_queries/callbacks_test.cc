// Set-callbacks: one list per token under both naming forms, the duplicate
// rule, registration order, the calls the writes make, and lists changed by
// the callbacks themselves while a set walks them.
#include <functional>

#include <gtest/gtest.h>

#include <cstring>

#include "pcd/callbacks.h"
#include "tests/pcd_queries/fixtures.h"
#include "tests/pcd_rig/callback_recorder.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_test {
namespace {

// The recorder's three callbacks.
constexpr EFI_PCD_PROTOCOL_CALLBACK CallbackA = CallbackRecorder::A;
constexpr EFI_PCD_PROTOCOL_CALLBACK CallbackB = CallbackRecorder::B;
constexpr EFI_PCD_PROTOCOL_CALLBACK CallbackC = CallbackRecorder::C;

class CallbackTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    desc_ = WorkedDescription();
    ASSERT_TRUE(rig_.StartWith(desc_));
    CallbackRecorder::Reset(&rig_.Plat());
    alpha_ = SpaceGuid(desc_, "Alpha");
    beta_ = SpaceGuid(desc_, "Beta");
  }
  void TearDown() override {
    CallbackRecorder::Reset(nullptr);
    EXPECT_TRUE(rig_.Plat().Misuse().empty()) << rig_.Plat().Misuse().front();
  }

  // Sets plain token 2 (UINT16) by number.
  EFI_STATUS SetWord(UINT16 value) { return rig_.Token->TokenSet16(2, value); }
  EFI_STATUS On(const EFI_GUID *guid, UINTN token, EFI_PCD_PROTOCOL_CALLBACK fn) {
    return rig_.Pcd->CallbackOnSet(guid, token, fn);
  }
  EFI_STATUS Off(const EFI_GUID *guid, UINTN token, EFI_PCD_PROTOCOL_CALLBACK fn) {
    return rig_.Pcd->CancelCallback(guid, token, fn);
  }

  nlohmann::json desc_;
  Rig rig_{GetParam()};
  EFI_GUID alpha_{}, beta_{};
};

TEST_P(CallbackTest, BothTablesHoldTheSameOperations) {
  EXPECT_EQ(rig_.Pcd->CallbackOnSet, rig_.Token->CallbackOnSet);
  EXPECT_EQ(rig_.Pcd->CancelCallback, rig_.Token->CancelCallback);
}

TEST_P(CallbackTest, BothNamingFormsShareOneList) {
  // (Alpha, 16) resolves to token 4.
  ASSERT_EQ(On(&alpha_, 16, CallbackA), EFI_SUCCESS);
  ASSERT_EQ(rig_.Token->CallbackOnSet(nullptr, 4, CallbackA), EFI_SUCCESS);
  ASSERT_EQ(rig_.Pcd->Set32(&alpha_, 16, 0x11223344), EFI_SUCCESS);
  ASSERT_EQ(CallbackRecorder::Order(), "A");
  EXPECT_TRUE(CallbackRecorder::Calls[0].Guid.has_value());
  EXPECT_EQ(std::memcmp(&*CallbackRecorder::Calls[0].Guid, &alpha_, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(CallbackRecorder::Calls[0].Token, 16u);
  EXPECT_EQ(CallbackRecorder::Calls[0].Value(), 0x11223344u);
  EXPECT_EQ(CallbackRecorder::Calls[0].Size, 4u);

  // One cancel in the other form removes the single registration.
  EXPECT_EQ(Off(nullptr, 4, CallbackA), EFI_SUCCESS);
  EXPECT_EQ(Off(&alpha_, 16, CallbackA), EFI_INVALID_PARAMETER);
  CallbackRecorder::Calls.clear();
  ASSERT_EQ(rig_.Pcd->Set32(&alpha_, 16, 1), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "");
}

TEST_P(CallbackTest, RegistrationOrderAndReregistrationToTheTail) {
  ASSERT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);
  ASSERT_EQ(On(nullptr, 2, CallbackB), EFI_SUCCESS);
  ASSERT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);  // duplicate: no change
  ASSERT_EQ(SetWord(0x0102), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "AB");
  for (const CallbackCall &call : CallbackRecorder::Calls) {
    EXPECT_FALSE(call.Guid.has_value());
    EXPECT_EQ(call.Token, 2u);
    EXPECT_EQ(call.Value(), 0x0102u);
    EXPECT_EQ(call.Size, 2u);
  }

  ASSERT_EQ(Off(nullptr, 2, CallbackA), EFI_SUCCESS);
  ASSERT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);
  CallbackRecorder::Calls.clear();
  ASSERT_EQ(SetWord(3), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "BA");
}

TEST_P(CallbackTest, RefusedRegistrationsTouchNoList) {
  const EFI_GUID unknown = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  struct Case {
    const EFI_GUID *Guid;
    UINTN Token;
    EFI_PCD_PROTOCOL_CALLBACK Fn;
    EFI_STATUS Expected;
  } cases[] = {
      {nullptr, 2, nullptr, EFI_INVALID_PARAMETER},
      {nullptr, 0, nullptr, EFI_INVALID_PARAMETER},  // null function is tested first
      {nullptr, 0, CallbackA, EFI_NOT_FOUND},
      {nullptr, 12, CallbackA, EFI_NOT_FOUND},  // TotalTokenCount + 1
      {&alpha_, 99, CallbackA, EFI_NOT_FOUND},  // space known, number not
      {&unknown, 16, CallbackA, EFI_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Token);
    rig_.Plat().ClearCalls();
    EXPECT_EQ(On(c.Guid, c.Token, c.Fn), c.Expected);
    EXPECT_EQ(Off(c.Guid, c.Token, c.Fn), c.Expected);
    if (c.Fn == nullptr) {
      for (const auto &call : rig_.Plat().Calls()) EXPECT_NE(call.Service, "RaiseTPL");
    }
  }
  // Never registered, and cancelled twice.
  EXPECT_EQ(Off(nullptr, 2, CallbackB), EFI_INVALID_PARAMETER);
  ASSERT_EQ(On(nullptr, 2, CallbackB), EFI_SUCCESS);
  EXPECT_EQ(Off(nullptr, 2, CallbackB), EFI_SUCCESS);
  EXPECT_EQ(Off(nullptr, 2, CallbackB), EFI_INVALID_PARAMETER);
  ASSERT_EQ(SetWord(1), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "");
}

TEST_P(CallbackTest, PoolExhaustionLeavesTheListUnchanged) {
  ASSERT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);
  rig_.Plat().Boot().FailAllocation(1);
  EXPECT_EQ(On(nullptr, 2, CallbackB), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(SetWord(1), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "A");
  ASSERT_EQ(On(nullptr, 2, CallbackB), EFI_SUCCESS);
  CallbackRecorder::Calls.clear();
  ASSERT_EQ(SetWord(1), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "AB");
}

TEST_P(CallbackTest, WhichSetsCallWhom) {
  // Token 5 is (Beta, 32), 8-bit, in the PEI external range; token 1 is plain 8-bit.
  ASSERT_EQ(On(nullptr, 5, CallbackA), EFI_SUCCESS);
  ASSERT_EQ(On(nullptr, 1, CallbackB), EFI_SUCCESS);

  // External token by number: no call.
  EXPECT_EQ(rig_.Token->TokenSet8(5, 7), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "");
  // By GUID: called with the GUID and the external number.
  EXPECT_EQ(rig_.Pcd->Set8(&beta_, 32, 7), EFI_SUCCESS);
  ASSERT_EQ(CallbackRecorder::Order(), "A");
  EXPECT_TRUE(CallbackRecorder::Calls[0].Guid.has_value());
  EXPECT_EQ(CallbackRecorder::Calls[0].Token, 32u);

  // A wrong size by GUID still announces the value, then fails.
  CallbackRecorder::Calls.clear();
  EXPECT_EQ(rig_.Pcd->Set16(&beta_, 32, 0x0506), EFI_INVALID_PARAMETER);
  ASSERT_EQ(CallbackRecorder::Order(), "A");
  EXPECT_EQ(CallbackRecorder::Calls[0].Size, 2u);
  EXPECT_EQ(CallbackRecorder::Calls[0].Value(), 0x0506u);
  EXPECT_EQ(rig_.Token->TokenGet8(5), 7);

  // A wrong size by number calls nothing.
  CallbackRecorder::Calls.clear();
  EXPECT_EQ(rig_.Token->TokenSet16(1, 9), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CallbackRecorder::Order(), "");
  EXPECT_EQ(rig_.Token->TokenSet8(1, 9), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "B");
}

TEST_P(CallbackTest, CallbacksRunAtTheCallersTplAndSeeTheOldValue) {
  ASSERT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);
  UINT16 seen = 0;
  CallbackRecorder::OnA = [&] { seen = rig_.Token->TokenGet16(2); };
  ASSERT_EQ(SetWord(0x1111), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Calls.back().Tpl, TPL_APPLICATION);
  EXPECT_EQ(seen, 2);  // the built value

  EFI_BOOT_SERVICES *bs = rig_.Plat().SystemTable()->BootServices;
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(SetWord(0x2222), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_EQ(CallbackRecorder::Calls.back().Tpl, TPL_CALLBACK);
  EXPECT_EQ(seen, 0x1111);
  EXPECT_EQ(rig_.Token->TokenGet16(2), 0x2222);
}

// Lists changed from inside the walk of the same token.
TEST_P(CallbackTest, CancelDuringTheWalk) {
  struct Case {
    const char *Name;
    char Cancelled;  // cancelled by A during the first set
    const char *First, *Second;
  } cases[] = {
      {"a later entry is not called", 'B', "AC", "AC"},
      {"the running entry itself", 'A', "ABC", "BC"},
      {"the last entry", 'C', "AB", "AB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    for (auto fn : {CallbackA, CallbackB, CallbackC}) ASSERT_EQ(On(nullptr, 2, fn), EFI_SUCCESS);
    EFI_PCD_PROTOCOL_CALLBACK victim = c.Cancelled == 'A'   ? CallbackA
                                       : c.Cancelled == 'B' ? CallbackB
                                                            : CallbackC;
    EFI_STATUS cancel_status = EFI_NOT_READY;
    CallbackRecorder::OnA = [&] {
      cancel_status = Off(nullptr, 2, victim);
      CallbackRecorder::OnA = nullptr;
    };
    size_t blocks = rig_.Plat().Boot().OutstandingBlocks();
    CallbackRecorder::Calls.clear();
    ASSERT_EQ(SetWord(1), EFI_SUCCESS);
    EXPECT_EQ(cancel_status, EFI_SUCCESS);
    EXPECT_EQ(CallbackRecorder::Order(), c.First);
    // The cancelled entry is released once the walk is over.
    EXPECT_EQ(rig_.Plat().Boot().OutstandingBlocks(), blocks - 1);
    CallbackRecorder::Calls.clear();
    ASSERT_EQ(SetWord(2), EFI_SUCCESS);
    EXPECT_EQ(CallbackRecorder::Order(), c.Second);
    for (auto fn : {CallbackA, CallbackB, CallbackC}) Off(nullptr, 2, fn);
  }
}

TEST_P(CallbackTest, RegisterDuringTheWalkIsCalledAtItsEnd) {
  ASSERT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);
  ASSERT_EQ(On(nullptr, 2, CallbackB), EFI_SUCCESS);
  CallbackRecorder::OnA = [&] { EXPECT_EQ(On(nullptr, 2, CallbackC), EFI_SUCCESS); };
  ASSERT_EQ(SetWord(1), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "ABC");
  CallbackRecorder::Calls.clear();
  ASSERT_EQ(SetWord(2), EFI_SUCCESS);  // C is registered once
  EXPECT_EQ(CallbackRecorder::Order(), "ABC");
}

TEST_P(CallbackTest, CancelAndReregisterDuringTheWalk) {
  // A cancels B and registers it again: the old B is skipped, the new one
  // joined the tail and is called at the end.
  for (auto fn : {CallbackA, CallbackB, CallbackC}) ASSERT_EQ(On(nullptr, 2, fn), EFI_SUCCESS);
  CallbackRecorder::OnA = [&] {
    EXPECT_EQ(Off(nullptr, 2, CallbackB), EFI_SUCCESS);
    EXPECT_EQ(On(nullptr, 2, CallbackB), EFI_SUCCESS);
    CallbackRecorder::OnA = nullptr;
  };
  ASSERT_EQ(SetWord(1), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "ACB");
  CallbackRecorder::Calls.clear();
  ASSERT_EQ(SetWord(2), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "ACB");
}

// The "re-arm" pattern: a callback that cancels and registers itself again.
// One set calls it once and returns, and the entries do not pile up.
TEST_P(CallbackTest, ReArmingCallbackIsCalledOncePerSet) {
  ASSERT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);
  ASSERT_EQ(On(nullptr, 2, CallbackB), EFI_SUCCESS);
  int rearmed = 0;
  std::function<void()> rearm = [&] {
    EXPECT_EQ(Off(nullptr, 2, CallbackA), EFI_SUCCESS);
    EXPECT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);
    ++rearmed;
    CallbackRecorder::OnA = rearm;
  };
  CallbackRecorder::OnA = rearm;
  size_t blocks = rig_.Plat().Boot().OutstandingBlocks();
  for (int set = 1; set <= 3; ++set) {
    CallbackRecorder::Calls.clear();
    ASSERT_EQ(SetWord(set), EFI_SUCCESS);
    // Re-armed, A joins the tail: it comes after B from the second set on.
    EXPECT_EQ(CallbackRecorder::Order(), set == 1 ? "AB" : "BA");
    EXPECT_EQ(rearmed, set);
    EXPECT_EQ(rig_.Plat().Boot().OutstandingBlocks(), blocks);
  }
  CallbackRecorder::OnA = nullptr;
}

TEST_P(CallbackTest, NestedSetCancelsForTheOuterWalk) {
  // A sets the same token again; in that inner walk B cancels C, so neither
  // walk calls C, and C is released only after the outer walk.
  for (auto fn : {CallbackA, CallbackB, CallbackC}) ASSERT_EQ(On(nullptr, 2, fn), EFI_SUCCESS);
  CallbackRecorder::OnA = [&] {
    CallbackRecorder::OnA = nullptr;
    CallbackRecorder::OnB = [&] {
      CallbackRecorder::OnB = nullptr;
      EXPECT_EQ(Off(nullptr, 2, CallbackC), EFI_SUCCESS);
    };
    EXPECT_EQ(SetWord(7), EFI_SUCCESS);
  };
  size_t blocks = rig_.Plat().Boot().OutstandingBlocks();
  ASSERT_EQ(SetWord(1), EFI_SUCCESS);
  EXPECT_EQ(CallbackRecorder::Order(), "AABB");
  EXPECT_EQ(rig_.Plat().Boot().OutstandingBlocks(), blocks - 1);
  EXPECT_EQ(rig_.Token->TokenGet16(2), 1);  // the outer store came last
}

// Nested sets that re-register callbacks. Every action stops once the calls
// pass kStepLimit, so a set that would not end otherwise ends and fails the
// check instead of hanging the test.
constexpr size_t kStepLimit = 2000;
bool StillStepping() { return CallbackRecorder::Calls.size() < kStepLimit; }

TEST_P(CallbackTest, NestedSetsOfReregisteredCallbacksEnd) {
  // A cancels C, B registers C again, C sets the token: each nested walk
  // meets a new entry of C, which the walks that called C already must skip.
  struct Case {
    const char *Name;
    bool Guarded;  // C sets the token only when not already inside C
    std::string Order;
  } cases[] = {
      {"behind a re-entrancy guard", true, "ABCABC"},
      // Without a guard the sets nest until the depth limit calls nothing.
      {"without a guard", false,
       [] {
         std::string order;
         for (UINTN depth = 0; depth < CALLBACK_WALK_DEPTH_LIMIT; ++depth) order += "ABC";
         return order;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    for (auto fn : {CallbackA, CallbackB, CallbackC}) ASSERT_EQ(On(nullptr, 2, fn), EFI_SUCCESS);
    bool inside_c = false;
    CallbackRecorder::OnA = [&] {
      if (StillStepping()) EXPECT_EQ(Off(nullptr, 2, CallbackC), EFI_SUCCESS);
    };
    CallbackRecorder::OnB = [&] {
      if (StillStepping()) EXPECT_EQ(On(nullptr, 2, CallbackC), EFI_SUCCESS);
    };
    CallbackRecorder::OnC = [&] {
      if (!StillStepping() || (c.Guarded && inside_c)) return;
      inside_c = true;
      EXPECT_EQ(SetWord(7), EFI_SUCCESS);
      inside_c = false;
    };
    size_t blocks = rig_.Plat().Boot().OutstandingBlocks();
    for (int set = 1; set <= 2; ++set) {
      CallbackRecorder::Calls.clear();
      ASSERT_EQ(SetWord(1), EFI_SUCCESS);
      EXPECT_EQ(CallbackRecorder::Order(), c.Order);
      // Every entry left behind by the nested walks was released.
      EXPECT_EQ(rig_.Plat().Boot().OutstandingBlocks(), blocks);
    }
    CallbackRecorder::OnA = CallbackRecorder::OnB = CallbackRecorder::OnC = nullptr;
    for (auto fn : {CallbackA, CallbackB, CallbackC}) Off(nullptr, 2, fn);
  }
}

TEST_P(CallbackTest, GuardedReArmingCallbackThatSetsItsOwnTokenEnds) {
  // A re-arms itself and, once, sets its own token: the inner set calls B
  // and the re-armed A, and neither walk calls A's newer entries again.
  ASSERT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);
  ASSERT_EQ(On(nullptr, 2, CallbackB), EFI_SUCCESS);
  bool inside_a = false;
  CallbackRecorder::OnA = [&] {
    if (!StillStepping()) return;
    EXPECT_EQ(Off(nullptr, 2, CallbackA), EFI_SUCCESS);
    EXPECT_EQ(On(nullptr, 2, CallbackA), EFI_SUCCESS);
    if (inside_a) return;
    inside_a = true;
    EXPECT_EQ(SetWord(7), EFI_SUCCESS);
    inside_a = false;
  };
  size_t blocks = rig_.Plat().Boot().OutstandingBlocks();
  for (int set = 1; set <= 3; ++set) {
    CallbackRecorder::Calls.clear();
    ASSERT_EQ(SetWord(set), EFI_SUCCESS);
    // Re-armed, A joins the tail: from the second set on it comes after B.
    EXPECT_EQ(CallbackRecorder::Order(), set == 1 ? "ABAB" : "BABA");
    EXPECT_EQ(rig_.Plat().Boot().OutstandingBlocks(), blocks);
    EXPECT_EQ(rig_.Token->TokenGet16(2), set);  // the outer store came last
  }
  CallbackRecorder::OnA = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Drivers, CallbackTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

}  // namespace
}  // namespace pcd_test

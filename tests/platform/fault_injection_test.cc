// Fault plans: which call fails, with which status, and that a failed call
// changes nothing.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/platform/test_guids.h"

namespace {

using platform::FaultPlan;
using platform::Platform;
using platform_test::kGuidA;

// Which of six allocations succeed under each plan.
TEST(FaultInjection, AllocationPlansPickTheirCalls) {
  struct Case {
    const char *What;
    uint64_t Nth;
    bool FromNth;
    // One entry for each allocation made after the plan was added.
    std::vector<bool> Succeeds;
  };
  // With Nth 3, a single fault fails call 3 and lets 4 to 6 through, while a lasting one fails 3,
  // 4, 5 and 6.
  const Case cases[] = {
      {"the next one", 1, false, {false, true, true, true, true, true}},
      {"the third", 3, false, {true, true, false, true, true, true}},
      {"from the third on", 3, true, {true, true, false, false, false, false}},
      {"from the next on", 1, true, {false, false, false, false, false, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    Platform p;
    EFI_BOOT_SERVICES *bs = p.SystemTable()->BootServices;
    // Counting starts when the plan is added, not at the first allocation ever.
    void *earlier = nullptr;
    ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &earlier), EFI_SUCCESS);
    if (c.FromNth) {
      p.Boot().FailAllocationsFrom(c.Nth);
    } else {
      p.Boot().FailAllocation(c.Nth);
    }
    for (size_t i = 0; i < c.Succeeds.size(); ++i) {
      // The platform's own address is neither null nor anything the pool can hand out, so a buffer
      // that was left alone can be told from one that was set to null.
      void *sentinel = &p;
      void *buffer = sentinel;
      // Read anew on each pass, because successful allocations are not freed and the count keeps
      // growing.
      const size_t blocks = p.Boot().OutstandingBlocks();
      EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, 4, &buffer);
      if (c.Succeeds[i]) {
        EXPECT_EQ(status, EFI_SUCCESS) << i;
        EXPECT_EQ(p.Boot().OutstandingBlocks(), blocks + 1);
      } else {
        EXPECT_EQ(status, EFI_OUT_OF_RESOURCES) << i;
        EXPECT_EQ(buffer, sentinel) << "a failed call writes nothing";
        EXPECT_EQ(p.Boot().OutstandingBlocks(), blocks);
      }
    }
    // Matters for the lasting plans, which would fail the next allocation too.
    p.Boot().ClearAllocationFaults();
    void *after = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &after), EFI_SUCCESS);
  }
}

// Each plan counts the calls of its own service only, so five plans can be armed together without
// disturbing one another.
TEST(FaultInjection, AnyServiceFailsWithThePlannedStatusAndNoEffect) {
  Platform p;
  EFI_BOOT_SERVICES *bs = p.SystemTable()->BootServices;
  EFI_RUNTIME_SERVICES *rt = p.SystemTable()->RuntimeServices;
  int interface = 0;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &interface),
            EFI_SUCCESS);
  // Stored directly instead of through SetVariable, giving the later checks a known value to
  // compare with.
  p.Variables().Put(u"Kept", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2});

  p.Boot().AddFault(FaultPlan{"LocateProtocol", 1, false, EFI_DEVICE_ERROR, 0});
  // Nth is 2, so of the three HandleProtocol calls below only the middle one is denied.
  p.Boot().AddFault(FaultPlan{"HandleProtocol", 2, false, EFI_ACCESS_DENIED, 0});
  p.Boot().AddFault(
      FaultPlan{"InstallMultipleProtocolInterfaces", 1, false, EFI_OUT_OF_RESOURCES, 0});
  p.Boot().AddFault(FaultPlan{"SetVariable", 1, true, EFI_WRITE_PROTECTED, 0});
  p.Boot().AddFault(FaultPlan{"GetVariable", 1, false, EFI_DEVICE_ERROR, 0});

  void *found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_DEVICE_ERROR);
  // The plan was for one call and is now spent, so the same lookup succeeds.
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &found), EFI_SUCCESS);
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &found), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &found), EFI_SUCCESS);

  // A failed installation must neither create a handle nor write to the caller's, so both the
  // count and the null handle are compared.
  const size_t handles = p.Boot().Handles().size();
  EFI_HANDLE fresh = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &platform_test::kGuidB, &interface,
                                                  nullptr),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(p.Boot().Handles().size(), handles);

  const uint8_t data[] = {9};
  // Two rounds, because this plan has FromNth set: a one-time fault would let the second write
  // through and replace {1, 2} with {9}.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rt->SetVariable(reinterpret_cast<const CHAR16 *>(u"Kept"), &kGuidA,
                              EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, data),
              EFI_WRITE_PROTECTED);
  }
  EXPECT_EQ(p.Variables().Find(u"Kept", kGuidA)->Data, (std::vector<uint8_t>{1, 2}));

  uint8_t out[4] = {};
  UINTN size = sizeof(out);
  EXPECT_EQ(rt->GetVariable(reinterpret_cast<const CHAR16 *>(u"Kept"), &kGuidA, nullptr, &size,
                            out),
            EFI_DEVICE_ERROR);
  // A real read would have set the size to 2, the length of the stored data; the 4 shows that the
  // fault struck before any output was written.
  EXPECT_EQ(size, sizeof(out));
  EXPECT_EQ(rt->GetVariable(reinterpret_cast<const CHAR16 *>(u"Kept"), &kGuidA, nullptr, &size,
                            out),
            EFI_SUCCESS);

  // The SetVariable plan has no end of its own, so the write succeeds only once the faults are
  // cleared.
  p.Boot().ClearFaults();
  EXPECT_EQ(rt->SetVariable(reinterpret_cast<const CHAR16 *>(u"Kept"), &kGuidA,
                            EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, data),
            EFI_SUCCESS);
}

}  // namespace

// The frame as every deliverable builds it: no revision check, not unloadable.
#include <vector>

#include "frame_fixture.h"

namespace frame_test {
namespace {

using Names = std::vector<std::string>;

TEST_F(Frame, RunsConstructorsInOrderThenTheEntryWithTheEntrysArguments) {
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_EQ(HookNames(), (Names{"failing constructor", "last constructor", "entry"}));
  for (const HookCall &call : Calls) {
    EXPECT_EQ(call.ImageHandle, Image.Handle) << call.Hook;
    EXPECT_EQ(call.SystemTable, Firmware.SystemTable()) << call.Hook;
  }
  // SetUp cleared the globals, so these values were bound during this Enter.
  EXPECT_EQ(ImageHandle, Image.Handle);
  EXPECT_EQ(SystemTable, Firmware.SystemTable());
  EXPECT_EQ(BootServices, Firmware.SystemTable()->BootServices);
}

// UEFI error codes have the top bit set and warnings do not. A warning from the entry therefore
// counts as success and leaves the destructors unrun, although its status is not zero.
TEST_F(Frame, DestructorsRunOnlyWhenTheEntryFailsAndItsStatusIsReturned) {
  struct Case {
    EFI_STATUS Status;
    bool Destructed;
  } cases[] = {
      {EFI_SUCCESS, false},
      {EFI_WARN_BUFFER_TOO_SMALL, false},
      {EFI_NOT_FOUND, true},
      {EFI_OUT_OF_RESOURCES, true},
  };
  for (const Case &c : cases) {
    // Reset comes first because it also puts EntryStatus back to success; it empties Calls so that
    // hooks of the previous case are not counted again.
    Reset();
    EntryStatus = c.Status;
    EXPECT_EQ(Enter(), c.Status);
    Names expected = {"failing constructor", "last constructor", "entry"};
    if (c.Destructed) {
      expected.push_back("first destructor");
      expected.push_back("second destructor");
    }
    EXPECT_EQ(HookNames(), expected) << "status " << c.Status;
    for (const HookCall &call : Calls) {
      EXPECT_EQ(call.ImageHandle, Image.Handle) << call.Hook;
      EXPECT_EQ(call.SystemTable, Firmware.SystemTable()) << call.Hook;
    }
  }
}

TEST_F(Frame, AcceptsAnyRevisionWhenNoneIsRequired) {
  for (UINT32 revision : {0u, 1u, 0xFFFFFFFFu}) {
    Reset();
    SetRevision(revision);
    EXPECT_EQ(Enter(), EFI_SUCCESS) << "revision " << revision;
    // With the entry as the last hook, the run got past the revision check and no destructor
    // followed.
    EXPECT_EQ(HookNames().back(), "entry");
  }
}

// Unloadable means here that the image cannot be unloaded: the frame leaves the Unload pointer
// null.
TEST_F(Frame, LeavesTheImageUnloadable) {
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_EQ(Image.Loaded.Unload, nullptr);
}

}  // namespace
}  // namespace frame_test

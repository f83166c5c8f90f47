// The frame built unloadable (FRAME_UNLOAD_ENABLED non-zero).
#include "frame_fixture.h"

namespace frame_test {
namespace {

using Names = std::vector<std::string>;

TEST_F(Frame, InstallsDriverUnloadInTheLoadedImage) {
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_EQ(Image.Loaded.Unload, &DriverUnload);
}

TEST_F(Frame, UnloadRunsModuleUnloadThenTheDestructorsWithTheBoundTable) {
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  ASSERT_NE(Image.Loaded.Unload, nullptr);
  Calls.clear();
  EXPECT_EQ(Image.Loaded.Unload(Image.Handle), EFI_SUCCESS);
  EXPECT_EQ(HookNames(), (Names{"unload", "first destructor", "second destructor"}));
  EXPECT_EQ(Calls[0].ImageHandle, Image.Handle);
  EXPECT_EQ(Calls[1].SystemTable, Firmware.SystemTable());
  EXPECT_EQ(Calls[2].SystemTable, Firmware.SystemTable());
}

TEST_F(Frame, AFailedModuleUnloadSkipsTheDestructorsAndIsReturned) {
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  Calls.clear();
  UnloadStatus = EFI_ACCESS_DENIED;
  EXPECT_EQ(Image.Loaded.Unload(Image.Handle), EFI_ACCESS_DENIED);
  EXPECT_EQ(HookNames(), (Names{"unload"}));
}

TEST_F(Frame, GoesOnWithoutALoadedImageProtocol) {
  EFI_HANDLE bare = Firmware.Boot().NewHandle();
  EntryStatus = EFI_WARN_BUFFER_TOO_SMALL;
  EXPECT_EQ(DriverEntry(bare, Firmware.SystemTable()), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(HookNames(), (Names{"failing constructor", "last constructor", "entry"}));
  EXPECT_EQ(Image.Loaded.Unload, nullptr);
}

}  // namespace
}  // namespace frame_test

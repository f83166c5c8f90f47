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
  // Drops the hooks recorded during entry, so only those run by the unload are compared.
  Calls.clear();
  EXPECT_EQ(Image.Loaded.Unload(Image.Handle), EFI_SUCCESS);
  EXPECT_EQ(HookNames(), (Names{"unload", "first destructor", "second destructor"}));
  EXPECT_EQ(Calls[0].ImageHandle, Image.Handle);
  // Unload receives just an image handle, so the table passed to the destructors has to be the one
  // bound at entry.
  EXPECT_EQ(Calls[1].SystemTable, Firmware.SystemTable());
  EXPECT_EQ(Calls[2].SystemTable, Firmware.SystemTable());
}

TEST_F(Frame, AFailedModuleUnloadSkipsTheDestructorsAndIsReturned) {
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  Calls.clear();
  UnloadStatus = EFI_ACCESS_DENIED;
  EXPECT_EQ(Image.Loaded.Unload(Image.Handle), EFI_ACCESS_DENIED);
  // A driver that refuses to unload stays loaded and still needs what its destructors would take
  // down.
  EXPECT_EQ(HookNames(), (Names{"unload"}));
}

// Neither a handle without the protocol nor one carrying it with a null
// interface may stop the frame or be read through.
TEST_F(Frame, GoesOnWithoutALoadedImageRecord) {
  EFI_HANDLE bare = Firmware.Boot().NewHandle();
  EFI_HANDLE null_record = Firmware.Boot().NewHandle();
  ASSERT_EQ(Firmware.Boot().AddProtocol(null_record, EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr),
            EFI_SUCCESS);
  for (EFI_HANDLE image : {bare, null_record}) {
    Reset();
    // A warning shows that the returned status is the entry's own and not a fixed success or the
    // error of the failed lookup. As it is no error, no destructor runs either.
    EntryStatus = EFI_WARN_BUFFER_TOO_SMALL;
    EXPECT_EQ(DriverEntry(image, Firmware.SystemTable()), EFI_WARN_BUFFER_TOO_SMALL);
    EXPECT_EQ(HookNames(), (Names{"failing constructor", "last constructor", "entry"}));
  }
}

}  // namespace
}  // namespace frame_test

// A platform with a loaded image for the frame, and the frame's hooks reset.
#pragma once

#include "frame_module.h"
#include "runtime/entry_frame.h"
#include "runtime_fixture.h"

namespace frame_test {

class Frame : public testing::Test {
 protected:
  platform::Platform Firmware;
  runtime_test::DriverImage Image{Firmware, nullptr};

  void SetUp() override {
    runtime_test::ClearBindings();
    Reset();
  }
  void TearDown() override { runtime_test::ClearBindings(); }

  EFI_STATUS Enter() { return DriverEntry(Image.Handle, Firmware.SystemTable()); }
  void SetRevision(UINT32 revision) { Firmware.SystemTable()->Hdr.Revision = revision; }
};

}  // namespace frame_test

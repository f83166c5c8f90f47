// A platform model with a loaded driver image on it and the runtime's
// bindings made against it, as the entry frame's constructors leave them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "runtime/bindings.h"
#include "runtime/uefi/loaded_image.h"

namespace runtime_test {

// The image's own loaded-image record, installed on a new image handle.
struct DriverImage {
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  EFI_HANDLE Handle = nullptr;

  DriverImage(platform::Platform &firmware, EFI_HANDLE device) {
    Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Loaded.SystemTable = firmware.SystemTable();
    Loaded.DeviceHandle = device;
    Loaded.ImageCodeType = EfiBootServicesCode;
    Loaded.ImageDataType = EfiBootServicesData;
    Handle = firmware.Boot().NewHandle();
    EXPECT_EQ(firmware.Boot().AddProtocol(Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &Loaded),
              EFI_SUCCESS);
  }
};

// Every driver-wide binding back to its load-time value.
inline void ClearBindings() {
  ImageHandle = nullptr;
  SystemTable = nullptr;
  BootServices = nullptr;
  RuntimeServices = nullptr;
  HobList = nullptr;
}

inline size_t CallCount(const platform::Platform &firmware, const std::string &service) {
  size_t count = 0;
  for (const platform::Platform::ServiceCall &call : firmware.Calls()) {
    if (call.Service == service) count++;
  }
  return count;
}

class BoundRuntime : public testing::Test {
 protected:
  platform::Platform Firmware;
  DriverImage Image{Firmware, nullptr};

  void SetUp() override {
    ClearBindings();
    EXPECT_EQ(BindBootServices(Image.Handle, Firmware.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(BindRuntimeServices(Image.Handle, Firmware.SystemTable()), EFI_SUCCESS);
  }
  void TearDown() override { ClearBindings(); }
};

}  // namespace runtime_test

// Jotter from its host build and from its x86-64 image: the published record
// and buffer, its own handle, and both failure paths.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/error.h"
#include "formats/file.h"
#include "logbuf/log_buffer_protocol.h"
#include "platform/pe_loader.h"
#include "platform/platform.h"
#include "runtime/bindings.h"
#include "runtime/entry_frame.h"

namespace {

enum class Runner { Host, Image };

class LogBufferTest : public testing::TestWithParam<Runner> {
 protected:
  void SetUp() override {
    if (GetParam() == Runner::Image && sizeof(void *) != 8) {
      GTEST_SKIP() << "Jotter ships as an x86-64 image only";
    }
  }
  // Loads (image runner) and starts the driver; `arm` runs right before the entry.
  EFI_STATUS Run(const std::function<void()> &arm = [] {}) {
    if (GetParam() == Runner::Image) {
      try {
        image_ =
            platform::LoadPeImage(plat_,
                                  formats::ReadFile(std::string(EFI_IMAGE_DIR) + "/JotterX64.efi"),
                                  nullptr);
      } catch (const formats::Error &e) {
        ADD_FAILURE() << e.what();
        return EFI_LOAD_ERROR;
      }
      image_handle_ = image_.ImageHandle;
    } else {
      image_handle_ = plat_.Boot().NewHandle();
    }
    arm();
    blocks_before_ = plat_.Boot().OutstandingBlocks();
    if (GetParam() == Runner::Image) return platform::StartPeImage(plat_, image_);
    plat_.Activate();
    return DriverEntry(image_handle_, plat_.SystemTable());
  }
  platform::Platform plat_;
  platform::LoadedPeImage image_;
  EFI_HANDLE image_handle_ = nullptr;
  size_t blocks_before_ = 0;
};

TEST_P(LogBufferTest, PublishesAZeroedBufferOnAHandleOfItsOwn) {
  ASSERT_EQ(Run(), EFI_SUCCESS);
  std::vector<EFI_HANDLE> handles = plat_.Boot().HandlesWith(LOG_BUFFER_PROTOCOL_GUID);
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_NE(handles[0], image_handle_);
  EXPECT_EQ(plat_.Boot().ProtocolsOn(handles[0]).size(), 1u);

  LOG_BUFFER_PROTOCOL *record = nullptr;
  ASSERT_EQ(plat_.Boot().LocateProtocol(&LOG_BUFFER_PROTOCOL_GUID, nullptr, (void **)&record),
            EFI_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Counter, 0u);
  EXPECT_EQ(record->Flags, 0);
  ASSERT_NE(record->BufferStart, nullptr);
  EXPECT_EQ(record->BufferCursor, record->BufferStart);
  // The record lives in the driver's static data, the buffer in boot-services pool.
  const auto &blocks = plat_.Boot().Blocks();
  auto block = blocks.find(record->BufferStart);
  ASSERT_NE(block, blocks.end());
  EXPECT_EQ(block->second.Size, LOG_BUFFER_SIZE);
  EXPECT_EQ(block->second.Type, EfiBootServicesData);
  EXPECT_EQ(blocks.count(record), 0u);
  std::vector<uint8_t> zeros(LOG_BUFFER_SIZE, 0);
  EXPECT_EQ(0, std::memcmp(record->BufferStart, zeros.data(), LOG_BUFFER_SIZE));
  // The padding after Flags is zero as well.
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(record);
  EXPECT_EQ(raw[5] | raw[6] | raw[7], 0);
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), blocks_before_ + 1);
  EXPECT_TRUE(plat_.Misuse().empty());
}

// The buffer is cleared by the firmware's SetMem, once, over all of it; the
// constructors bind the boot and runtime services and nothing else.
TEST_P(LogBufferTest, ClearsThroughSetMemAfterTheTwoBindings) {
  // A HOB list that a BindHobList would pick up.
  ASSERT_EQ(Run([&] {
              plat_.PublishHobList(formats::HobListBuilder());
              plat_.ClearCalls();
            }),
            EFI_SUCCESS);
  std::vector<std::string> services;
  for (const auto &call : plat_.Calls()) services.push_back(call.Service);
  EXPECT_EQ(services, (std::vector<std::string>{"AllocatePool", "SetMem",
                                                "InstallMultipleProtocolInterfaces"}));
  if (GetParam() == Runner::Host) {
    EXPECT_EQ(ImageHandle, image_handle_);
    EXPECT_EQ(SystemTable, plat_.SystemTable());
    EXPECT_EQ(BootServices, plat_.SystemTable()->BootServices);
    EXPECT_EQ(RuntimeServices, plat_.SystemTable()->RuntimeServices);
    EXPECT_EQ(HobList, nullptr);
  }
}

TEST_P(LogBufferTest, AllocationFailureInstallsNothing) {
  EXPECT_EQ(Run([&] { plat_.Boot().FailAllocation(1); }), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(plat_.Boot().HandlesWith(LOG_BUFFER_PROTOCOL_GUID).empty());
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), blocks_before_);
}

// An AllocatePool that answers success or a warning without a buffer has not
// allocated one: nothing is cleared or installed.
TEST_P(LogBufferTest, AllocationAnswerWithoutABufferIsOutOfResources) {
  for (EFI_STATUS status : {EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL}) {
    SCOPED_TRACE(status);
    platform::FaultPlan plan;
    plan.Service = "AllocatePool";
    plan.Status = status;
    EXPECT_EQ(Run([&] {
                plat_.Boot().AddFault(plan);
                plat_.ClearCalls();
              }),
              EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(plat_.Boot().HandlesWith(LOG_BUFFER_PROTOCOL_GUID).empty());
    for (const auto &call : plat_.Calls()) EXPECT_NE(call.Service, "SetMem");
    EXPECT_TRUE(plat_.Misuse().empty());
    plat_.Boot().ClearFaults();
  }
}

TEST_P(LogBufferTest, InstallationFailureReleasesTheBuffer) {
  platform::FaultPlan plan;
  plan.Service = "InstallMultipleProtocolInterfaces";
  plan.Status = EFI_ACCESS_DENIED;
  EXPECT_EQ(Run([&] { plat_.Boot().AddFault(plan); }), EFI_ACCESS_DENIED);
  EXPECT_TRUE(plat_.Boot().HandlesWith(LOG_BUFFER_PROTOCOL_GUID).empty());
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), blocks_before_);
  EXPECT_TRUE(plat_.Misuse().empty());
}

INSTANTIATE_TEST_SUITE_P(Jotter, LogBufferTest, testing::Values(Runner::Host, Runner::Image),
                         [](const testing::TestParamInfo<Runner> &info) {
                           return info.param == Runner::Host ? "Host" : "Image";
                         });

}  // namespace

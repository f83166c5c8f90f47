// The frame probe image, built by the real toolchain, loaded and run through
// its entry point in a process of its own width.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/file.h"
#include "formats/hob_list.h"
#include "platform/pe_loader.h"
#include "platform/platform.h"
#include "runtime/tpl_lock.h"
#include "tests/images/frame_probe.h"

namespace {

using platform::LoadedPeImage;
using platform::Platform;

// Pointer size decides which probe can run in this process. With 8-byte pointers HOST_PROBE is
// FrameProbeX64.efi and FOREIGN_PROBE is FrameProbeIa32.efi; with 4-byte pointers the two swap.
// The foreign one is used just for the refusal test at the end.
constexpr bool HOST_IS_64 = sizeof(void *) == 8;
const std::string IMAGE_DIR = EFI_IMAGE_DIR;
const std::string HOST_PROBE =
    IMAGE_DIR + (HOST_IS_64 ? "/FrameProbeX64.efi" : "/FrameProbeIa32.efi");
const std::string FOREIGN_PROBE =
    IMAGE_DIR + (HOST_IS_64 ? "/FrameProbeIa32.efi" : "/FrameProbeX64.efi");

// All eight bytes differ, so a swapped, shifted or half-read cookie cannot compare equal.
constexpr uint64_t COOKIE = 0x1122334455667788ull;

// Writes each field little-endian at its offsetof position in a zeroed buffer of the struct's full
// size, so any padding is zero and the payload length matches the struct.
std::vector<uint8_t> ProbeHobData(uint64_t cookie, uint32_t fail_code) {
  std::vector<uint8_t> data(sizeof(FRAME_PROBE_HOB_DATA), 0);
  formats::StoreLe64(data, __builtin_offsetof(FRAME_PROBE_HOB_DATA, Cookie), cookie);
  formats::StoreLe32(data, __builtin_offsetof(FRAME_PROBE_HOB_DATA, FailCode), fail_code);
  return data;
}

// SetUp reads the image but does not load it, so a test can publish a HOB list first, or leave it
// out, and arm faults between Load and StartPeImage. Members are destroyed in reverse order, so
// image_ goes before plat_.
class FrameProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an empty file_.
    ASSERT_NO_THROW(file_ = formats::ReadFile(HOST_PROBE));
    device_ = plat_.Boot().NewHandle();
  }

  // Publishes a HOB list holding an unrelated GUID HOB and then the probe HOB.
  void PublishProbeHob(uint32_t fail_code) {
    formats::HobListBuilder hobs;
    // Placed first so that the driver's search has to step over a GUID that does not match.
    hobs.AddGuidHob(EFI_HOB_LIST_GUID, {1, 2, 3});
    hobs.AddGuidHob(FRAME_PROBE_HOB_GUID, ProbeHobData(COOKIE, fail_code));
    // Kept so that a test can compare the address the driver recorded with the one published.
    hob_list_ = plat_.PublishHobList(hobs);
  }

  void Load() { ASSERT_NO_THROW(image_ = platform::LoadPeImage(plat_, file_, device_)); }

  std::vector<EFI_HANDLE> ProbeHandles() {
    return plat_.Boot().HandlesWith(FRAME_PROBE_PROTOCOL_GUID);
  }

  Platform plat_;
  std::vector<uint8_t> file_;
  EFI_HANDLE device_ = nullptr;
  void *hob_list_ = nullptr;
  LoadedPeImage image_;
};

TEST_F(FrameProbe, EntryRunsTheFrameAtARelocatedBase) {
  PublishProbeHob(0);
  Load();
  // At the preferred base the relocation delta would be zero, and the pointer checks below would
  // pass even if no relocation had been applied.
  ASSERT_NE(reinterpret_cast<uintptr_t>(image_.Base), image_.PreferredBase)
      << "the test must prove relocation";
  EXPECT_EQ(image_.Machine, platform::HostPeMachine());
  EXPECT_EQ(image_.Subsystem, formats::PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);

  ASSERT_EQ(platform::StartPeImage(plat_, image_), EFI_SUCCESS);

  const std::vector<EFI_HANDLE> handles = ProbeHandles();
  ASSERT_EQ(handles.size(), 1u);
  auto *record = static_cast<const FRAME_PROBE_RECORD *>(
      plat_.Boot().FindProtocol(handles[0], FRAME_PROBE_PROTOCOL_GUID));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Signature, FRAME_PROBE_SIGNATURE);
  EXPECT_EQ(record->PointerBits, sizeof(void *) * 8);
  EXPECT_EQ(record->ImageHandle, image_.ImageHandle);
  EXPECT_EQ(record->SystemTable, plat_.SystemTable());
  EXPECT_EQ(record->BootServices, plat_.SystemTable()->BootServices);
  EXPECT_EQ(record->RuntimeServices, plat_.SystemTable()->RuntimeServices);
  EXPECT_EQ(record->HobList, hob_list_);
  EXPECT_EQ(record->DeviceHandle, device_);
  EXPECT_EQ(record->ProbeHandle, handles[0]);
  EXPECT_EQ(record->HobFound, 1u);
  EXPECT_EQ(record->HobCookie, COOKIE);

  // Equality alone could hold if both arrays were wrong in the same way, for example both still
  // based on PreferredBase. The half-open range [Base, Base + Size) rules that out.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(image_.Base);
  for (UINTN i = 0; i < FRAME_PROBE_POINTERS; ++i) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(record->PointerTable[i]);
    EXPECT_EQ(record->PointerTable[i], record->PointerTargets[i]) << "pointer " << i;
    EXPECT_TRUE(p >= begin && p < begin + image_.Size) << "pointer " << i << " outside the image";
  }

  // The record holds what the driver saw during its run: the lock raised the level from
  // TPL_APPLICATION to TPL_NOTIFY. CurrentTpl is read after the entry returned and shows that the
  // level was restored.
  EXPECT_EQ(record->LockStateHeld, static_cast<UINT32>(LOCK_ACQUIRED));
  EXPECT_EQ(record->LockSavedTpl, TPL_APPLICATION);
  EXPECT_EQ(record->TplWhileHeld, TPL_NOTIFY);
  EXPECT_EQ(record->LockStateReleased, static_cast<UINT32>(LOCK_RELEASED));
  EXPECT_EQ(plat_.Boot().CurrentTpl(), TPL_APPLICATION);

  // The record is the one allocation the driver keeps.
  ASSERT_EQ(plat_.Boot().OutstandingBlocks(), 1u);
  // The count asserted just above makes this dereference valid. Blocks are keyed by address, so
  // the key must be the record itself.
  const auto &block = *plat_.Boot().Blocks().begin();
  EXPECT_EQ(block.first, record);
  EXPECT_EQ(block.second.Size, sizeof(FRAME_PROBE_RECORD));
  EXPECT_EQ(block.second.Type, EfiBootServicesData);
  // The streamed message is evaluated when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(plat_.Misuse().empty()) << plat_.Misuse().front();
}

TEST_F(FrameProbe, UnloadRemovesTheRecordThroughTheDestructors) {
  PublishProbeHob(0);
  Load();
  ASSERT_EQ(platform::StartPeImage(plat_, image_), EFI_SUCCESS);
  // Must be an ASSERT, since the next line calls through this pointer.
  ASSERT_NE(image_.LoadedImage->Unload, nullptr) << "the frame installs DriverUnload";
  EXPECT_EQ(image_.LoadedImage->Unload(image_.ImageHandle), EFI_SUCCESS);
  EXPECT_TRUE(ProbeHandles().empty());
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), 0u);
  EXPECT_TRUE(plat_.Misuse().empty()) << plat_.Misuse().front();
}

TEST_F(FrameProbe, EntryFailureIsReturnedAndTheDestructorsClearUp) {
  // The code travels to the driver in the HOB's FailCode and must come back as EfiErrorCode(0x17).
  PublishProbeHob(0x17);
  Load();
  EXPECT_EQ(platform::StartPeImage(plat_, image_), EfiErrorCode(0x17));
  EXPECT_TRUE(ProbeHandles().empty());
  // One allocation made and none outstanding shows that the entry got as far as creating the
  // record before it failed, and that the record was then freed.
  EXPECT_EQ(plat_.Boot().AllocationCount(), 1u);
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), 0u) << "only the destructor frees the record";
  EXPECT_TRUE(plat_.Misuse().empty()) << plat_.Misuse().front();
}

TEST_F(FrameProbe, PoolFailureIsReturned) {
  PublishProbeHob(0);
  Load();
  // Armed after Load, so the failure can hit just an allocation made while the entry runs.
  plat_.Boot().FailAllocation(1);
  EXPECT_EQ(platform::StartPeImage(plat_, image_), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(ProbeHandles().empty());
  EXPECT_EQ(plat_.Boot().OutstandingBlocks(), 0u);
}

// A missing HOB list is no error: the record is still published, with a null list, HobFound 0 and
// a zero cookie.
TEST_F(FrameProbe, WithoutAHobListTheEntryStillSucceeds) {
  Load();
  ASSERT_EQ(platform::StartPeImage(plat_, image_), EFI_SUCCESS);
  ASSERT_EQ(ProbeHandles().size(), 1u);
  auto *record = static_cast<const FRAME_PROBE_RECORD *>(
      plat_.Boot().FindProtocol(ProbeHandles()[0], FRAME_PROBE_PROTOCOL_GUID));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->HobList, nullptr);
  EXPECT_EQ(record->HobFound, 0u);
  EXPECT_EQ(record->HobCookie, 0u);
}

TEST_F(FrameProbe, RevisionBelowTheRequiredOneIsRefusedBeforeAnyConstructor) {
  // The two cases sit on either side of the boundary: one below the required revision fails, the
  // exact revision passes.
  const struct {
    UINT32 Revision;
    EFI_STATUS Status;
  } cases[] = {
      {FRAME_PROBE_REQUIRED_REVISION - 1, EFI_INCOMPATIBLE_VERSION},
      {FRAME_PROBE_REQUIRED_REVISION, EFI_SUCCESS},
  };
  for (const auto &c : cases) {
    Platform plat;
    LoadedPeImage image;
    ASSERT_NO_THROW(image = platform::LoadPeImage(plat, file_, nullptr));
    // Lowered after loading, because the revision is checked when the image starts and not by the
    // loader.
    plat.SystemTable()->Hdr.Revision = c.Revision;
    // Drops whatever loading recorded, so an empty call list afterwards means that the refused
    // entry made no recorded service call.
    plat.ClearCalls();
    EXPECT_EQ(platform::StartPeImage(plat, image), c.Status) << std::hex << c.Revision;
    const bool ran = c.Status == EFI_SUCCESS;
    EXPECT_EQ(plat.Calls().empty(), !ran) << std::hex << c.Revision;
    EXPECT_EQ(plat.Boot().AllocationCount(), ran ? 1u : 0u) << std::hex << c.Revision;
    EXPECT_EQ(image.LoadedImage->Unload != nullptr, ran) << std::hex << c.Revision;
  }
}

TEST(FrameProbeImages, TheOtherWidthIsRefusedAndBothReportTheirMachine) {
  struct {
    std::string Path;
    uint16_t Machine;
  } images[] = {{IMAGE_DIR + "/FrameProbeX64.efi", formats::PE_MACHINE_X64},
                {IMAGE_DIR + "/FrameProbeIa32.efi", formats::PE_MACHINE_IA32}};
  // Reading the machine does not load the image, so both widths can be queried in either process.
  for (const auto &i : images) {
    EXPECT_EQ(formats::PeImageMachine(formats::ReadFile(i.Path)), i.Machine) << i.Path;
  }
  const std::vector<uint8_t> foreign = formats::ReadFile(FOREIGN_PROBE);
  Platform plat;
  EXPECT_THAT([&] { platform::LoadPeImage(plat, foreign, nullptr); },
              testing::ThrowsMessage<formats::Error>(testing::HasSubstr(
                  HOST_IS_64 ? "load it in a 32-bit process" : "load it in a 64-bit process")));
}

}  // namespace

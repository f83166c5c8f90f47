/*
 * Checks how configuration tables, HOB lists and an image's device handle are looked up on a
 * simulated platform. Each test publishes data through Firmware or Image and compares results
 * mostly by address, so a result has to point into the published data and not at a copy.
 * BindHobList stores the published list in the global HobList, which FirstGuidHob searches from
 * its beginning; the Next functions take their starting HOB as an argument and need no binding.
 */
#include "runtime/firmware_data.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "formats/bytes.h"

#include "runtime_fixture.h"

namespace {

// The three GUIDs differ only in Data2, so a lookup that compared just the first four bytes would
// mix them up.
constexpr EFI_GUID kFirst = {0x0D1E7A11, 0x0001, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr EFI_GUID kSecond = {0x0D1E7A11, 0x0002, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr EFI_GUID kAbsent = {0x0D1E7A11, 0x0003, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};

class FirmwareData : public runtime_test::BoundRuntime {};

TEST_F(FirmwareData, ConfigurationTableLookup) {
  int first = 0, second = 0;
  Firmware.SetConfigurationTable(kFirst, &first);
  Firmware.SetConfigurationTable(kSecond, &second);
  VOID *table = nullptr;
  // The second table is asked for first, so a lookup that simply returned the first entry would
  // fail here.
  EXPECT_EQ(FindConfigurationTable(&kSecond, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &second);
  EXPECT_EQ(FindConfigurationTable(&kFirst, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &first);
  // A non-null value goes in first, so the null seen below proves that a failed lookup clears the
  // output instead of leaving it untouched.
  table = &first;
  EXPECT_EQ(FindConfigurationTable(&kAbsent, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

TEST_F(FirmwareData, BindHobListFollowsTheConfigurationTable) {
  // With nothing published yet, binding fails and leaves HobList null, and a search by GUID has to
  // cope with that null list.
  EXPECT_EQ(BindHobList(Image.Handle, Firmware.SystemTable()), EFI_NOT_FOUND);
  EXPECT_EQ(HobList, nullptr);
  EXPECT_EQ(FirstGuidHob(&kFirst), nullptr);

  formats::HobListBuilder builder;
  builder.AddGuidHob(kFirst, {1, 2, 3});
  VOID *list = Firmware.PublishHobList(builder);
  EXPECT_EQ(BindHobList(Image.Handle, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(HobList, list);
  // The GUID HOB is the only one before the end marker, so its address is also the address of the
  // list.
  EXPECT_EQ(FirstGuidHob(&kFirst), list);
}

TEST_F(FirmwareData, AListOfOnlyTheEndMarkerHoldsNoHobOfAnyType) {
  VOID *list = Firmware.PublishHobList(formats::HobListBuilder());
  // The end marker's own type is among those tried: the marker ends the walk and does not count as
  // a HOB, so even a search for it gives null.
  for (UINT16 type : {UINT16(0), EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION,
                      EFI_HOB_TYPE_UNUSED, EFI_HOB_TYPE_END_OF_HOB_LIST}) {
    EXPECT_EQ(NextHobOfType(type, list), nullptr) << "type " << type;
  }
  EXPECT_EQ(NextGuidHob(&kFirst, list), nullptr);
}

// handoff, first, other type, second, first again, end
class HobWalk : public FirmwareData {
 protected:
  UINT8 *List = nullptr;
  // Addresses of the five HOBs before the end marker, worked out by hand in SetUp so that the
  // expected values do not depend on the walk being tested.
  UINT8 *Hob[5] = {};

  void SetUp() override {
    FirmwareData::SetUp();
    formats::HobListBuilder builder;
    builder.AddRawHob(EFI_HOB_TYPE_HANDOFF, 56)
        .AddGuidHob(kFirst, {0x11, 0x22})
        .AddRawHob(0x0003, 48)
        .AddGuidHob(kSecond, {0x33})
        .AddGuidHob(kFirst, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC});
    List = (UINT8 *)Firmware.PublishHobList(builder);
    // Each offset is the sum of the lengths before it. A GUID HOB takes 24 bytes for header and
    // Name plus its data padded to a multiple of 8, so 2 data bytes give 24 + 8 = 32, and so does
    // 1 byte. A change to the builder calls above needs the matching change here.
    const UINTN offsets[5] = {0, 56, 56 + 32, 56 + 32 + 48, 56 + 32 + 48 + 32};
    for (int i = 0; i < 5; i++) Hob[i] = List + offsets[i];
    EXPECT_EQ(BindHobList(Image.Handle, Firmware.SystemTable()), EFI_SUCCESS);
  }
};

TEST_F(HobWalk, NextHobOfTypeFindsTheFirstAtOrAfterTheStart) {
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_HANDOFF, List), Hob[0]);
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, List), Hob[1]);
  // A start that already matches is returned itself, so a caller that wants the following match
  // has to step past the current HOB first.
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Hob[1]), Hob[1]);
  EXPECT_EQ(NextHobOfType(0x0003, List), Hob[2]);
  // The walk only goes forward: from Hob[1] it cannot reach the handoff HOB at Hob[0].
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_HANDOFF, Hob[1]), nullptr);
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_END_OF_HOB_LIST, List), nullptr);
}

TEST_F(HobWalk, NextGuidHobSkipsOtherNamesAndStopsAtTheEnd) {
  EXPECT_EQ(NextGuidHob(&kSecond, List), Hob[3]);
  EXPECT_EQ(NextGuidHob(&kFirst, List), Hob[1]);
  // Starting at Hob[2] leaves the kFirst HOB at Hob[1] behind and passes over kSecond at Hob[3],
  // so the match is the last HOB.
  EXPECT_EQ(NextGuidHob(&kFirst, Hob[2]), Hob[4]);
  EXPECT_EQ(NextGuidHob(&kSecond, Hob[4]), nullptr);
  EXPECT_EQ(NextGuidHob(&kAbsent, List), nullptr);
  EXPECT_EQ(FirstGuidHob(&kSecond), Hob[3]);
  // The data starts 24 bytes into the HOB.
  EXPECT_EQ(((UINT8 *)FirstGuidHob(&kSecond))[24], 0x33);
  EXPECT_EQ(((UINT8 *)NextGuidHob(&kFirst, Hob[2]))[24 + 8], 0xCC);
}

// A HOB shorter than its header ends the walk: a length of 0 once held it in
// place for ever (the alarm turns such a regression into a failure).
TEST(BrokenHobList, AHobShorterThanItsHeaderEndsTheWalk) {
  // A length of 4 is not zero but still less than the 8-byte header, so a check for zero alone
  // would let it through.
  for (UINT16 length : {0, 4}) {
    SCOPED_TRACE(length);
    // a HOB of that length, a GUID HOB named kFirst, the end marker
    std::vector<uint8_t> list(8 + 32 + 8, 0);
    // The first HOB takes up 8 bytes of the buffer whatever length it claims, which puts the GUID
    // HOB at 8 and the end marker at 8 + 32 = 40. In each HOB the type is at offset 0 and the
    // length at offset 2.
    formats::StoreLe16(list, 0, EFI_HOB_TYPE_HANDOFF);
    formats::StoreLe16(list, 2, length);
    formats::StoreLe16(list, 8, EFI_HOB_TYPE_GUID_EXTENSION);
    formats::StoreLe16(list, 10, 32);
    // The Name follows the 8-byte header, hence 8 + 8 = 16.
    std::memcpy(list.data() + 16, &kFirst, sizeof kFirst);
    formats::StoreLe16(list, 40, EFI_HOB_TYPE_END_OF_HOB_LIST);
    formats::StoreLe16(list, 42, 8);
    alarm(10);
    EXPECT_EQ(NextGuidHob(&kFirst, list.data()), nullptr);
    EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, list.data()), nullptr);
    // Started past the short HOB, the same search succeeds. The GUID HOB is therefore well formed,
    // and the nulls above come from the walk stopping early.
    EXPECT_EQ(NextGuidHob(&kFirst, list.data() + 8), list.data() + 8);
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
  }
}

// The data size is HobLength less header and Name, padding included.
TEST_F(HobWalk, GuidHobDataAndItsSize) {
  EXPECT_EQ(GuidHobData(Hob[1]), Hob[1] + 24);
  EXPECT_EQ(((const UINT8 *)GuidHobData(Hob[1]))[1], 0x22);
  // Hob[1] is 32 bytes long, so 32 - 24 = 8 although only 2 bytes were given; Hob[4] has 9 bytes
  // padded to 16.
  EXPECT_EQ(GuidHobDataSize(Hob[1]), 8u);
  EXPECT_EQ(GuidHobDataSize(Hob[4]), 16u);
  // A HOB whose length does not even cover the Name holds no data.
  for (UINT16 length : {0, 8, 24}) {
    // HobLength is little-endian at offset 2, so one byte is enough for these lengths. 24 covers
    // header and Name exactly and leaves 0; for 0 and 8 an unchecked unsigned subtraction of 24
    // would wrap to a huge size.
    UINT8 hob[32] = {EFI_HOB_TYPE_GUID_EXTENSION, 0, UINT8(length), 0};
    EXPECT_EQ(GuidHobDataSize(hob), 0u) << length;
  }
}

TEST_F(FirmwareData, ImageDeviceHandleComesFromTheLoadedImage) {
  EFI_HANDLE device = Firmware.Boot().NewHandle();
  runtime_test::DriverImage image(Firmware, device);
  EXPECT_EQ(ImageDeviceHandle(image.Handle), device);
  EXPECT_EQ(ImageDeviceHandle(Image.Handle), nullptr);  // loaded without a device
}

TEST_F(FirmwareData, ImageDeviceHandleIsNullWithoutALoadedImageRecord) {
  EFI_HANDLE bare = Firmware.Boot().NewHandle();
  EFI_HANDLE null_record = Firmware.Boot().NewHandle();
  // This handle does carry the protocol, but its interface is null, so the lookup can succeed and
  // still give no record to read.
  ASSERT_EQ(Firmware.Boot().AddProtocol(null_record, EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(ImageDeviceHandle(bare), nullptr);
  EXPECT_EQ(ImageDeviceHandle(null_record), nullptr);
}

// HandleProtocol answering success or a warning without writing the interface.
TEST_F(FirmwareData, ImageDeviceHandleIsNullWhenTheLookupGivesNoRecord) {
  EFI_HANDLE device = Firmware.Boot().NewHandle();
  runtime_test::DriverImage image(Firmware, device);
  for (EFI_STATUS status : {EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL}) {
    platform::FaultPlan plan;
    plan.Service = "HandleProtocol";
    plan.Status = status;
    Firmware.Boot().AddFault(plan);
    EXPECT_EQ(ImageDeviceHandle(image.Handle), nullptr) << status;
    // The plan is dropped before the next pass, so each status is tried on its own.
    Firmware.Boot().ClearFaults();
  }
  // With the faults gone the same handle yields its device again, so the nulls in the loop came
  // from the faulted lookup and not from the image.
  EXPECT_EQ(ImageDeviceHandle(image.Handle), device);
}

}  // namespace

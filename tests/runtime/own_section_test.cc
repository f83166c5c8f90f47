/*
 * Checks ReadOwnSection, which copies a section of the driver's own firmware file into a pool
 * buffer. The fixture builds files into a volume and makes its device the one the image was loaded
 * from. A read then goes from the bound image handle to the loaded-image record, on to the volume
 * on that device, and there to the file named ModuleFileGuid. Tests load the files first, then use
 * ExpectSection or ExpectMissing to check status, bytes and outputs.
 */
#include <cstring>
#include <vector>

#include "runtime/driver_module.h"
#include "runtime/firmware_data.h"
#include "runtime/pool.h"
#include "runtime_fixture.h"

// The file this test program reads as its own.
extern const EFI_GUID ModuleFileGuid = {0x5EC71011,
                                        0x0A0B,
                                        0x4C0D,
                                        {0x8E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15}};

namespace {

// Differs from ModuleFileGuid only in the last byte, so a match on part of the name would pick the
// wrong file.
constexpr EFI_GUID kOtherFile = {0x5EC71011,
                                 0x0A0B,
                                 0x4C0D,
                                 {0x8E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16}};

// The two RAW bodies differ in both content and length, so a mix-up of instances shows in the
// bytes and in the size.
const std::vector<UINT8> kRaw0 = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4};
const std::vector<UINT8> kRaw1 = {0xE0, 0xE1};
const std::vector<UINT8> kPe32 = {'M', 'Z', 0x90, 0x00, 0x03, 0x00};
const std::vector<UINT8> kTe = {'V', 'Z', 0x4C, 0x01};

using formats::FfsSection;

// The driver image loaded from a volume that holds `sections` in its own file.
class OwnSection : public runtime_test::BoundRuntime {
 protected:
  void LoadFrom(std::vector<std::vector<UINT8>> files) {
    EFI_HANDLE device = Firmware.AddFirmwareVolume(std::move(files));
    // The image already exists, so pointing its record at the new device is enough for later reads
    // to find the volume.
    Image.Loaded.DeviceHandle = device;
  }
  void LoadWith(const std::vector<FfsSection> &sections) {
    LoadFrom({formats::BuildFfsFile(ModuleFileGuid, EFI_FV_FILETYPE_DRIVER, sections)});
  }
  // Reads a section and checks the bytes; frees the buffer.
  void ExpectSection(UINT8 type, UINTN instance, const std::vector<UINT8> &expected) {
    VOID *buffer = nullptr;
    UINTN size = 0;
    // A failed ASSERT leaves only this helper; the test that called it carries on with its next
    // line.
    ASSERT_EQ(ReadOwnSection(type, instance, &buffer, &size), EFI_SUCCESS)
        << "type " << (int)type << " instance " << instance;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::vector<UINT8>((UINT8 *)buffer, (UINT8 *)buffer + size), expected);
    PoolFree(buffer);
    // Once the caller's buffer is freed nothing may remain allocated, so a read that left a block
    // of its own behind would fail here.
    EXPECT_EQ(Firmware.Boot().OutstandingBlocks(), 0u);
  }
  // Expects a failed read that leaves the outputs cleared.
  void ExpectMissing(UINT8 type, UINTN instance) {
    // The buffer's own address serves as a non-null starting value and the size starts at 123, so
    // outputs that were merely left alone would be noticed.
    VOID *buffer = (VOID *)&buffer;
    UINTN size = 123;
    EXPECT_EQ(ReadOwnSection(type, instance, &buffer, &size), EFI_NOT_FOUND)
        << "type " << (int)type << " instance " << instance;
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
  }
};

TEST_F(OwnSection, ReadsTheRequestedInstanceIntoACallerOwnedPoolBuffer) {
  // Instances are counted from 0 within each type: RAW instance 0 is the second section of the
  // file, and PE32 instance 0 is the first.
  LoadWith({{EFI_SECTION_PE32, kPe32}, {EFI_SECTION_RAW, kRaw0}, {EFI_SECTION_RAW, kRaw1}});
  ExpectSection(EFI_SECTION_RAW, 0, kRaw0);
  ExpectSection(EFI_SECTION_RAW, 1, kRaw1);
  ExpectSection(EFI_SECTION_PE32, 0, kPe32);
}

TEST_F(OwnSection, ReadsItsOwnFileAmongOthers) {
  // The other file comes first and has a RAW section too, so a read that ignored the file name
  // would return kRaw1.
  LoadFrom(
      {formats::BuildFfsFile(kOtherFile, EFI_FV_FILETYPE_DRIVER, {{EFI_SECTION_RAW, kRaw1}}),
       formats::BuildFfsFile(ModuleFileGuid, EFI_FV_FILETYPE_DRIVER, {{EFI_SECTION_RAW, kRaw0}})});
  ExpectSection(EFI_SECTION_RAW, 0, kRaw0);
}

TEST_F(OwnSection, AskedForTeFallsBackToPe32) {
  LoadWith({{EFI_SECTION_PE32, kPe32}, {EFI_SECTION_RAW, kRaw0}});
  ExpectSection(EFI_SECTION_TE, 0, kPe32);
}

// The second read asks for the same instance, not the first PE32 section.
TEST_F(OwnSection, TheFallbackKeepsTheInstance) {
  const std::vector<UINT8> second_pe32 = {'M', 'Z', 0x22};
  LoadWith({{EFI_SECTION_PE32, kPe32}, {EFI_SECTION_PE32, second_pe32}});
  ExpectSection(EFI_SECTION_TE, 1, second_pe32);
  // The two PE32 sections are instances 0 and 1, so instance 2 exists in neither type.
  ExpectMissing(EFI_SECTION_TE, 2);
}

TEST_F(OwnSection, TeIsPreferredWhenPresent) {
  // PE32 is placed before TE, so the choice cannot come from the order in the file.
  LoadWith({{EFI_SECTION_PE32, kPe32}, {EFI_SECTION_TE, kTe}});
  ExpectSection(EFI_SECTION_TE, 0, kTe);
}

TEST_F(OwnSection, NoOtherTypeIsRetried) {
  LoadWith({{EFI_SECTION_TE, kTe}, {EFI_SECTION_RAW, kRaw0}});
  // The fallback works in one direction only: a request for PE32 is not answered with the TE
  // section that is there.
  ExpectMissing(EFI_SECTION_PE32, 0);
  ExpectMissing(EFI_SECTION_RAW, 1);
  ExpectMissing(EFI_SECTION_USER_INTERFACE, 0);
}

TEST_F(OwnSection, AMissingSectionGivesTheFirmwaresErrorWithClearedOutputs) {
  LoadWith({{EFI_SECTION_PE32, kPe32}});
  ExpectMissing(EFI_SECTION_RAW, 0);
  ExpectMissing(EFI_SECTION_TE, 1);  // neither TE nor PE32 instance 1
}

TEST_F(OwnSection, AMissingFileGivesTheFirmwaresError) {
  LoadFrom({formats::BuildFfsFile(kOtherFile, EFI_FV_FILETYPE_DRIVER, {{EFI_SECTION_RAW, kRaw0}})});
  ExpectMissing(EFI_SECTION_RAW, 0);
}

// A firmware that answers success or a warning without handing over the
// volume or the section has not found it; the TE read then falls back.
TEST_F(OwnSection, AnAnswerWithoutAResultIsNotFound) {
  LoadWith({{EFI_SECTION_PE32, kPe32}, {EFI_SECTION_RAW, kRaw0}});
  struct Case {
    const char *Service;
    // Nth selects which call of the service is faulted. One read looks up two protocols, so the
    // two HandleProtocol cases break different steps of the same path.
    uint64_t Nth;  // HandleProtocol: 1 loaded image, 2 volume
  } cases[] = {{"HandleProtocol", 1}, {"HandleProtocol", 2}, {"ReadSection", 1}};
  for (const Case &c : cases) {
    for (EFI_STATUS status : {EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL}) {
      SCOPED_TRACE(testing::Message() << c.Service << " " << c.Nth << " " << status);
      platform::FaultPlan plan;
      plan.Service = c.Service;
      plan.Nth = c.Nth;
      plan.Status = status;
      Firmware.Boot().AddFault(plan);
      VOID *buffer = nullptr;
      UINTN size = 0;
      // RAW is requested because it has no fallback; a TE request could go on to find the PE32
      // section and hide the empty answer.
      EXPECT_EQ(ReadOwnSection(EFI_SECTION_RAW, 0, &buffer, &size), EFI_NOT_FOUND);
      EXPECT_EQ(buffer, nullptr);
      // Faults are removed after each pass so that an earlier plan cannot affect the next one.
      Firmware.Boot().ClearFaults();
    }
  }
  platform::FaultPlan plan;
  plan.Service = "ReadSection";
  plan.Status = EFI_SUCCESS;
  Firmware.Boot().AddFault(plan);
  // The empty success answers the read for TE, and the bytes then have to come from the second
  // read, for PE32. Had that success been believed, the caller would have got EFI_SUCCESS with no
  // buffer.
  ExpectSection(EFI_SECTION_TE, 0, kPe32);
}

TEST_F(OwnSection, WithoutAVolumeOnTheDeviceItIsNotFound) {
  struct Case {
    const char *What;
    EFI_HANDLE Image;
  };
  EFI_HANDLE plain_device = Firmware.Boot().NewHandle();
  // The two images are locals outside the loop because the cases keep only their handles, which
  // have to stay valid until the last read.
  runtime_test::DriverImage from_plain_device(Firmware, plain_device);
  runtime_test::DriverImage without_device(Firmware, nullptr);
  // A handle with no protocol on it, so the path already breaks at its first step.
  EFI_HANDLE without_loaded_image = Firmware.Boot().NewHandle();
  const Case cases[] = {
      {"device without a firmware volume", from_plain_device.Handle},
      {"image without a device", without_device.Handle},
      {"image without a loaded-image protocol", without_loaded_image},
  };
  for (const Case &c : cases) {
    // ReadOwnSection takes no image argument and works from the bound one, so each case replaces
    // the binding before it reads.
    runtime_test::ClearBindings();
    ASSERT_EQ(BindBootServices(c.Image, Firmware.SystemTable()), EFI_SUCCESS);
    VOID *buffer = nullptr;
    UINTN size = 0;
    EXPECT_EQ(ReadOwnSection(EFI_SECTION_RAW, 0, &buffer, &size), EFI_NOT_FOUND) << c.What;
    EXPECT_EQ(buffer, nullptr) << c.What;
  }
}

}  // namespace

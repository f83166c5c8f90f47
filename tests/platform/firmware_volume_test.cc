// The firmware-volume protocol as a driver reaches it: through the device
// handle and the protocol's own members.
#include <gtest/gtest.h>

#include "formats/error.h"
#include "platform/platform.h"
#include "runtime/uefi/ffs.h"
#include "tests/platform/test_guids.h"

namespace {

using formats::BuildFfsFile;
using formats::FfsSection;
using platform::FaultPlan;
using platform::Platform;
using platform_test::kGuidA;
using platform_test::kGuidB;
using platform_test::kGuidC;

// Gives each test a volume of two files and fetches its protocol through the device handle, as a
// driver would. The file kGuidA has two RAW sections with others around them; kGuidB has one RAW
// section with no data.
class FirmwareVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Instances are counted per section type, from zero: RAW 0 is {1, 2, 3, 4, 5, 6} and RAW 1 is
    // {9, 8, 7}, although a user-interface section lies between them.
    device = p.AddFirmwareVolume({
        BuildFfsFile(kGuidA, EFI_FV_FILETYPE_DRIVER,
                     {{EFI_SECTION_PE32, {0x4D, 0x5A}},
                      {EFI_SECTION_RAW, {1, 2, 3, 4, 5, 6}},
                      {EFI_SECTION_USER_INTERFACE, formats::UserInterfaceSectionData("A")},
                      {EFI_SECTION_RAW, {9, 8, 7}}}),
        BuildFfsFile(kGuidB, 0x02, {{EFI_SECTION_RAW, {}}}, false),
    });
    void *found = nullptr;
    // A fatal failure in SetUp skips the test body, so the tests may use fv without checking it.
    ASSERT_EQ(bs->HandleProtocol(device, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &found), EFI_SUCCESS);
    fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(found);
  }

  // Must be declared before bs, whose initializer reads the platform's system table.
  Platform p;
  EFI_BOOT_SERVICES *bs = p.SystemTable()->BootServices;
  EFI_HANDLE device = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = nullptr;
};

TEST_F(FirmwareVolumeTest, TheVolumeSitsOnItsOwnDeviceHandle) {
  EXPECT_EQ(p.FirmwareVolumeOn(device)->Protocol(), fv);
  // A new handle that carries no volume must give null, not the only volume there is.
  EXPECT_EQ(p.FirmwareVolumeOn(p.Boot().NewHandle()), nullptr);
  EXPECT_EQ(fv->ParentHandle, nullptr);
  EFI_FV_ATTRIBUTES attributes = 0;
  EXPECT_EQ(fv->GetVolumeAttributes(fv, &attributes), EFI_SUCCESS);
  EXPECT_NE(attributes & 0x4, 0u) << "readable";
  EXPECT_EQ(attributes & 0x20, 0u) << "not writable";
}

TEST_F(FirmwareVolumeTest, NullBufferGetsAPoolBufferTheCallerFrees) {
  void *buffer = nullptr;
  UINTN size = 0;
  // Starts non-zero, so the zero expected below proves that the call wrote it.
  UINT32 auth = 0xFFFF;
  ASSERT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_RAW, 1, &buffer, &size, &auth), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(auth, 0u);
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{9, 8, 7}));
  // The fixture leaves no pool blocks behind, so the single one outstanding is this buffer.
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 1u);
  EXPECT_EQ(p.Boot().Blocks().at(buffer).Type, EfiBootServicesData);
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 0u);
  EXPECT_TRUE(p.Misuse().empty());
}

// Its buffer is pool of size 0, which the model answers with none.
TEST_F(FirmwareVolumeTest, EmptySectionComesWithoutABuffer) {
  void *buffer = nullptr;
  UINTN size = 99;
  UINT32 auth = 0;
  ASSERT_EQ(fv->ReadSection(fv, &kGuidB, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
}

// A non-null buffer means the caller supplies the room, and the size passed in is its capacity.
// With room for 4 of the 6 bytes, the first 4 are copied, the warning is returned, and the size
// comes back as 6, so the caller knows how much to provide.
TEST_F(FirmwareVolumeTest, CallerBufferCases) {
  struct Case {
    const char *What;
    UINTN Capacity;
    EFI_STATUS Expected;
    size_t Copied;
  };
  const Case cases[] = {
      {"exact", 6, EFI_SUCCESS, 6},
      {"roomy", 10, EFI_SUCCESS, 6},
      {"truncated", 4, EFI_WARN_BUFFER_TOO_SMALL, 4},
      {"no room", 0, EFI_WARN_BUFFER_TOO_SMALL, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    uint8_t storage[10];
    // 0xEE does not occur in the section, so any byte written past the copied part is noticed.
    std::fill(std::begin(storage), std::end(storage), 0xEE);
    void *buffer = storage;
    UINTN size = c.Capacity;
    UINT32 auth = 0;
    EXPECT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_RAW, 0, &buffer, &size, &auth), c.Expected);
    EXPECT_EQ(buffer, storage);
    EXPECT_EQ(size, 6u) << "the full size comes back either way";
    const std::vector<uint8_t> contents = {1, 2, 3, 4, 5, 6};
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(storage[i], i < c.Copied ? contents[i] : 0xEE) << i;
    }
  }
  // Reading into the caller's own storage must not take anything from the pool.
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 0u);
}

TEST_F(FirmwareVolumeTest, AbsentFilesSectionsAndInstancesAreNotFound) {
  struct Case {
    const char *What;
    const EFI_GUID *File;
    EFI_SECTION_TYPE Type;
    UINTN Instance;
  };
  // The file has two RAW sections, so instance 2 is the first one that does not exist.
  const Case cases[] = {
      {"no such file", &kGuidC, EFI_SECTION_RAW, 0},
      {"no such section type", &kGuidA, EFI_SECTION_TE, 0},
      {"instance past the last", &kGuidA, EFI_SECTION_RAW, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    void *buffer = nullptr;
    UINTN size = 0;
    UINT32 auth = 0;
    EXPECT_EQ(fv->ReadSection(fv, c.File, c.Type, c.Instance, &buffer, &size, &auth),
              EFI_NOT_FOUND);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
  }
  void *buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  // A missing name or a missing place for the buffer pointer is a bad argument, which differs from
  // a buffer pointer that is itself null and asks for an allocation.
  EXPECT_EQ(fv->ReadSection(fv, nullptr, EFI_SECTION_RAW, 0, &buffer, &size, &auth),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_RAW, 0, nullptr, &size, &auth),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 0u);
}

TEST_F(FirmwareVolumeTest, FaultedReadAllocatesNothing) {
  p.Boot().AddFault(FaultPlan{"ReadSection", 1, false, EFI_DEVICE_ERROR, 0});
  void *buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  EXPECT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_RAW, 0, &buffer, &size, &auth),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(p.Boot().OutstandingBlocks(), 0u);
  // The fault covered one call only, so the same arguments now succeed and the buffer has to be
  // freed.
  EXPECT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_SUCCESS);
  bs->FreePool(buffer);
}

TEST_F(FirmwareVolumeTest, ReadFileAndGetNextFile) {
  void *buffer = nullptr;
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 auth = 0;
  ASSERT_EQ(fv->ReadFile(fv, &kGuidB, &buffer, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(type, 0x02);
  // What comes back is the file's contents without the file header: a section header of 4 bytes
  // and no data.
  EXPECT_EQ(size, 4u) << "one empty section's header";
  bs->FreePool(buffer);

  // A key of zero starts the walk; each call updates it to mark the place reached.
  UINTN key = 0;
  std::vector<EFI_FV_FILETYPE> types;
  for (;;) {
    // GetNextFile replaces this with the type it found, so it is set again on every pass. If it
    // were kept, the second call would ask for another driver file and miss the one of type 0x02.
    EFI_FV_FILETYPE wanted = 0;  // any type
    EFI_GUID name;
    if (fv->GetNextFile(fv, &key, &wanted, &name, &attributes, &size) != EFI_SUCCESS) break;
    types.push_back(wanted);
  }
  EXPECT_EQ(types, (std::vector<EFI_FV_FILETYPE>{EFI_FV_FILETYPE_DRIVER, 0x02}));
  // The key above is a UINTN, which is enough only as long as this holds.
  EXPECT_EQ(fv->KeySize, sizeof(UINTN));
}

// The copy has the same members at another address, so this shows that the volume is recognised by
// the pointer itself and that the refusal is recorded.
TEST_F(FirmwareVolumeTest, StrayProtocolPointerIsRefused) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL copy = *fv;
  void *buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  EXPECT_EQ(copy.ReadSection(&copy, &kGuidA, EFI_SECTION_RAW, 0, &buffer, &size, &auth),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.Misuse().size(), 1u);
}

TEST(FirmwareVolume, MalformedOrRepeatedFilesAreRefusedAtCreation) {
  Platform p;
  std::vector<uint8_t> broken =
      BuildFfsFile(kGuidA, EFI_FV_FILETYPE_DRIVER, {{EFI_SECTION_RAW, {1}}});
  broken[FFS_FILE_HEADER_SIZE] ^= 0xFF;  // behind the header: the data checksum fails
  EXPECT_THROW(p.AddFirmwareVolume({broken}), formats::Error);
  const std::vector<uint8_t> file = BuildFfsFile(kGuidA, EFI_FV_FILETYPE_DRIVER, {});
  // The same file is acceptable once; here its name occurs twice in one volume.
  EXPECT_THROW(p.AddFirmwareVolume({file, file}), formats::Error);
  // Both refusals come before a device handle is made, so the database is still empty.
  EXPECT_TRUE(p.Boot().Handles().empty());
}

}  // namespace

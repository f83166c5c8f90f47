// The system table, its configuration table and which instance the shared
// entry points reach.
#include <gtest/gtest.h>

#include <memory>

#include "formats/bytes.h"
#include "platform/platform.h"
#include "tests/platform/test_guids.h"

namespace {

using platform::Platform;
using platform_test::kGuidA;
using platform_test::kGuidB;

// Looks at the system table as a driver does, then at which Platform the calls made through it end
// up in. Configuration entries are installed, replaced and removed through the boot-services
// table, and the count and array are read again after each step. The ActivePlatform tests build
// instances in nested or overlapping lifetimes, because the service entry points work on the
// active instance and not on the one whose table was used.
TEST(SystemTable, HeadersNameTheirTablesAndTheRevision) {
  Platform p;
  EFI_SYSTEM_TABLE *st = p.SystemTable();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  // The major number sits in the upper 16 bits and the minor in the lower, so 2.70 is 0x00020046;
  // later revisions pass too.
  EXPECT_GE(st->Hdr.Revision, (2u << 16) | 70u);
  ASSERT_EQ(st->BootServices, p.Boot().Table());
  ASSERT_EQ(st->RuntimeServices, p.Variables().Table());
  EXPECT_EQ(st->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(st->BootServices->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(st->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(st->RuntimeServices->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  EXPECT_NE(st->FirmwareVendor, nullptr);
  EXPECT_EQ(st->NumberOfTableEntries, 0u);
}

// The entries a driver sees through the system table after each step.
TEST(SystemTable, InstallConfigurationTableKeepsTheArrayInStep) {
  Platform p;
  EFI_SYSTEM_TABLE *st = p.SystemTable();
  EFI_BOOT_SERVICES *bs = st->BootServices;
  int first = 0, second = 0, replacement = 0;
  // Reads the count and the array pointer from the system table on each call, because installing
  // or removing an entry may change both. With a count of 0 the array is not touched, and null
  // means the GUID is absent.
  auto entry_of = [&](const EFI_GUID &guid) -> void * {
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
      if (formats::GuidEqual(st->ConfigurationTable[i].VendorGuid, guid)) {
        return st->ConfigurationTable[i].VendorTable;
      }
    }
    return nullptr;
  };

  EXPECT_EQ(bs->InstallConfigurationTable(&kGuidA, &first), EFI_SUCCESS);
  EXPECT_EQ(bs->InstallConfigurationTable(&kGuidB, &second), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(entry_of(kGuidA), &first);

  EXPECT_EQ(bs->InstallConfigurationTable(&kGuidA, &replacement), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(entry_of(kGuidA), &replacement);

  // A null table pointer removes the entry; the other GUID must still be found after the array
  // shrinks.
  EXPECT_EQ(bs->InstallConfigurationTable(&kGuidA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(entry_of(kGuidA), nullptr);
  EXPECT_EQ(entry_of(kGuidB), &second);

  EXPECT_EQ(bs->InstallConfigurationTable(&kGuidA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &first), EFI_INVALID_PARAMETER);

  p.RemoveConfigurationTable(kGuidB);
  EXPECT_EQ(st->NumberOfTableEntries, 0u);
  EXPECT_EQ(st->ConfigurationTable, nullptr);
}

TEST(ActivePlatform, EntryPointsReachTheLatestInstanceUntilItGoes) {
  Platform outer;
  EFI_BOOT_SERVICES *bs = outer.SystemTable()->BootServices;
  void *buffer = nullptr;
  {
    Platform inner;
    EXPECT_EQ(Platform::Active(), &inner);
    // The table came from the outer platform, yet the block is charged to the inner one, since the
    // inner one is active.
    ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &buffer), EFI_SUCCESS);
    EXPECT_EQ(inner.Boot().OutstandingBlocks(), 1u);
    EXPECT_EQ(outer.Boot().OutstandingBlocks(), 0u);

    outer.Activate();
    EXPECT_EQ(Platform::Active(), &outer);
    // Makes the inner platform active again before it is destroyed, so the check after the scope
    // shows that its destruction hands the role back.
    inner.Activate();
  }
  EXPECT_EQ(Platform::Active(), &outer);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &buffer), EFI_SUCCESS);
  EXPECT_EQ(outer.Boot().OutstandingBlocks(), 1u);
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
}

TEST(ActivePlatform, DestroyingAnInactiveInstanceLeavesNoStalePointer) {
  auto first = std::make_unique<Platform>();
  auto second = std::make_unique<Platform>();
  first.reset();  // second still names it as the one to return to
  second.reset();
  EXPECT_EQ(Platform::Active(), nullptr);
}

TEST(ActivePlatform, EntryPointsWithoutAnInstanceFailCleanly) {
  // A copy by value, because the platform's own table may not be read once the platform is gone.
  // The copied function pointers can still be called.
  EFI_BOOT_SERVICES table_copy;
  {
    Platform p;
    table_copy = *p.SystemTable()->BootServices;
  }
  ASSERT_EQ(Platform::Active(), nullptr);
  void *buffer = nullptr;
  EXPECT_EQ(table_copy.AllocatePool(EfiBootServicesData, 8, &buffer), EFI_NOT_READY);
  EXPECT_EQ(buffer, nullptr);
}

}  // namespace

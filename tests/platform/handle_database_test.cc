// The handle database through the boot-services table.
#include <gtest/gtest.h>

#include "formats/bytes.h"
#include "platform/platform.h"
#include "tests/platform/test_guids.h"

namespace {

using platform::Platform;
using platform_test::kGuidA;
using platform_test::kGuidB;
using platform_test::kGuidC;

// The integers are never read: only their addresses matter, as three distinct interface pointers.
class HandleDatabaseTest : public ::testing::Test {
 protected:
  Platform p;
  EFI_BOOT_SERVICES *bs = p.SystemTable()->BootServices;
  int interface_a = 0, interface_b = 0, interface_c = 0;
};

TEST_F(HandleDatabaseTest, InstallHandleAndUninstall) {
  EFI_HANDLE handle = nullptr;
  // A null handle asks for a new one. The next call passes that handle back in and so adds a
  // second protocol to it.
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &interface_a),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidB, EFI_NATIVE_INTERFACE, &interface_b),
            EFI_SUCCESS);
  // A handle holds a GUID once, so even a different interface is refused.
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &interface_c),
            EFI_INVALID_PARAMETER);

  void *found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidB, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interface_b);
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidC, &found), EFI_UNSUPPORTED);
  // Still held interface_b from the lookup before, so the failed call must have cleared it.
  EXPECT_EQ(found, nullptr);

  EXPECT_EQ(bs->UninstallProtocolInterface(handle, &kGuidA, &interface_b), EFI_NOT_FOUND)
      << "the interface must match too";
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, &kGuidA, &interface_a), EFI_SUCCESS);
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, &kGuidB, &interface_b), EFI_SUCCESS);
  EXPECT_TRUE(p.Boot().Handles().empty()) << "a handle goes with its last protocol";
  // The same question gave EFI_UNSUPPORTED while the handle still carried a protocol. Now the
  // handle itself is gone, which makes it an invalid parameter.
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidB, &found), EFI_INVALID_PARAMETER);
}

TEST_F(HandleDatabaseTest, BadArgumentsAreInvalidParameters) {
  EFI_HANDLE handle = p.Boot().NewHandle();
  p.Boot().AddProtocol(handle, kGuidA, &interface_a);
  // Not null, but never given out as a handle, so it must be rejected by looking it up in the
  // database.
  EFI_HANDLE stray = &interface_c;
  void *found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, nullptr, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(nullptr, &kGuidA, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(stray, &kGuidA, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kGuidB, EFI_NATIVE_INTERFACE, &interface_b),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&stray, &kGuidB, EFI_NATIVE_INTERFACE, &interface_b),
            EFI_INVALID_PARAMETER);
  // The handle and GUID are fine here; the interface type 1 is at fault, as EFI_NATIVE_INTERFACE
  // is 0.
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidB, 1, &interface_b), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateProtocol(nullptr, nullptr, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Only the protocol added at the start remains, so none of the refused installations left a
  // trace.
  EXPECT_EQ(p.Boot().ProtocolsOn(handle).size(), 1u);
}

TEST_F(HandleDatabaseTest, LocateProtocolFindsTheOldestHandle) {
  EFI_HANDLE first = nullptr, second = nullptr;
  bs->InstallProtocolInterface(&first, &kGuidA, EFI_NATIVE_INTERFACE, &interface_a);
  bs->InstallProtocolInterface(&second, &kGuidB, EFI_NATIVE_INTERFACE, &interface_b);
  bs->InstallProtocolInterface(&second, &kGuidC, EFI_NATIVE_INTERFACE, &interface_c);
  // The older handle receives kGuidC after the newer one did. This separates the age of the handle
  // from the order of installation: the lookup must still return interface_a, from first.
  bs->InstallProtocolInterface(&first, &kGuidC, EFI_NATIVE_INTERFACE, &interface_a);

  void *found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kGuidC, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interface_a);
  EXPECT_EQ(p.Boot().HandlesWith(kGuidC), (std::vector<EFI_HANDLE>{first, second}));

  // The handle lives on through kGuidA, yet the lookup must move on to second, since first no
  // longer carries this GUID.
  bs->UninstallProtocolInterface(first, &kGuidC, &interface_a);
  EXPECT_EQ(bs->LocateProtocol(&kGuidC, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interface_c);

  // The second argument is a registration key, and a non-null one is refused even though kGuidB is
  // installed.
  EXPECT_EQ(bs->LocateProtocol(&kGuidB, &interface_b, &found), EFI_INVALID_PARAMETER)
      << "no registration was ever issued";
  bs->UninstallProtocolInterface(second, &kGuidC, &interface_c);
  EXPECT_EQ(bs->LocateProtocol(&kGuidC, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
}

TEST_F(HandleDatabaseTest, InstallMultipleCreatesAHandleForAllPairs) {
  EFI_HANDLE handle = nullptr;
  // The list is made of GUID and interface pairs and ends at the null, without which the callee
  // could not tell where to stop.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &interface_a, &kGuidB,
                                                  &interface_b, &kGuidC, &interface_c, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  const auto installed = p.Boot().ProtocolsOn(handle);
  ASSERT_EQ(installed.size(), 3u);
  // Protocols are listed in the order they were given, so the last pair is at index 2.
  EXPECT_TRUE(formats::GuidEqual(installed[2].Guid, kGuidC));
  EXPECT_EQ(installed[2].Interface, &interface_c);

  // The first pair is right and the second names the wrong interface. The call must refuse as a
  // whole, with kGuidA still in place afterwards.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &interface_a, &kGuidC,
                                                    &interface_b, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.Boot().ProtocolsOn(handle).size(), 3u) << "a refused uninstall removes nothing";
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &interface_a, &kGuidC,
                                                    &interface_c, nullptr),
            EFI_SUCCESS);
  // Only kGuidB, which was not named, is left.
  EXPECT_EQ(p.Boot().ProtocolsOn(handle).size(), 1u);
}

// A refused installation leaves the database and the caller's handle as they were.
TEST_F(HandleDatabaseTest, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE existing = nullptr;
  bs->InstallProtocolInterface(&existing, &kGuidB, EFI_NATIVE_INTERFACE, &interface_b);
  const size_t handles_before = p.Boot().Handles().size();

  EFI_HANDLE fresh = nullptr;
  // The third pair repeats kGuidA, so the conflict lies behind two pairs that are acceptable by
  // themselves. Neither these nor the new handle may remain.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kGuidA, &interface_a, &kGuidC,
                                                  &interface_c, &kGuidA, &interface_b, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(p.Boot().Handles().size(), handles_before);
  void *found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_NOT_FOUND);

  // A copy is passed in, so that a change to the caller's handle would show against existing.
  EFI_HANDLE target = existing;
  // kGuidB is already on this handle, while kGuidA in front of it is not. The count of 1 below
  // shows that kGuidA did not stay.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&target, &kGuidA, &interface_a, &kGuidB,
                                                  &interface_c, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(target, existing);
  EXPECT_EQ(p.Boot().ProtocolsOn(existing).size(), 1u);

  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(nullptr, &kGuidA, &interface_a, nullptr),
            EFI_INVALID_PARAMETER);
  // The same handle takes kGuidA once the conflicting pair is left out, so the refusal before did
  // no lasting harm.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&target, &kGuidA, &interface_a, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(target, existing);
  EXPECT_EQ(p.Boot().ProtocolsOn(existing).size(), 2u);
}

}  // namespace

// Members of the service tables that the model does not provide: an image
// that calls one gets EFI_UNSUPPORTED and a misuse report instead of a jump
// through a null slot, and its arguments stay untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using platform::Platform;

// Six pointer arguments cover the longest of these members; on x86-64 the
// last two go on the stack, as a real call to LoadImage or OpenProtocol does.
typedef EFI_STATUS(EFIAPI *SixArguments)(void *, void *, void *, void *, void *, void *);

struct Case {
  const char *Member;
  EFI_UNUSED_SLOT *(*Slot)(EFI_SYSTEM_TABLE *);
};

#define BOOT_SLOT(member)                                                    \
  Case {                                                                     \
#member, [](EFI_SYSTEM_TABLE * st) { return &st->BootServices->member; } \
  }
#define RUNTIME_SLOT(member)                                                    \
  Case {                                                                        \
#member, [](EFI_SYSTEM_TABLE * st) { return &st->RuntimeServices->member; } \
  }

const Case kUnprovided[] = {
    BOOT_SLOT(AllocatePages),
    BOOT_SLOT(FreePages),
    BOOT_SLOT(GetMemoryMap),
    BOOT_SLOT(CreateEvent),
    BOOT_SLOT(SetTimer),
    BOOT_SLOT(WaitForEvent),
    BOOT_SLOT(SignalEvent),
    BOOT_SLOT(CloseEvent),
    BOOT_SLOT(CheckEvent),
    BOOT_SLOT(ReinstallProtocolInterface),
    BOOT_SLOT(Reserved),
    BOOT_SLOT(RegisterProtocolNotify),
    BOOT_SLOT(LocateHandle),
    BOOT_SLOT(LocateDevicePath),
    BOOT_SLOT(LoadImage),
    BOOT_SLOT(StartImage),
    BOOT_SLOT(Exit),
    BOOT_SLOT(UnloadImage),
    BOOT_SLOT(ExitBootServices),
    BOOT_SLOT(GetNextMonotonicCount),
    BOOT_SLOT(Stall),
    BOOT_SLOT(SetWatchdogTimer),
    BOOT_SLOT(ConnectController),
    BOOT_SLOT(DisconnectController),
    BOOT_SLOT(OpenProtocol),
    BOOT_SLOT(CloseProtocol),
    BOOT_SLOT(OpenProtocolInformation),
    BOOT_SLOT(ProtocolsPerHandle),
    BOOT_SLOT(LocateHandleBuffer),
    BOOT_SLOT(CalculateCrc32),
    BOOT_SLOT(CreateEventEx),
    RUNTIME_SLOT(GetTime),
    RUNTIME_SLOT(SetTime),
    RUNTIME_SLOT(GetWakeupTime),
    RUNTIME_SLOT(SetWakeupTime),
    RUNTIME_SLOT(SetVirtualAddressMap),
    RUNTIME_SLOT(ConvertPointer),
    RUNTIME_SLOT(GetNextHighMonotonicCount),
    RUNTIME_SLOT(ResetSystem),
    RUNTIME_SLOT(UpdateCapsule),
    RUNTIME_SLOT(QueryCapsuleCapabilities),
    RUNTIME_SLOT(QueryVariableInfo),
};

TEST(UnprovidedServices, AnswerUnsupportedReportAndLeaveTheArgumentsAlone) {
  for (const Case &c : kUnprovided) {
    SCOPED_TRACE(c.Member);
    Platform p;
    EFI_UNUSED_SLOT slot = *c.Slot(p.SystemTable());
    ASSERT_NE(slot, nullptr);
    std::vector<uint8_t> arguments[6];
    for (auto &argument : arguments) argument.assign(32, 0x5A);
    const std::vector<uint8_t> untouched(32, 0x5A);

    EFI_STATUS status = reinterpret_cast<SixArguments>(
        slot)(arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
              arguments[4].data(), arguments[5].data());

    EXPECT_EQ(status, EFI_UNSUPPORTED);
    for (const auto &argument : arguments) EXPECT_EQ(argument, untouched);
    ASSERT_EQ(p.Calls().size(), 1u);
    EXPECT_EQ(p.Calls()[0].Service, c.Member);
    ASSERT_EQ(p.Misuse().size(), 1u);
    EXPECT_EQ(p.Misuse()[0], std::string(c.Member) + " is not provided by the platform model");
  }
}

// A slot missed by the lists above (or a member added to a table later)
// would still be a jump to address zero.
TEST(UnprovidedServices, NoSlotOfEitherTableIsNull) {
  Platform p;
  auto expect_filled = [](const void *table, size_t size, const char *which) {
    const size_t slots = (size - sizeof(EFI_TABLE_HEADER)) / sizeof(void *);
    for (size_t i = 0; i < slots; ++i) {
      void *entry = nullptr;
      std::memcpy(&entry,
                  static_cast<const uint8_t *>(table) + sizeof(EFI_TABLE_HEADER) +
                      i * sizeof(void *),
                  sizeof(void *));
      EXPECT_NE(entry, nullptr) << which << " slot " << i;
    }
  };
  expect_filled(p.SystemTable()->BootServices, sizeof(EFI_BOOT_SERVICES), "boot services");
  expect_filled(p.SystemTable()->RuntimeServices, sizeof(EFI_RUNTIME_SERVICES), "runtime services");
}

}  // namespace

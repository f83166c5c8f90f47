// Value writes: the size rules, the callback rules of both naming forms, the
// store of each kind, and the range rules.
#include <cstring>

#include <gtest/gtest.h>

#include "runtime/unaligned.h"
#include "tests/pcd/fixtures.h"
#include "tests/pcd_rig/callback_recorder.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_test {
namespace {

// Each test gets a fresh rig, once per driver mode. t_ names tokens by number, p_ by a GUID and an
// external number; both reach the same values, so a write through one is often checked through the
// other.
class WriteTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<Rig>(GetParam());
    ASSERT_TRUE(rig_->StartWith(Catalogue()));
    t_ = rig_->Token;
    p_ = rig_->Pcd;
    // The recorder's state is static and outlives a test, so it is set up again with this test's
    // platform.
    CallbackRecorder::Reset(&rig_->Plat());
  }
  // Registers A on every token and on every external pair, so that any call
  // the driver makes is recorded.
  void WatchEverything() {
    // The catalogue ends at token 19. For an external token a registration by number is heard when
    // the token is written by GUID. A failed ASSERT leaves only this helper, not the test that
    // called it.
    for (UINTN n = 1; n <= 19; ++n)
      ASSERT_EQ(p_->CallbackOnSet(nullptr, n, CallbackRecorder::A), EFI_SUCCESS);
  }
  std::unique_ptr<Rig> rig_;
  PCD_TOKEN_PROTOCOL *t_ = nullptr;
  EFI_PCD_PROTOCOL *p_ = nullptr;
};

TEST_P(WriteTest, FixedWidthWritesRoundTrip) {
  EXPECT_EQ(t_->TokenSet8(1, 0x77), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenSet32(2, 0xCAFEF00D), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenSet8(6, 0xA5), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenSet16(7, 0x1357), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenSet32(8, 0x2468ACE0), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenSet64(9, 0xFEDCBA9876543210ULL), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenSetBool(10, 2), EFI_SUCCESS);         // stored as given
  EXPECT_EQ(t_->TokenSet32(13, 0x13131313), EFI_SUCCESS);  // in the zero-fill area
  EXPECT_EQ(p_->Set16(&kSpaceA, 32, 0x4321), EFI_SUCCESS);
  EXPECT_EQ(p_->Set32(&kSpaceA, 16, 0x16161616), EFI_SUCCESS);  // the PEI entry
  // The pair names a 32-bit token, so a 64-bit write is refused even for the value 0. The reads
  // below find 0x16161616 still in place.
  EXPECT_EQ(p_->Set64(&kSpaceA, 16, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p_->SetBool(&kSpaceA, 32, 1), EFI_INVALID_PARAMETER);

  // All reads come after all writes, so a write that spilled into another token would be seen
  // here.
  EXPECT_EQ(t_->TokenGet8(1), 0x77);
  EXPECT_EQ(t_->TokenGet32(2), 0xCAFEF00Du);
  EXPECT_EQ(t_->TokenGet8(6), 0xA5);
  EXPECT_EQ(t_->TokenGet16(7), 0x1357);
  EXPECT_EQ(t_->TokenGet32(8), 0x2468ACE0u);
  EXPECT_EQ(t_->TokenGet64(9), 0xFEDCBA9876543210ULL);
  EXPECT_EQ(t_->TokenGetBool(10), 2);
  EXPECT_EQ(t_->TokenGet32(13), 0x13131313u);
  // Token 17 is the pair (kSpaceA, 32): the value written by GUID is read back by number.
  EXPECT_EQ(t_->TokenGet16(17), 0x4321);
  EXPECT_EQ(t_->TokenGet32(4), 0x16161616u);
  // Token 19 keeps its default, so the write to (kSpaceA, 16) reached token 4 alone.
  EXPECT_EQ(t_->TokenGet32(19), 0x0D0D0D0Du);
  // Neighbours are untouched.
  EXPECT_EQ(t_->TokenGet16(3), 256);
  EXPECT_EQ(Bytes(t_->TokenGetPtr(11), 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_P(WriteTest, PeiTokensAreWrittenInTheHob) {
  const uint8_t *pei = rig_->PeiHobImage();
  // The word at byte 28 gives the offset of the token table. Its first entry, with the bits
  // outside the mask dropped, is the offset of token 1's value.
  uint32_t table = LoadU32(pei + 28);
  uint32_t offset = LoadU32(pei + table) & 0x00EFFFFF;  // token 1
  ASSERT_EQ(t_->TokenSet8(1, 0x3C), EFI_SUCCESS);
  EXPECT_EQ(pei[offset], 0x3C);
  // The pointer leads into the HOB itself, so callers and the driver share one copy of the value.
  EXPECT_EQ(t_->TokenGetPtr(1), pei + offset);
}

TEST_P(WriteTest, PointerWrites) {
  UINTN size = 8;
  uint8_t eight[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(t_->TokenSetPtr(11, &size, eight), EFI_SUCCESS);  // the maximum itself
  EXPECT_EQ(t_->TokenGetSize(11), 8u);
  EXPECT_EQ(Bytes(t_->TokenGetPtr(11), 8), Bytes(eight, 8));

  // The recorded size follows the last write and may shrink again, from 8 to 2.
  size = 2;
  EXPECT_EQ(t_->TokenSetPtr(11, &size, eight), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenGetSize(11), 2u);

  char text[] = "bye";
  // sizeof counts the terminating zero, so "bye" takes 4 bytes.
  size = sizeof(text);
  EXPECT_EQ(t_->TokenSetPtr(12, &size, text), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenGetSize(12), 4u);
  EXPECT_STREQ(static_cast<const char *>(t_->TokenGetPtr(12)), "bye");

  uint8_t one = 0x42;
  size = 1;
  EXPECT_EQ(p_->SetPtr(&kSpaceB, 33, &size, &one), EFI_SUCCESS);
  EXPECT_EQ(p_->GetSize(&kSpaceB, 33), 1u);
  EXPECT_EQ(*static_cast<uint8_t *>(p_->GetPtr(&kSpaceB, 33)), 0x42);
  // Three bytes leave the terminator out: the driver records the size it is given and does not
  // look for the end of the string.
  size = 3;
  EXPECT_EQ(p_->SetPtr(&kSpaceA, 17, &size, text), EFI_SUCCESS);  // PEI string token
  EXPECT_EQ(t_->TokenGetSize(5), 3u);
}

TEST_P(WriteTest, SkuTokensWriteTheActiveElement) {
  // Active SKU 2.
  EXPECT_EQ(t_->TokenSet32(14, 99), EFI_SUCCESS);
  uint8_t byte = 0xEE;
  // One byte where SKU 0's element has two: sizes are recorded per element, so this write must not
  // change the other one.
  UINTN size = 1;
  EXPECT_EQ(t_->TokenSetPtr(15, &size, &byte), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenGetSize(15), 1u);
  // Switching SKU exposes the other element, which must still hold its own value, size and bytes.
  t_->SetSku(0);
  EXPECT_EQ(t_->TokenGet32(14), 1u);
  EXPECT_EQ(t_->TokenGetSize(15), 2u);
  EXPECT_EQ(Bytes(t_->TokenGetPtr(15), 2), (std::vector<uint8_t>{0, 1}));
  t_->SetSku(2);
  EXPECT_EQ(t_->TokenGet32(14), 99u);
  EXPECT_EQ(*static_cast<uint8_t *>(t_->TokenGetPtr(15)), 0xEE);
  // With SKU 1 token 16 has no element at all, nor one for SKU 0.
  t_->SetSku(1);
  // With no element to write, the call fails and does not pick another SKU's; the 22 read under
  // SKU 2 is unchanged.
  EXPECT_EQ(t_->TokenSet32(16, 7), EFI_NOT_FOUND);
  t_->SetSku(2);
  EXPECT_EQ(t_->TokenGet32(16), 22u);
}

// The failure table: status, size handed back, callbacks made, nothing stored.
TEST_P(WriteTest, RefusedWrites) {
  WatchEverything();
  ASSERT_EQ(p_->CallbackOnSet(&kSpaceA, 16, CallbackRecorder::B), EFI_SUCCESS);
  uint8_t buffer[16] = {0xAB};
  struct Case {
    const char *Name;
    std::function<EFI_STATUS(UINTN *)> Write;
    UINTN SizeIn;
    EFI_STATUS Expected;
    UINTN SizeOut;
    size_t Callbacks;
  };
  std::vector<Case> cases = {
      {"TokenSet16 on an 8-bit token", [&](UINTN *) { return t_->TokenSet16(6, 1); }, 0,
       EFI_INVALID_PARAMETER, 0, 0},
      {"TokenSet32 on a pointer token of another size",
       [&](UINTN *) { return t_->TokenSet32(11, 1); }, 0, EFI_INVALID_PARAMETER, 0, 0},
      {"Set8 by GUID on a 16-bit token", [&](UINTN *) { return p_->Set8(&kSpaceA, 32, 1); }, 0,
       EFI_INVALID_PARAMETER, 0, 1},
      {"TokenSetPtr one above the maximum",
       [&](UINTN *s) { return t_->TokenSetPtr(11, s, buffer); }, 9, EFI_INVALID_PARAMETER, 8, 0},
      {"SetPtr by GUID above the maximum",
       [&](UINTN *s) { return p_->SetPtr(&kSpaceB, 33, s, buffer); }, 5, EFI_INVALID_PARAMETER, 4,
       1},
      {"TokenSetPtr of an all-ones size", [&](UINTN *s) { return t_->TokenSetPtr(12, s, buffer); },
       ~static_cast<UINTN>(0), EFI_INVALID_PARAMETER, 16, 0},
      {"TokenSetPtr on a fixed-width token",
       [&](UINTN *s) { return t_->TokenSetPtr(8, s, buffer); }, 4, EFI_INVALID_PARAMETER, 4, 0},
      {"SetPtr by GUID on a fixed-width token",
       [&](UINTN *s) { return p_->SetPtr(&kSpaceA, 16, s, buffer); }, 4, EFI_INVALID_PARAMETER, 4,
       2},
      {"token number 0", [&](UINTN *) { return t_->TokenSet8(0, 1); }, 0, EFI_NOT_FOUND, 0, 0},
      {"token number past the last", [&](UINTN *) { return t_->TokenSet32(20, 1); }, 0,
       EFI_NOT_FOUND, 0, 0},
      {"TokenSetPtr of no token", [&](UINTN *s) { return t_->TokenSetPtr(0, s, buffer); }, 3,
       EFI_NOT_FOUND, 3, 0},
      {"unknown external number", [&](UINTN *) { return p_->Set32(&kSpaceA, 99, 1); }, 0,
       EFI_NOT_FOUND, 0, 0},
      {"unknown space", [&](UINTN *) { return p_->Set32(&kVendor, 16, 1); }, 0, EFI_NOT_FOUND, 0,
       0},
      {"SetPtr of an unknown pair", [&](UINTN *s) { return p_->SetPtr(&kSpaceB, 1, s, buffer); }, 2,
       EFI_NOT_FOUND, 2, 0},
      {"no size", [&](UINTN *) { return t_->TokenSetPtr(11, nullptr, buffer); }, 0,
       EFI_INVALID_PARAMETER, 0, 0},
      {"no buffer for a size", [&](UINTN *s) { return t_->TokenSetPtr(11, s, nullptr); }, 2,
       EFI_INVALID_PARAMETER, 2, 0},
      {"SetPtr by GUID with no size",
       [&](UINTN *) { return p_->SetPtr(&kSpaceB, 33, nullptr, buffer); }, 0, EFI_INVALID_PARAMETER,
       0, 0},
      {"SetPtr by GUID with no buffer for a size",
       [&](UINTN *s) { return p_->SetPtr(&kSpaceB, 33, s, nullptr); }, 2, EFI_INVALID_PARAMETER, 2,
       0},
  };
  // 64-bit numbers whose low half names a token name none: nothing is
  // announced or stored.
  if (sizeof(UINTN) == 8) {
    const UINTN high = static_cast<UINTN>(1) << 32;
    cases.push_back({"Set32 by GUID, external number above 32 bits",
                     [&](UINTN *) { return p_->Set32(&kSpaceA, high | 16, 1); }, 0, EFI_NOT_FOUND,
                     0, 0});
    cases.push_back({"SetPtr by GUID, external number above 32 bits",
                     [&](UINTN *s) { return p_->SetPtr(&kSpaceB, high | 33, s, buffer); }, 1,
                     EFI_NOT_FOUND, 1, 0});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    CallbackRecorder::Calls.clear();
    UINTN size = c.SizeIn;
    EXPECT_EQ(c.Write(&size), c.Expected);
    EXPECT_EQ(size, c.SizeOut);
    EXPECT_EQ(CallbackRecorder::Calls.size(), c.Callbacks);
  }
  // Nothing was stored by any of them.
  EXPECT_EQ(t_->TokenGet8(6), 0x5A);
  EXPECT_EQ(t_->TokenGet32(8), 0xDEADBEEFu);
  EXPECT_EQ(t_->TokenGet32(4), 0xA0A0A0A0u);
  EXPECT_EQ(t_->TokenGet16(17), 0x1234);
  EXPECT_EQ(t_->TokenGetSize(11), 3u);
  EXPECT_EQ(t_->TokenGetSize(12), 6u);
  EXPECT_EQ(t_->TokenGetSize(18), 2u);
}

TEST_P(WriteTest, CallbacksOfTheTokenNumberForm) {
  // The order of registration matters: the loop below expects A to be called before B.
  ASSERT_EQ(p_->CallbackOnSet(nullptr, 8, CallbackRecorder::A), EFI_SUCCESS);
  ASSERT_EQ(p_->CallbackOnSet(nullptr, 8, CallbackRecorder::B), EFI_SUCCESS);
  // Reads made from a callback see the value held before the write.
  CallbackRecorder::Observe = [&] { return t_->TokenGet32(8); };
  ASSERT_EQ(t_->TokenSet32(8, 0x01020304), EFI_SUCCESS);
  ASSERT_EQ(CallbackRecorder::Calls.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const CallbackCall &call = CallbackRecorder::Calls[i];
    EXPECT_EQ(call.Which, i == 0 ? 'A' : 'B');
    EXPECT_FALSE(call.Guid.has_value());
    EXPECT_EQ(call.Token, 8u);
    EXPECT_EQ(call.Size, 4u);
    // The callback is handed the new value, in little-endian bytes, while a read at that moment
    // still gives the old one.
    EXPECT_EQ(call.Data, (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(call.Tpl, TPL_APPLICATION);
    EXPECT_EQ(call.Observed, 0xDEADBEEFu);
  }
  EXPECT_EQ(t_->TokenGet32(8), 0x01020304u);
}

TEST_P(WriteTest, CallbacksOfTheGuidForm) {
  ASSERT_EQ(p_->CallbackOnSet(&kSpaceA, 32, CallbackRecorder::A), EFI_SUCCESS);
  // An external token written by number announces nothing.
  ASSERT_EQ(t_->TokenSet16(17, 0x1111), EFI_SUCCESS);
  EXPECT_TRUE(CallbackRecorder::Calls.empty());
  ASSERT_EQ(p_->Set16(&kSpaceA, 32, 0x2222), EFI_SUCCESS);
  ASSERT_EQ(CallbackRecorder::Calls.size(), 1u);
  const CallbackCall &call = CallbackRecorder::Calls[0];
  ASSERT_TRUE(call.Guid.has_value());
  EXPECT_EQ(std::memcmp(&*call.Guid, &kSpaceA, sizeof(EFI_GUID)), 0);
  // The callback gets the external number that goes with the GUID, 32, and not the token number
  // 17.
  EXPECT_EQ(call.Token, 32u);
  EXPECT_EQ(call.Data, (std::vector<uint8_t>{0x22, 0x22}));
  EXPECT_EQ(call.Tpl, TPL_APPLICATION);
}

TEST_P(WriteTest, WritesHoldTheLockOnlyOverTheStore) {
  ASSERT_EQ(p_->CallbackOnSet(nullptr, 7, CallbackRecorder::A), EFI_SUCCESS);
  // Cleared after the registration, so that the list holds the services of the write alone.
  rig_->Plat().ClearCalls();
  ASSERT_EQ(t_->TokenSet16(7, 5), EFI_SUCCESS);
  std::vector<std::string> services;
  for (const auto &call : rig_->Plat().Calls()) services.push_back(call.Service);
  // The callback ran before the lock was taken; the store makes no call.
  EXPECT_EQ(services, (std::vector<std::string>{"RaiseTPL", "RestoreTPL"}));
  ASSERT_EQ(CallbackRecorder::Calls.size(), 1u);
  EXPECT_EQ(CallbackRecorder::Calls[0].Tpl, TPL_APPLICATION);
  // The level is back where it began, so the restore used the level saved by the raise.
  EXPECT_EQ(rig_->Plat().Boot().CurrentTpl(), TPL_APPLICATION);
}

INSTANTIATE_TEST_SUITE_P(Drivers, WriteTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

}  // namespace
}  // namespace pcd_test

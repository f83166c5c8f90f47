// The hand-laid image (fixtures.cc): the format as laid out by hand, the
// descriptors that have no storage, and the GUID form's double call.
#include <gtest/gtest.h>

#include "tests/pcd/fixtures.h"
#include "tests/pcd_rig/callback_recorder.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_test {
namespace {

class HandLaidTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<Rig>(GetParam());
    Delivery delivery;
    delivery.DxeSection = HandLaidImage();
    ASSERT_EQ(rig_->Start(delivery), EFI_SUCCESS);
    t_ = rig_->Token;
    p_ = rig_->Pcd;
    CallbackRecorder::Reset(&rig_->Plat());
  }
  std::unique_ptr<Rig> rig_;
  PCD_TOKEN_PROTOCOL *t_ = nullptr;
  EFI_PCD_PROTOCOL *p_ = nullptr;
};

TEST_P(HandLaidTest, ValuesSizesAndTheExternalMap) {
  EXPECT_EQ(t_->TokenGet32(1), 0x11223344u);
  EXPECT_EQ(t_->TokenGet16(4), 0xBEEF);
  EXPECT_EQ(p_->Get16(&kSpaceA, 0x40), 0xBEEF);
  EXPECT_EQ(p_->Get32(&kSpaceA, 0x41), 0x11223344u);
  // Token 5's run starts at entry 0: the fixed-width tokens before it own none.
  EXPECT_EQ(t_->TokenGetSize(5), 2u);
  const auto *value = static_cast<const uint8_t *>(t_->TokenGetPtr(5));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value[0], 1);
  EXPECT_EQ(value[1], 2);
  UINTN size = 5;
  uint8_t bytes[5] = {};
  EXPECT_EQ(t_->TokenSetPtr(5, &size, bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(t_->TokenGetSize(1), 4u);
  EXPECT_EQ(t_->TokenGetSize(4), 2u);
}

TEST_P(HandLaidTest, TokensWithoutStorage) {
  // Token 2's kind is none of the five; token 3 has an element for SKU 7 only.
  for (UINTN n : {2, 3}) {
    SCOPED_TRACE("token " + std::to_string(n));
    EXPECT_EQ(t_->TokenGet8(n), 0);
    EXPECT_EQ(t_->TokenGet32(n), 0u);
    EXPECT_EQ(t_->TokenGetPtr(n), nullptr);
  }
  ASSERT_EQ(p_->CallbackOnSet(nullptr, 2, CallbackRecorder::A), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenSet32(2, 1), EFI_NOT_FOUND);
  EXPECT_EQ(CallbackRecorder::Calls.size(), 1u);  // validated and announced first
  EXPECT_EQ(t_->TokenSet8(3, 1), EFI_NOT_FOUND);
  // Nothing fell through to image offset 0 (the header).
  EXPECT_EQ(t_->TokenGet32(1), 0x11223344u);
  t_->SetSku(7);
  EXPECT_EQ(t_->TokenGet8(3), 0x99);
  EXPECT_EQ(t_->TokenSet8(3, 0x98), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenGet8(3), 0x98);
}

TEST_P(HandLaidTest, APlainTokenReachedByGuidIsAnnouncedTwice) {
  ASSERT_EQ(p_->CallbackOnSet(nullptr, 1, CallbackRecorder::A), EFI_SUCCESS);
  ASSERT_EQ(p_->Set32(&kSpaceA, 0x41, 0x01020304), EFI_SUCCESS);
  ASSERT_EQ(CallbackRecorder::Calls.size(), 2u);
  EXPECT_TRUE(CallbackRecorder::Calls[0].Guid.has_value());
  EXPECT_EQ(CallbackRecorder::Calls[0].Token, 0x41u);
  EXPECT_FALSE(CallbackRecorder::Calls[1].Guid.has_value());
  EXPECT_EQ(CallbackRecorder::Calls[1].Token, 1u);
  EXPECT_EQ(t_->TokenGet32(1), 0x01020304u);
  // A failing GUID-form write has announced its value once, before validation.
  CallbackRecorder::Calls.clear();
  EXPECT_EQ(p_->Set16(&kSpaceA, 0x41, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CallbackRecorder::Calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, HandLaidTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

}  // namespace
}  // namespace pcd_test

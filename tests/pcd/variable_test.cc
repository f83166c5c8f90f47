// Variable-backed (HII) tokens: the refresh on every read, the variable
// rewrite on every write, their failures, and the TPL at which each firmware
// service runs.
#include <cstring>

#include <gtest/gtest.h>

#include "formats/bytes.h"
#include "formats/text_encoding.h"

#include "pcd/image_format.h"
#include "runtime/unaligned.h"
#include "tests/pcd/fixtures.h"
#include "tests/pcd_rig/callback_recorder.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_test {
namespace {

using Data = std::vector<uint8_t>;
constexpr uint32_t kCreated = 7;  // non-volatile, boot-service and runtime access

class VariableTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<Rig>(GetParam());
    ASSERT_TRUE(rig_->StartWith(VariableCatalogue()));
    state_blocks_ = rig_->Plat().Boot().OutstandingBlocks();
    t_ = rig_->Token;
    CallbackRecorder::Reset(&rig_->Plat());
  }
  platform::VariableStoreModel &Vars() { return rig_->Plat().Variables(); }
  void Put(const std::string &name, Data data, uint32_t attributes = kCreated) {
    Vars().Put(U16(name), kVendor, attributes, std::move(data));
  }
  const platform::Variable *Find(const std::string &name) {
    return Vars().Find(U16(name), kVendor);
  }
  void Fail(const char *service, uint64_t nth, EFI_STATUS status) {
    rig_->Plat().Boot().AddFault({service, nth, false, status});
  }
  size_t CallsTo(const std::string &service) {
    size_t count = 0;
    for (const auto &call : rig_->Plat().Calls()) count += call.Service == service;
    return count;
  }
  std::unique_ptr<Rig> rig_;
  PCD_TOKEN_PROTOCOL *t_ = nullptr;
  size_t state_blocks_ = 0;  // the driver's state, outstanding after start-up
};

TEST_P(VariableTest, AbsentVariablesReadAsDefaults) {
  EXPECT_EQ(t_->TokenGet8(1), 8);
  EXPECT_EQ(t_->TokenGet32(2), 0x32323232u);
  EXPECT_EQ(t_->TokenGet32(3), 0x77777777u);
  EXPECT_EQ(Bytes(t_->TokenGetPtr(4), 2), (Data{0xD0, 0xD1}));
  EXPECT_STREQ(static_cast<const char *>(t_->TokenGetPtr(5)), "abc");
  EXPECT_EQ(t_->TokenGet16(6), 0x1000);
  // A read that finds no variable must not create one from the default.
  EXPECT_TRUE(Vars().All().empty());
}

TEST_P(VariableTest, FixedWidthRefreshNeedsTheTokensBytes) {
  // H32: ValueOffset 4, four bytes.
  struct Case {
    Data Variable;
    uint32_t Expected;
  } cases[] = {
      {{0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}, 0x11223344},  // exactly ValueOffset + 4
      {{0, 0, 0, 0, 0x55, 0x55, 0x55}, 0x11223344},        // one short: the last value read
      {{0, 0, 0, 0, 1, 2, 3, 4, 9, 9}, 0x04030201},        // longer
  };
  // The cases must keep their order. The seven-byte variable is one short of the 4 + 4 bytes
  // needed, so it shows what the case before it left in the default location.
  for (const Case &c : cases) {
    Put("Setup", c.Variable);
    EXPECT_EQ(t_->TokenGet32(2), c.Expected);
  }
  // The default location keeps the last value read after the variable goes.
  Vars().Erase(U16("Setup"), kVendor);
  EXPECT_EQ(t_->TokenGet32(2), 0x04030201u);
}

TEST_P(VariableTest, RefreshNeverWritesPastTheTokensStorage) {
  // Both addresses are taken while no variable exists, so the bytes copied below still hold the
  // image's own content.
  uint8_t *h8 = static_cast<uint8_t *>(t_->TokenGetPtr(1));
  uint8_t *h32 = static_cast<uint8_t *>(t_->TokenGetPtr(2));
  ASSERT_NE(h8, nullptr);
  ASSERT_NE(h32, nullptr);
  // The eight bytes behind each value act as a guard: a refresh that copied too much would change
  // them.
  Data around8 = Bytes(h8 + 1, 8);
  Data around32 = Bytes(h32 + 4, 8);

  // A reader wider than the 8-bit token refreshes that one byte, and one
  // byte after ValueOffset is all the variable needs.
  Put("Eight", {0xAA, 0xAA, 0x5E});
  // The token's width decides, not the reader's: 2 + 1 = 3 bytes are enough here, while 2 + 4
  // would have refused this variable. The mask drops the upper bytes, which are not part of the
  // token.
  EXPECT_EQ(t_->TokenGet32(1) & 0xFF, 0x5Eu);
  Put("Eight", {0xAA, 0xAA, 0x6E, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB});
  EXPECT_EQ(t_->TokenGet64(1) & 0xFF, 0x6Eu);
  EXPECT_EQ(Bytes(h8 + 1, 8), around8);

  // A pointer read of a fixed-width token copies its width only.
  Put("Setup", Data(16, 0xC4));
  // Twelve bytes follow ValueOffset, yet only four may land in the token; the next line checks the
  // guard behind them.
  EXPECT_EQ(Bytes(t_->TokenGetPtr(2), 4), Data(4, 0xC4));
  EXPECT_EQ(Bytes(h32 + 4, 8), around32);
  // A narrower reader copies its own width.
  Put("Setup", {0, 0, 0, 0, 0x01});
  // The variable has 4 + 1 bytes, enough for this one-byte read, which overwrites only the lowest
  // byte of the stored C4 C4 C4 C4.
  EXPECT_EQ(t_->TokenGet8(2), 0x01);
  // A four-byte read needs eight bytes and finds five, so it refreshes nothing and returns the
  // mixture: 01 from the last read, C4 C4 C4 from the one before.
  EXPECT_EQ(t_->TokenGet32(2), 0xC4C4C401u);
}

TEST_P(VariableTest, PointerRefreshCopiesWhatTheVariableHolds) {
  // HPtr: ValueOffset 3, maximum 6.
  uint8_t *value = static_cast<uint8_t *>(t_->TokenGetPtr(4));
  // The expected six bytes build up over the cases, because a short variable replaces only the
  // front of the value and leaves the rest as it was.
  Data now = Bytes(value, 6);
  Data after = Bytes(value + 6, 4);
  struct Case {
    size_t Length;  // of the variable, filled with a fresh byte
    size_t Copied;
  } cases[] = {{3 + 6 + 2, 6}, {3 + 2, 2}, {3, 0}, {2, 0}};
  // A new fill byte for each case tells fresh bytes from old ones. After the 11-byte variable the
  // value is six times 0x11; after the 5-byte one it is 12 12 11 11 11 11.
  uint8_t fill = 0x10;
  // The count copied is the length less 3, capped at 6: 11 gives 8, cut to 6, and 5 gives 2.
  // Length 2 ends before ValueOffset, where an unsigned subtraction would wrap to a huge count, so
  // nothing may be copied.
  for (const Case &c : cases) {
    SCOPED_TRACE("variable of " + std::to_string(c.Length) + " bytes");
    Put("Blob", Data(c.Length, ++fill));
    for (size_t i = 0; i < c.Copied; ++i) now[i] = fill;
    EXPECT_EQ(Bytes(t_->TokenGetPtr(4), 6), now);
    EXPECT_EQ(Bytes(value + 6, 4), after);
  }
  Put("Text", {'x', 'y', 'z', 0});
  EXPECT_STREQ(static_cast<const char *>(t_->TokenGetPtr(5)), "xyz");
}

TEST_P(VariableTest, SkuElementsNameTheirOwnVariables) {
  Put("Sku0", {0x11, 0x11});
  // The elements differ in their offset as well as their name: this value starts at byte 1, after
  // the 0xFF, so 34 12 reads as 0x1234.
  Put("Sku2", {0xFF, 0x34, 0x12});
  EXPECT_EQ(t_->TokenGet16(6), 0x1111);
  t_->SetSku(2);
  EXPECT_EQ(t_->TokenGet16(6), 0x1234);
}

TEST_P(VariableTest, FailedFetchesLeaveTheDefault) {
  Put("Setup", {0, 0, 0, 0, 1, 1, 1, 1});
  struct Case {
    const char *Name;
    const char *Service;
    uint64_t Nth;
    EFI_STATUS Status;
  } cases[] = {
      {"probe fails", "GetVariable", 1, EFI_DEVICE_ERROR},
      {"probe reports success", "GetVariable", 1, EFI_SUCCESS},
      // A warning brings no bytes either: no buffer to free.
      {"probe answers a warning", "GetVariable", 1, EFI_WARN_BUFFER_TOO_SMALL},
      {"buffer allocation fails", "AllocatePool", 1, EFI_OUT_OF_RESOURCES},
      {"read fails", "GetVariable", 2, EFI_DEVICE_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Fail(c.Service, c.Nth, c.Status);
    EXPECT_EQ(t_->TokenGet32(2), 0x32323232u);
    rig_->Plat().Boot().ClearFaults();
  }
  EXPECT_EQ(rig_->Plat().Boot().OutstandingBlocks(), state_blocks_);
  EXPECT_TRUE(rig_->Plat().Misuse().empty());
  EXPECT_EQ(t_->TokenGet32(2), 0x01010101u);
}

TEST_P(VariableTest, ReadsRunTheServicesUnderTheLock) {
  Put("Setup", {0, 0, 0, 0, 1, 2, 3, 4});
  rig_->Plat().ClearCalls();
  EXPECT_EQ(t_->TokenGet32(2), 0x04030201u);
  std::vector<std::string> services;
  for (const auto &call : rig_->Plat().Calls()) {
    services.push_back(call.Service);
    // The two TPL services are left out because they change the level themselves.
    if (call.Service != "RaiseTPL" && call.Service != "RestoreTPL") {
      EXPECT_EQ(call.Tpl, TPL_NOTIFY) << call.Service;
    }
  }
  // A single raise and restore enclose both GetVariable calls, so the level is not dropped between
  // learning the size and reading the bytes.
  EXPECT_EQ(services, (std::vector<std::string>{"RaiseTPL", "GetVariable", "AllocatePool",
                                                "GetVariable", "FreePool", "RestoreTPL"}));
}

TEST_P(VariableTest, WritesCreateGrowAndRewrite) {
  struct Case {
    const char *Name;
    // Empty means that no variable exists before the write, which differs from a variable of zero
    // length.
    std::optional<Data> Before;
    uint32_t Attributes;
    Data After;  // H32 at ValueOffset 4 gets 0x0A0B0C0D
  } cases[] = {
      {"created, zero-filled up to ValueOffset",
       std::nullopt,
       kCreated,
       {0, 0, 0, 0, 0xD, 0xC, 0xB, 0xA}},
      {"grown, old bytes and attributes kept", Data{1, 2}, 3, {1, 2, 0, 0, 0xD, 0xC, 0xB, 0xA}},
      {"ends at ValueOffset", Data{1, 2, 3, 4}, kCreated, {1, 2, 3, 4, 0xD, 0xC, 0xB, 0xA}},
      {"written in the middle",
       Data(12, 0xEE),
       6,
       {0xEE, 0xEE, 0xEE, 0xEE, 0xD, 0xC, 0xB, 0xA, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // The previous case left a variable behind; without the erase the "created" and "grown" cases
    // could start from the wrong one.
    Vars().Erase(U16("Setup"), kVendor);
    if (c.Before) Put("Setup", *c.Before, c.Attributes);
    ASSERT_EQ(t_->TokenSet32(2, 0x0A0B0C0D), EFI_SUCCESS);
    const platform::Variable *v = Find("Setup");
    ASSERT_NE(v, nullptr);
    // An existing variable keeps its attributes: 3 and 6 were chosen to differ from kCreated, so a
    // driver that always wrote 7 would fail here.
    EXPECT_EQ(v->Attributes, c.Attributes);
    EXPECT_EQ(v->Data, c.After);
    EXPECT_EQ(t_->TokenGet32(2), 0x0A0B0C0Du);
  }
  // A pointer write records its size and creates the variable to fit.
  uint8_t three[3] = {7, 8, 9};
  UINTN size = 3;
  ASSERT_EQ(t_->TokenSetPtr(4, &size, three), EFI_SUCCESS);
  // The recorded size is that of the last write, 3, and not the maximum of 6.
  EXPECT_EQ(t_->TokenGetSize(4), 3u);
  ASSERT_NE(Find("Blob"), nullptr);
  // Three zero bytes fill the gap up to ValueOffset, and the variable ends with the value: 3 + 3 =
  // 6 bytes.
  EXPECT_EQ(Find("Blob")->Data, (Data{0, 0, 0, 7, 8, 9}));
}

// HStr's value lies at offset 0 of "Text": a write of no bytes rewrites a
// variable of no bytes, which needs no pool (a firmware may answer a size of
// 0 with success and no buffer).
TEST_P(VariableTest, AnEmptyWriteAtOffsetZeroNeedsNoPool) {
  char none[] = "";
  UINTN size = 0;
  EXPECT_EQ(t_->TokenSetPtr(5, &size, none), EFI_SUCCESS);
  EXPECT_EQ(t_->TokenGetSize(5), 0u);
  EXPECT_EQ(Find("Text"), nullptr);  // nothing to create
  // An existing variable never shrinks.
  Put("Text", {'x', 'y'});
  EXPECT_EQ(t_->TokenSetPtr(5, &size, none), EFI_SUCCESS);
  ASSERT_NE(Find("Text"), nullptr);
  EXPECT_EQ(Find("Text")->Data, (Data{'x', 'y'}));
  EXPECT_EQ(rig_->Plat().Boot().OutstandingBlocks(), state_blocks_);
  EXPECT_TRUE(rig_->Plat().Misuse().empty());
}

TEST_P(VariableTest, NotFoundOnTheWriteFallsBackToTheDefault) {
  Fail("SetVariable", 1, EFI_NOT_FOUND);
  // The caller sees success because the value is kept after all, in the default location, where
  // reads find it as long as no variable exists.
  EXPECT_EQ(t_->TokenSet32(2, 0x12345678), EFI_SUCCESS);
  EXPECT_EQ(Find("Setup"), nullptr);
  EXPECT_EQ(t_->TokenGet32(2), 0x12345678u);
  // Token 3 is checked to show that the fallback wrote token 2's default alone.
  EXPECT_EQ(t_->TokenGet32(3), 0x77777777u);
  char text[] = "new";
  UINTN size = 4;
  Fail("SetVariable", 1, EFI_NOT_FOUND);
  EXPECT_EQ(t_->TokenSetPtr(5, &size, text), EFI_SUCCESS);
  EXPECT_STREQ(static_cast<const char *>(t_->TokenGetPtr(5)), "new");
  EXPECT_EQ(t_->TokenGetSize(5), 4u);
}

TEST_P(VariableTest, FailedVariableWritesLeaveNoTrace) {
  Put("Blob", {1, 1, 1, 1, 1});
  uint8_t four[4] = {4, 4, 4, 4};
  struct Case {
    const char *Name;
    const char *Service;
    uint64_t Nth;
    EFI_STATUS Injected;
    EFI_STATUS Expected;
  } cases[] = {
      {"write fails", "SetVariable", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {"probe fails", "GetVariable", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {"pool exhausted", "AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"variable grew since the probe", "GetVariable", 2, EFI_BUFFER_TOO_SMALL,
       EFI_BUFFER_TOO_SMALL},
      // A probe without a buffer has read nothing, whatever it answers.
      {"probe reports success", "GetVariable", 1, EFI_SUCCESS, EFI_DEVICE_ERROR},
      {"probe answers a warning", "GetVariable", 1, EFI_WARN_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    CallbackRecorder::Calls.clear();
    ASSERT_EQ(rig_->Pcd->CallbackOnSet(nullptr, 4, CallbackRecorder::A), EFI_SUCCESS);
    Fail(c.Service, c.Nth, c.Injected);
    UINTN size = 4;
    EXPECT_EQ(t_->TokenSetPtr(4, &size, four), c.Expected);
    rig_->Plat().Boot().ClearFaults();
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(CallbackRecorder::Calls.size(), 1u);  // announced all the same
    EXPECT_EQ(t_->TokenGetSize(4), 2u);             // the size record was undone
    EXPECT_EQ(Find("Blob")->Data, (Data{1, 1, 1, 1, 1}));
  }
  // With no variable, pool exhaustion writes nothing either.
  Fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(t_->TokenSet32(2, 1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Find("Setup"), nullptr);
  rig_->Plat().Boot().ClearFaults();
  EXPECT_EQ(t_->TokenGet32(2), 0x32323232u);
  EXPECT_EQ(rig_->Plat().Boot().OutstandingBlocks(), state_blocks_ + 1);
}

TEST_P(VariableTest, AVariableThatVanishedIsWrittenToTheDefault) {
  Put("Setup", {0, 0, 0, 0, 1, 1, 1, 1});
  // The probe sees the variable, then the read of its bytes says it is gone. The driver treats
  // that like EFI_NOT_FOUND from the write and stores to the default.
  Fail("GetVariable", 2, EFI_NOT_FOUND);
  EXPECT_EQ(t_->TokenSet32(2, 0x55667788), EFI_SUCCESS);
  EXPECT_EQ(Find("Setup")->Data, (Data{0, 0, 0, 0, 1, 1, 1, 1}));
  // The fault only pretended that the variable was gone. It must really go before the read, or its
  // 0x01010101 would be refreshed over the default.
  Vars().Erase(U16("Setup"), kVendor);
  EXPECT_EQ(t_->TokenGet32(2), 0x55667788u);
}

TEST_P(VariableTest, WritesRunTheServicesUnderTheLockAndCallbacksOutside) {
  // Registered before ClearCalls, so that the services it uses stay out of the list compared
  // below.
  ASSERT_EQ(rig_->Pcd->CallbackOnSet(nullptr, 2, CallbackRecorder::A), EFI_SUCCESS);
  Put("Setup", {0, 0, 0, 0, 1, 1, 1, 1});
  rig_->Plat().ClearCalls();
  ASSERT_EQ(t_->TokenSet32(2, 9), EFI_SUCCESS);
  std::vector<std::string> services;
  for (const auto &call : rig_->Plat().Calls()) {
    services.push_back(call.Service);
    if (call.Service != "RaiseTPL" && call.Service != "RestoreTPL") {
      EXPECT_EQ(call.Tpl, TPL_NOTIFY) << call.Service;
    }
  }
  // The old bytes are read, patched and written back under one lock, so nothing can change the
  // variable in between.
  EXPECT_EQ(services,
            (std::vector<std::string>{"RaiseTPL", "GetVariable", "AllocatePool", "GetVariable",
                                      "SetVariable", "FreePool", "RestoreTPL"}));
  ASSERT_EQ(CallbackRecorder::Calls.size(), 1u);
  EXPECT_EQ(CallbackRecorder::Calls[0].Tpl, TPL_APPLICATION);
  EXPECT_TRUE(rig_->Plat().Misuse().empty());
}

// Images need not align their heads, names or GUIDs; the variable services
// must still see suitably aligned name and vendor pointers.
struct AlignmentWatch {
  // Get and Set hold the real services while the wrappers stand in the table. They are static
  // because a firmware service is a plain function pointer and carries no context.
  static EFI_GET_VARIABLE Get;
  static EFI_SET_VARIABLE Set;
  static int Misaligned;
  static int Calls;
  // One call can add two to Misaligned, one for the name and one for the vendor GUID.
  static void See(const CHAR16 *name, const EFI_GUID *vendor) {
    ++Calls;
    Misaligned += (reinterpret_cast<uintptr_t>(name) % alignof(CHAR16)) != 0;
    Misaligned += (reinterpret_cast<uintptr_t>(vendor) % alignof(EFI_GUID)) != 0;
  }
  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *name, const EFI_GUID *vendor,
                                       UINT32 *attributes, UINTN *size, VOID *data) {
    See(name, vendor);
    return Get(name, vendor, attributes, size, data);
  }
  static EFI_STATUS EFIAPI SetVariable(const CHAR16 *name, const EFI_GUID *vendor,
                                       UINT32 attributes, UINTN size, const VOID *data) {
    See(name, vendor);
    return Set(name, vendor, attributes, size, data);
  }
};
EFI_GET_VARIABLE AlignmentWatch::Get;
EFI_SET_VARIABLE AlignmentWatch::Set;
int AlignmentWatch::Misaligned;
int AlignmentWatch::Calls;

// Appends bytes to the image's initialised part at an offset of the given
// remainder modulo 4; returns that offset.
uint32_t AppendAt(Data &image, Data bytes, uint32_t remainder) {
  uint32_t at = formats::LoadLe32(image, HDR_IMAGE_LENGTH);
  // Everything past the initialised length is dropped, so that the appended bytes follow it
  // directly. With length 100 and remainder 3, three zero bytes are added and 103 is returned.
  image.resize(at);
  while (at % 4 != remainder) {
    image.push_back(0);
    ++at;
  }
  image.insert(image.end(), bytes.begin(), bytes.end());
  // The header must cover the padding and the new bytes, or they would lie outside the image's
  // initialised part.
  formats::StoreLe32(image, HDR_IMAGE_LENGTH, static_cast<uint32_t>(image.size()));
  return at;
}

TEST_P(VariableTest, MisalignedNamesAndGuidsAreCopiedForTheServices) {
  pcdimage::ImagePair images = pcdimage::BuildImages(VariableCatalogue());
  Data dxe = images.Dxe;
  ASSERT_EQ(formats::LoadLe32(dxe, HDR_ZERO_FILL_LENGTH), 0u);
  // H8's name and the GUID table moved to odd offsets; a long name too.
  uint32_t pool = formats::LoadLe32(dxe, HDR_STRING_POOL_OFFSET);
  uint32_t guids = formats::LoadLe32(dxe, HDR_SPACE_GUID_TABLE_OFFSET);
  uint32_t count = dxe[HDR_SPACE_GUID_COUNT];
  Data table(dxe.begin() + guids, dxe.begin() + guids + GUID_ENTRY_SIZE * count);
  formats::StoreLe32(dxe, HDR_SPACE_GUID_TABLE_OFFSET, AppendAt(dxe, table, 1));
  std::u16string long_name = U16(std::string(40, 'L'));
  for (auto [local, name] : {std::pair<int, std::u16string>{0, u"Eight"}, {1, long_name}}) {
    Data bytes = formats::Ucs2Bytes(name + u'\0');
    uint32_t head =
        formats::LoadLe32(dxe, formats::LoadLe32(dxe, HDR_TOKEN_TABLE_OFFSET) + 4 * local) &
        TOKEN_OFFSET_MASK;
    formats::StoreLe32(dxe, head + VARIABLE_HEAD_NAME_OFFSET, AppendAt(dxe, bytes, 3) - pool);
  }
  Rig rig(GetParam());
  Delivery delivery;
  delivery.DxeSection = dxe;
  ASSERT_EQ(rig.Start(delivery), EFI_SUCCESS);
  size_t state_blocks = rig.Plat().Boot().OutstandingBlocks();
  EFI_RUNTIME_SERVICES *runtime = rig.Plat().SystemTable()->RuntimeServices;
  AlignmentWatch::Get = runtime->GetVariable;
  AlignmentWatch::Set = runtime->SetVariable;
  AlignmentWatch::Misaligned = AlignmentWatch::Calls = 0;
  runtime->GetVariable = AlignmentWatch::GetVariable;
  runtime->SetVariable = AlignmentWatch::SetVariable;

  EXPECT_EQ(rig.Token->TokenSet8(1, 0x42), EFI_SUCCESS);
  EXPECT_EQ(rig.Token->TokenSet32(2, 0x01020304), EFI_SUCCESS);
  rig.Plat().Variables().Put(U16("Eight"), kVendor, kCreated, {0, 0, 0x43});
  EXPECT_EQ(rig.Token->TokenGet8(1), 0x43);
  EXPECT_EQ(rig.Token->TokenGet32(2), 0x01020304u);
  runtime->GetVariable = AlignmentWatch::Get;
  runtime->SetVariable = AlignmentWatch::Set;
  EXPECT_GT(AlignmentWatch::Calls, 0);
  EXPECT_EQ(AlignmentWatch::Misaligned, 0);
  ASSERT_NE(rig.Plat().Variables().Find(long_name, kVendor), nullptr);
  EXPECT_EQ(rig.Plat().Variables().Find(long_name, kVendor)->Data, (Data{0, 0, 0, 0, 4, 3, 2, 1}));
  // The long name's copy is given back: what is left is the driver's state.
  EXPECT_EQ(rig.Plat().Boot().OutstandingBlocks(), state_blocks);

  // With no pool for the long name's copy, a write is refused and stores
  // nothing, and a read leaves the default.
  rig.Plat().Boot().FailAllocation(1);
  EXPECT_EQ(rig.Token->TokenSet32(2, 0x0A0B0C0D), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.Plat().Variables().Find(long_name, kVendor)->Data, (Data{0, 0, 0, 0, 4, 3, 2, 1}));
  rig.Plat().Variables().Put(long_name, kVendor, kCreated, {0, 0, 0, 0, 9, 9, 9, 9});
  rig.Plat().Boot().FailAllocation(1);
  EXPECT_EQ(rig.Token->TokenGet32(2), 0x01020304u);
  EXPECT_EQ(rig.Token->TokenGet32(2), 0x09090909u);
  EXPECT_EQ(rig.Plat().Boot().OutstandingBlocks(), state_blocks);
}

INSTANTIATE_TEST_SUITE_P(Drivers, VariableTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

}  // namespace
}  // namespace pcd_test

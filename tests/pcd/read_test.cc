// Value reads of every kind and width, by token number and by GUID, with
// SKU selection and the range rules.
#include <sys/mman.h>

#include <cstring>

#include <gtest/gtest.h>

#include "tests/pcd/fixtures.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_test {
namespace {

// Every test gets its own Rig started on the catalogue. t_ and p_ point at the protocols that rig
// holds, so they must not be used beyond its lifetime.
class ReadTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<Rig>(GetParam());
    // A fatal failure here makes googletest skip the test body, so no test goes on to use the null
    // t_ and p_.
    ASSERT_TRUE(rig_->StartWith(Catalogue()));
    t_ = rig_->Token;
    p_ = rig_->Pcd;
  }
  std::unique_ptr<Rig> rig_;
  PCD_TOKEN_PROTOCOL *t_ = nullptr;
  EFI_PCD_PROTOCOL *p_ = nullptr;
};

TEST_P(ReadTest, FixedWidthValuesByNumber) {
  struct Case {
    UINTN Token;
    uint64_t Value;
    UINTN Size;
  } cases[] = {
      {1, 0x11, 1},   {2, 0x44332211, 4}, {4, 0xA0A0A0A0, 4},         {6, 0x5A, 1},
      {7, 0xBEEF, 2}, {8, 0xDEADBEEF, 4}, {9, 0x0123456789ABCDEF, 8}, {10, 1, 1},
      {13, 0, 4},     {17, 0x1234, 2},    {19, 0x0D0D0D0D, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("token " + std::to_string(c.Token));
    EXPECT_EQ(t_->TokenGetSize(c.Token), c.Size);
    switch (c.Size) {
      // One-byte tokens go through both readers. The Boolean read must return the raw byte: token
      // 6 gives 0x5A, not 1.
      case 1:
        EXPECT_EQ(t_->TokenGet8(c.Token), c.Value);
        EXPECT_EQ(t_->TokenGetBool(c.Token), c.Value);
        break;
      case 2: EXPECT_EQ(t_->TokenGet16(c.Token), c.Value); break;
      case 4: EXPECT_EQ(t_->TokenGet32(c.Token), c.Value); break;
      case 8: EXPECT_EQ(t_->TokenGet64(c.Token), c.Value); break;
    }
    // The pointer read hands out the same bytes.
    std::vector<uint8_t> expected(c.Size);
    // The bytes are expected low end first whatever the host's order: 0xBEEF with size 2 gives EF
    // at i = 0 and BE at i = 1.
    for (size_t i = 0; i < c.Size; ++i) expected[i] = static_cast<uint8_t>(c.Value >> (8 * i));
    EXPECT_EQ(Bytes(t_->TokenGetPtr(c.Token), c.Size), expected);
  }
}

TEST_P(ReadTest, ReadersDoNotCompareTheWidth) {
  // A read narrower than the token gets its low bytes, as values are stored little-endian. Token 8
  // is EF BE AD DE in memory, so one byte gives 0xEF and two give 0xBEEF.
  EXPECT_EQ(t_->TokenGet8(8), 0xEF);
  EXPECT_EQ(t_->TokenGet16(8), 0xBEEF);
  EXPECT_EQ(t_->TokenGet16(9), 0xCDEF);
  EXPECT_EQ(t_->TokenGet32(9), 0x89ABCDEFu);
}

TEST_P(ReadTest, PointerValuesAndSizes) {
  struct Case {
    UINTN Token;
    std::vector<uint8_t> Value;
  } cases[] = {
      {5, {'p', 'e', 'i', 0}}, {11, {1, 2, 3}}, {12, {'h', 'e', 'l', 'l', 'o', 0}},
      {15, {2, 2, 2}},         {18, {9, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("token " + std::to_string(c.Token));
    // String sizes count the terminating zero, so "pei" is 4 bytes. Token 15 gives the three bytes
    // of its SKU 2 value, because the catalogue starts with SKU 2 active.
    EXPECT_EQ(t_->TokenGetSize(c.Token), c.Value.size());
    EXPECT_EQ(Bytes(t_->TokenGetPtr(c.Token), c.Value.size()), c.Value);
  }
}

TEST_P(ReadTest, GuidFormsReadTheSameTokens) {
  EXPECT_EQ(p_->Get32(&kSpaceA, 16), 0xA0A0A0A0u);  // in both maps: the PEI entry wins
  EXPECT_EQ(p_->Get16(&kSpaceA, 32), 0x1234);
  EXPECT_EQ(p_->Get8(&kSpaceA, 32), 0x34);
  EXPECT_EQ(p_->GetBool(&kSpaceA, 32), 0x34);
  // Token 4 is four bytes wide, so no eight-byte value is spelled out here; the two forms only
  // have to agree.
  EXPECT_EQ(p_->Get64(&kSpaceA, 16), t_->TokenGet64(4));
  EXPECT_EQ(Bytes(p_->GetPtr(&kSpaceA, 17), 4), (std::vector<uint8_t>{'p', 'e', 'i', 0}));
  EXPECT_EQ(p_->GetSize(&kSpaceA, 17), 4u);
  EXPECT_EQ(p_->GetSize(&kSpaceB, 33), 2u);
  // Comparing addresses, not contents, shows that both forms lead to the same storage.
  EXPECT_EQ(p_->GetPtr(&kSpaceB, 33), t_->TokenGetPtr(18));
  // The token protocol's GUID members are the same operations.
  EXPECT_EQ(t_->Get32, p_->Get32);
  EXPECT_EQ(t_->GetSize, p_->GetSize);
}

TEST_P(ReadTest, NamesOfNoTokenReadAsNothing) {
  // Numbering starts at 1 and the catalogue has 19 tokens, so 0 and 20 lie just outside the range
  // on either side. The largest UINTN would expose arithmetic that wraps.
  std::vector<UINTN> numbers = {0, 20, 0xFFFF, ~static_cast<UINTN>(0)};
  // Cut to 32 bits this would be token 6, and its 0x5A would show up in the reads below.
  if (sizeof(UINTN) == 8) numbers.push_back((static_cast<UINTN>(1) << 32) | 6);
  for (UINTN n : numbers) {
    SCOPED_TRACE("token " + std::to_string(n));
    EXPECT_EQ(t_->TokenGet8(n), 0);
    EXPECT_EQ(t_->TokenGet16(n), 0);
    EXPECT_EQ(t_->TokenGet32(n), 0u);
    EXPECT_EQ(t_->TokenGet64(n), 0u);
    EXPECT_EQ(t_->TokenGetBool(n), 0);
    EXPECT_EQ(t_->TokenGetPtr(n), nullptr);
    EXPECT_EQ(t_->TokenGetSize(n), 0u);
  }
  const EFI_GUID unknown = kVendor;
  struct Pair {
    const EFI_GUID *Guid;
    UINTN External;
  };
  // Each pair fails in its own way: a number that kSpaceB lacks, one that kSpaceA lacks, a GUID
  // that is no token space, and no GUID at all. Number 16 does exist in kSpaceA, so there the GUID
  // alone decides.
  std::vector<Pair> pairs = {{&kSpaceB, 16}, {&kSpaceA, 99}, {&unknown, 16}, {nullptr, 16}};
  // A 64-bit number whose low half is PeiExt32's names nothing.
  if (sizeof(UINTN) == 8) pairs.push_back({&kSpaceA, (static_cast<UINTN>(1) << 32) | 16});
  for (const Pair &pair : pairs) {
    SCOPED_TRACE("external " + std::to_string(pair.External));
    EXPECT_EQ(p_->Get32(pair.Guid, pair.External), 0u);
    EXPECT_EQ(p_->Get64(pair.Guid, pair.External), 0u);
    EXPECT_EQ(p_->GetPtr(pair.Guid, pair.External), nullptr);
    EXPECT_EQ(p_->GetSize(pair.Guid, pair.External), 0u);
  }
}

TEST_P(ReadTest, SkuSelectionFollowsTheActiveSku) {
  struct Case {
    UINTN Sku;
    uint16_t PeiSku;              // token 3: ids 0, 3
    uint32_t DSku32;              // token 14: ids 0, 2, 5
    uint32_t NoZero;              // token 16: ids 2, 5, no 0
    std::vector<uint8_t> SkuPtr;  // token 15: ids 2, 0
    UINTN SkuPtrSize;
  } cases[] = {
      {2, 256, 2, 22, {2, 2, 2}, 3},
      {5, 256, 5, 55, {0, 1}, 3},  // 5 not in token 15's list: id 0's value, the first size
      {3, 768, 1, 0, {0, 1}, 3},   // the PEI token follows the DXE image's SKU
      {0, 256, 1, 0, {0, 1}, 2},
  };
  // The rows share one rig, so each sets its SKU before reading. A SKU missing from a token's list
  // falls back to id 0: with SKU 2, token 3 reads 256. Token 16 has no id 0, so SKU 3 finds
  // nothing there and reads 0.
  for (const Case &c : cases) {
    SCOPED_TRACE("SKU " + std::to_string(c.Sku));
    t_->SetSku(c.Sku);
    EXPECT_EQ(t_->TokenGet16(3), c.PeiSku);
    EXPECT_EQ(t_->TokenGet32(14), c.DSku32);
    EXPECT_EQ(t_->TokenGet32(16), c.NoZero);
    if (c.NoZero == 0) EXPECT_EQ(t_->TokenGetPtr(16), nullptr);
    // The length compared is the row's own, since the reported size can be larger: for SKU 5 two
    // bytes are checked while TokenGetSize answers 3.
    EXPECT_EQ(Bytes(t_->TokenGetPtr(15), c.SkuPtr.size()), c.SkuPtr);
    EXPECT_EQ(t_->TokenGetSize(15), c.SkuPtrSize);
  }
}

TEST_P(ReadTest, ReadsTakeTheLockAndNothingElse) {
  // Drops what start-up recorded, so that the list below holds the two reads alone.
  rig_->Plat().ClearCalls();
  EXPECT_EQ(t_->TokenGet32(8), 0xDEADBEEFu);
  EXPECT_EQ(p_->Get16(&kSpaceA, 32), 0x1234);
  std::vector<std::string> services;
  for (const auto &call : rig_->Plat().Calls()) services.push_back(call.Service);
  // The order matters as well as the count: the first read must restore the TPL before the second
  // raises it.
  EXPECT_EQ(services,
            (std::vector<std::string>{"RaiseTPL", "RestoreTPL", "RaiseTPL", "RestoreTPL"}));
  EXPECT_EQ(rig_->Plat().Boot().CurrentTpl(), TPL_APPLICATION);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReadTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

// VpdBase is 0, so a VPD offset is an absolute 32-bit address: the region
// must lie below 4 GiB, in the 64-bit process too.
class VpdTest : public ::testing::TestWithParam<Driver> {};

// The callback has no context argument to count through, hence a global, which a test must reset
// before relying on it.
size_t heard;
VOID EFIAPI Hear(const EFI_GUID *, UINTN, VOID *, UINTN) { ++heard; }

TEST_P(VpdTest, ValuesAreReadFromTheRegion) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
  // MAP_32BIT exists on x86-64 only and asks for an address in the low 2 GiB.
  flags |= MAP_32BIT;
#endif
  void *region = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, flags, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(region));
  // If narrowing to 32 bits lost any address bits, the offsets built from base would point
  // elsewhere, so the test stops here.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(region), base);

  Rig rig(GetParam());
  // The mapping has to exist before the images are built, because its address goes into them.
  ASSERT_TRUE(rig.StartWith(VpdCatalogue(base)));
  ASSERT_TRUE(rig.Images().Vpd.has_value());
  std::memcpy(region, rig.Images().Vpd->Bytes.data(), rig.Images().Vpd->Bytes.size());

  EXPECT_EQ(rig.Token->TokenGet32(1), 0x76543210u);
  EXPECT_EQ(rig.Token->TokenGetPtr(1), region);
  EXPECT_EQ(rig.Token->TokenGetPtr(2), static_cast<uint8_t *>(region) + 8);
  // Three bytes are compared so that the terminating zero is checked too.
  EXPECT_EQ(std::memcmp(rig.Token->TokenGetPtr(2), "vp", 3), 0);
  // A VPD pointer token's size is always its maximum.
  EXPECT_EQ(rig.Token->TokenGetSize(2), 4u);
  // The region is read, not copied: a change there shows at once.
  static_cast<uint8_t *>(region)[0] = 0x11;
  // Byte 0 is the lowest, so changing it from 0x10 to 0x11 turns 0x76543210 into 0x76543211.
  EXPECT_EQ(rig.Token->TokenGet32(1), 0x76543211u);
  // VPD values are never written, though the callbacks hear of the attempt.
  heard = 0;
  ASSERT_EQ(rig.Pcd->CallbackOnSet(nullptr, 1, Hear), EFI_SUCCESS);
  EXPECT_EQ(rig.Token->TokenSet32(1, 5), EFI_INVALID_PARAMETER);
  // Hear is registered for token 1 only, so the count is taken before the attempt on token 2.
  EXPECT_EQ(heard, 1u);
  UINTN size = 2;
  EXPECT_EQ(rig.Token->TokenSetPtr(2, &size, region), EFI_INVALID_PARAMETER);
  // A refused set must leave the caller's size alone; it is not replaced by the token's maximum of
  // 4.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(rig.Token->TokenGet32(1), 0x76543211u);
  munmap(region, 4096);
}

INSTANTIATE_TEST_SUITE_P(Drivers, VpdTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

}  // namespace
}  // namespace pcd_test

/*
 * Checks comparing, copying and searching 16-byte GUIDs at addresses that are not aligned for
 * EFI_GUID. The comparison and search tests take their input from UnalignedGuids, and the copy
 * test writes into a byte buffer with guard bytes around the target.
 */
#include "runtime/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr EFI_GUID kA = {0x11223344,
                         0x5566,
                         0x7788,
                         {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr EFI_GUID kB = {0x01020304,
                         0x0506,
                         0x0708,
                         {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
constexpr EFI_GUID kC = {0xCAFEF00D,
                         0x1234,
                         0x5678,
                         {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

// Copies GUIDs into a byte buffer at an odd offset, as they sit in firmware data.
struct UnalignedGuids {
  std::vector<UINT8> Bytes;
  // The vector's storage is aligned, so one spare byte in front puts the first GUID at an odd
  // address.
  explicit UnalignedGuids(std::vector<EFI_GUID> guids) : Bytes(1 + guids.size() * 16) {
    std::memcpy(Bytes.data() + 1, guids.data(), guids.size() * 16);
  }
  const UINT8 *Table() const { return Bytes.data() + 1; }
  // The pointer is misaligned: compare it or hand it to the functions under test, but do not read
  // through it directly.
  const EFI_GUID *At(size_t index) const { return (const EFI_GUID *)(Table() + index * 16); }
};

TEST(GuidEqual, BothHalvesMustMatch) {
  EFI_GUID first_half = kA;
  // Data1 lies in the first 8 bytes and Data4[7] is the very last byte, so each changed GUID
  // differs in one half only.
  first_half.Data1 ^= 1;
  EFI_GUID second_half = kA;
  second_half.Data4[7] ^= 0x80;
  UnalignedGuids same({kA});
  EXPECT_TRUE(GuidEqual(&kA, &kA));
  EXPECT_TRUE(GuidEqual(same.At(0), &kA));
  EXPECT_FALSE(GuidEqual(&first_half, &kA));
  EXPECT_FALSE(GuidEqual(&second_half, &kA));
  EXPECT_FALSE(GuidEqual(&kA, &kB));
}

TEST(GuidCopy, CopiesAllSixteenBytesToAnyAlignment) {
  // The copy fills bytes 1 to 16, so bytes 0 and 17 must keep the 0x5A.
  std::vector<UINT8> bytes(19, 0x5A);
  EFI_GUID *destination = (EFI_GUID *)(bytes.data() + 1);
  EXPECT_EQ(GuidCopy(destination, &kC), destination);
  EXPECT_EQ(std::memcmp(bytes.data() + 1, &kC, 16), 0);
  EXPECT_EQ(bytes[0], 0x5A);
  EXPECT_EQ(bytes[17], 0x5A);
}

TEST(GuidTableFind, LengthIsRoundedDownToWholeEntries) {
  UnalignedGuids table({kA, kB, kC, kB});
  // Length counts bytes: 47 / 16 gives 2 whole entries, which leaves kC at index 2 out of reach,
  // while 48 / 16 gives 3. kB is stored at indexes 1 and 3, so the expected address tells the
  // first match from the last.
  struct Case {
    UINTN Length;
    const EFI_GUID *Wanted;
    const EFI_GUID *Expected;
  } cases[] = {
      {64, &kC, table.At(2)}, {48, &kC, table.At(2)},
      {47, &kC, nullptr},                              // the third entry is cut off
      {40, &kC, nullptr},                              // two entries only
      {40, &kB, table.At(1)}, {64, &kB, table.At(1)},  // first match wins
      {16, &kA, table.At(0)}, {15, &kA, nullptr},
      {0, &kA, nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(GuidTableFind(table.Table(), c.Length, c.Wanted), c.Expected)
        << "length " << c.Length;
  }
}

}  // namespace

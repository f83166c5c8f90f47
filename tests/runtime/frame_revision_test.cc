// The frame built with a required system-table revision (FRAME_REQUIRED_REVISION).
#include "frame_fixture.h"

namespace frame_test {
namespace {

constexpr UINT32 kRequired = FRAME_REQUIRED_REVISION;
// The tests use kRequired - 1: a requirement of 0 would wrap to 0xFFFFFFFF, and 1 would only
// repeat the 0 case.
static_assert(kRequired > 1, "this program needs a real revision requirement");

TEST_F(Frame, RefusesAnOlderSystemTableBeforeAnyConstructor) {
  // The third value clears the low 16 bits, so 0x00020005 would become 0x00020000. It is only
  // older if those bits are not all zero.
  for (UINT32 revision : {kRequired - 1, 0u, kRequired & 0xFFFF0000u}) {
    Reset();
    SetRevision(revision);
    EXPECT_EQ(Enter(), EFI_INCOMPATIBLE_VERSION) << "revision " << revision;
    EXPECT_TRUE(Calls.empty()) << "revision " << revision;
    EXPECT_EQ(SystemTable, nullptr);
    EXPECT_EQ(ImageHandle, nullptr);
  }
}

TEST_F(Frame, AcceptsTheRequiredRevisionAndNewer) {
  // The largest value would be -1 in a signed comparison and look older.
  for (UINT32 revision : {kRequired, kRequired + 1, 0xFFFFFFFFu}) {
    Reset();
    SetRevision(revision);
    EXPECT_EQ(Enter(), EFI_SUCCESS) << "revision " << revision;
    EXPECT_EQ(HookNames(),
              (std::vector<std::string>{"failing constructor", "last constructor", "entry"}));
  }
}

}  // namespace
}  // namespace frame_test

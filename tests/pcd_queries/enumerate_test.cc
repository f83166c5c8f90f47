// Walks of bare token numbers, of one token space's external numbers, and of
// the token spaces.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/pcd_queries/fixtures.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_test {
namespace {

// Walks from 0 until the operation fails; the last status and cursor close it.
std::vector<UINTN> Walk(PCD_GET_NEXT_TOKEN next, const EFI_GUID *guid, EFI_STATUS *end_status,
                        UINTN *end_cursor) {
  // The cap of 64 keeps a walk that never ends from hanging the test. In that case the loop stops
  // on a successful call, so the caller's check for EFI_NOT_FOUND fails and reports it.
  std::vector<UINTN> seen;
  UINTN cursor = 0;
  EFI_STATUS status;
  while ((status = next(guid, &cursor)) == EFI_SUCCESS && seen.size() < 64) seen.push_back(cursor);
  *end_status = status;
  *end_cursor = cursor;
  // Only numbers from successful calls are in the list. The value the failing call left in the
  // cursor goes out through end_cursor, where the tests expect 0 after a complete walk.
  return seen;
}

// Each test runs once per driver mode against its own rig. A test calls Start first, because the
// protocol tables, the images and desc_ that the checks use are filled in there.
class EnumerateTest : public ::testing::TestWithParam<Driver> {
 protected:
  void Start(const nlohmann::json &desc, RigOptions options = {}) {
    // Kept because SpaceGuid later looks up space names in the description that was actually
    // started.
    desc_ = desc;
    ASSERT_TRUE(rig_.StartWith(desc_, options));
  }
  void TearDown() override {
    // Runs after every test, so a misuse recorded by the platform fails a test even when all its
    // own expectations held. The message shows only the first entry.
    EXPECT_TRUE(rig_.Plat().Misuse().empty()) << rig_.Plat().Misuse().front();
  }
  // Tells which image a returned GUID pointer points into. The range is half open: the address one
  // past the last byte of the PEI image does not count as inside.
  bool InPeiImage(const EFI_GUID *p) const {
    auto *byte = reinterpret_cast<const uint8_t *>(p);
    return byte >= rig_.PeiHobImage() && byte < rig_.PeiHobImage() + rig_.Images().Pei.size();
  }

  nlohmann::json desc_;
  Rig rig_{GetParam()};
};

TEST_P(EnumerateTest, BareWalkSkipsTheExternalRanges) {
  Start(WorkedDescription());
  // Both protocol tables must hold the same function, so what is checked through Pcd below also
  // holds for a call through Token.
  EXPECT_EQ(rig_.Pcd->GetNextToken, rig_.Token->GetNextToken);
  EFI_STATUS status;
  UINTN cursor;
  // Token 3 is the last plain PEI number and 6 the first plain DXE one, so the step from 3 has to
  // jump over the external numbers 4 and 5. After 7 only external numbers 8 to 11 remain, and the
  // walk ends.
  EXPECT_EQ(Walk(rig_.Pcd->GetNextToken, nullptr, &status, &cursor),
            (std::vector<UINTN>{1, 2, 3, 6, 7}));
  EXPECT_EQ(status, EFI_NOT_FOUND);
  // A finished walk puts the cursor back to 0, so the same variable can start the next walk.
  EXPECT_EQ(cursor, 0u);

  // External numbers and numbers past the DXE plain range are refused as they are.
  for (UINTN refused : {UINTN{4}, UINTN{5}, UINTN{8}, UINTN{11}, UINTN{12}, ~UINTN{0}}) {
    // The call gets a copy, because the cursor is in and out. The values cover both PEI external
    // numbers, the first and last DXE external ones, the first number past the total of 11, and
    // the largest UINTN, which would wrap to 0 if it were incremented unchecked.
    UINTN c = refused;
    EXPECT_EQ(rig_.Pcd->GetNextToken(nullptr, &c), EFI_NOT_FOUND) << refused;
    // A refusal differs from the end of a walk: both return EFI_NOT_FOUND, but here the cursor
    // keeps its value instead of going to 0.
    EXPECT_EQ(c, refused);
  }
}

TEST_P(EnumerateTest, BareWalkAtTheRangeEdges) {
  // Each image: its plain tokens, then its external ones; "P" = plain.
  auto desc = [](int pei_plain, int pei_external, int dxe_plain, int dxe_external) {
    nlohmann::json d = {{"spaces",
                         {{{"name", "S"}, {"guid", "5A5A5A5A-0000-4000-8000-000000000005"}}}},
                        {"tokens", nlohmann::json::array()}};
    // Shared by the PEI and DXE calls of add, so no external number repeats within space S.
    // desc(2, 1, 0, 1), for example, gives the PEI token external number 1 and the DXE token 2.
    int external = 1;
    auto add = [&](const char *phase, int count, bool ext) {
      for (int i = 0; i < count; i++) {
        nlohmann::json t = {{"name", std::string(phase) + (ext ? "E" : "P") + std::to_string(i)},
                            {"space", "S"},
                            {"phase", phase},
                            {"type", "UINT8"}};
        // The presence of this key is all that separates an external token from a plain one in
        // these descriptions.
        if (ext) t["external"] = external++;
        d["tokens"].push_back(t);
      }
    };
    // Plain before external within each image, PEI before DXE, matching the order in which the
    // token numbers run.
    add("PEI", pei_plain, false);
    add("PEI", pei_external, true);
    add("DXE", dxe_plain, false);
    add("DXE", dxe_external, true);
    return d;
  };
  struct Case {
    const char *Name;
    nlohmann::json Desc;
    bool PeiHob;
    // Follows from the counts. With two plain PEI tokens, one external PEI and one external DXE
    // token, the plain numbers are 1 and 2. With one external PEI token and two plain DXE ones,
    // the external token takes 1 and the plain ones are 2 and 3.
    std::vector<UINTN> Expected;
  } cases[] = {
      {"no DXE plain tokens", desc(2, 1, 0, 1), true, {1, 2}},
      {"no PEI plain tokens", desc(0, 1, 2, 0), true, {2, 3}},
      {"no PEI image", desc(0, 0, 2, 1), false, {1, 2}},
      {"empty database", desc(0, 0, 0, 0), false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // A new rig for every case, since each has its own description and its own choice of whether
    // the PEI image is handed over.
    Rig rig(GetParam());
    ASSERT_TRUE(rig.StartWith(c.Desc, RigOptions{c.PeiHob}));
    EFI_STATUS status;
    UINTN cursor;
    EXPECT_EQ(Walk(rig.Token->GetNextToken, nullptr, &status, &cursor), c.Expected);
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_EQ(cursor, 0u);
  }
  // The fixture's own rig gets the empty database. This also gives TearDown a started platform to
  // ask, as the cases above used local rigs.
  Start(desc(0, 0, 0, 0), RigOptions{false});
  EFI_GUID s = SpaceGuid(desc_, "S");
  // A non-zero start shows that the refusal leaves the cursor alone; with 0 it could not be told
  // from the reset at the end of a walk.
  UINTN cursor = 5;
  EXPECT_EQ(rig_.Pcd->GetNextToken(&s, &cursor), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, 5u);
  // Likewise a non-null start, so that an untouched pointer can be told from one reset to null.
  const EFI_GUID *space = &s;
  EXPECT_EQ(rig_.Pcd->GetNextTokenSpace(&space), EFI_NOT_FOUND);
  EXPECT_EQ(space, &s);
}

TEST_P(EnumerateTest, SpaceWalkRunsOnFromPeiIntoDxe) {
  Start(WorkedDescription());
  struct Case {
    const char *Space;
    std::vector<UINTN> Expected;
  } cases[] = {
      {"Alpha", {16, 17, 18}},  // PEI entry, then the DXE entries
      {"Beta", {32}},
      {"Gamma", {48, 17}},  // in map order; its GUID sits unused in the PEI table
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Space);
    EFI_GUID guid = SpaceGuid(desc_, c.Space);
    EFI_STATUS status;
    UINTN cursor;
    EXPECT_EQ(Walk(rig_.Pcd->GetNextToken, &guid, &status, &cursor), c.Expected);
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_EQ(cursor, 0u);
  }

  EFI_GUID alpha = SpaceGuid(desc_, "Alpha");
  const EFI_GUID unknown = {0x12345678, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  struct Refused {
    const EFI_GUID *Guid;
    UINTN Cursor;
  };
  std::vector<Refused> refused = {{&alpha, 48}, {&alpha, 99}, {&unknown, 0}, {&unknown, 16}};
  // A 64-bit cursor whose low half is one of the space's numbers names none.
  if (sizeof(UINTN) == 8) refused.push_back({&alpha, (static_cast<UINTN>(1) << 32) | 16});
  for (const Refused &r : refused) {
    UINTN c = r.Cursor;
    EXPECT_EQ(rig_.Pcd->GetNextToken(r.Guid, &c), EFI_NOT_FOUND) << r.Cursor;
    EXPECT_EQ(c, r.Cursor);
  }
}

// A pair held by both maps resolves to its PEI entry; the walk hands the
// number out once, from the PEI image, and still ends.
TEST_P(EnumerateTest, SpaceWalkPassesOverDxeEntriesThePeiMapShadows) {
  // Adds a second Alpha 16, this time in the DXE image, and then Alpha 19. If the walk handed out
  // the DXE 16, the next call would resolve that cursor to the PEI entry and go round again: 16,
  // 17, 18, 16, 17 and so on.
  nlohmann::json desc = WorkedDescription();
  desc["tokens"].push_back({{"name", "DxeShadow"},
                            {"space", "Alpha"},
                            {"phase", "DXE"},
                            {"type", "UINT8"},
                            {"value", 7},
                            {"external", 16}});
  // Placed after the shadowed entry to show that the walk steps over it and goes on, rather than
  // stopping there.
  desc["tokens"].push_back({{"name", "DxeLast"},
                            {"space", "Alpha"},
                            {"phase", "DXE"},
                            {"type", "UINT8"},
                            {"value", 8},
                            {"external", 19}});
  Start(desc);
  EFI_GUID alpha = SpaceGuid(desc_, "Alpha");
  EFI_STATUS status;
  UINTN cursor;
  EXPECT_EQ(Walk(rig_.Pcd->GetNextToken, &alpha, &status, &cursor),
            (std::vector<UINTN>{16, 17, 18, 19}));
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(cursor, 0u);
  // Token 4 is PeiExtA, the PEI owner of the pair. Reading by pair and by token number must reach
  // the same entry and not DxeShadow, whose value is 7.
  EXPECT_EQ(rig_.Pcd->Get8(&alpha, 16), rig_.Token->TokenGet8(4));
}

TEST_P(EnumerateTest, SpacesListedOnceAtTheirFirstPosition) {
  Start(WorkedDescription());
  EXPECT_EQ(rig_.Pcd->GetNextTokenSpace, rig_.Token->GetNextTokenSpace);
  std::vector<const EFI_GUID *> seen;
  // Null starts the walk over the spaces, as 0 does for token numbers.
  const EFI_GUID *cursor = nullptr;
  EFI_STATUS status;
  // The limit of 16 stops an endless walk and leaves EFI_SUCCESS in status, which the next check
  // rejects.
  while ((status = rig_.Pcd->GetNextTokenSpace(&cursor)) == EFI_SUCCESS && seen.size() < 16) {
    seen.push_back(cursor);
  }
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(cursor, nullptr);
  ASSERT_EQ(seen.size(), 3u);
  const char *names[] = {"Alpha", "Beta", "Gamma"};
  for (size_t i = 0; i < seen.size(); i++) {
    EFI_GUID expected = SpaceGuid(desc_, names[i]);
    // Compared by content, because the walk returns pointers to GUIDs held elsewhere and not to
    // the local copy.
    EXPECT_EQ(std::memcmp(seen[i], &expected, sizeof(EFI_GUID)), 0) << names[i];
  }
  // Alpha is in both images and is handed out from the PEI image.
  EXPECT_TRUE(InPeiImage(seen[0]));
  EXPECT_TRUE(InPeiImage(seen[1]));
  // Gamma's GUID is also in the PEI table, but no PEI token uses it. The walk therefore takes it
  // from the DXE image.
  EXPECT_FALSE(InPeiImage(seen[2]));

  // A copy of a listed GUID continues the walk; an unknown one is refused.
  EFI_GUID beta = SpaceGuid(desc_, "Beta");
  cursor = &beta;
  EXPECT_EQ(rig_.Pcd->GetNextTokenSpace(&cursor), EFI_SUCCESS);
  // Same pointer as in the first walk, so the list is stable between walks, and the lookup of beta
  // went by value, since its address is a local one.
  EXPECT_EQ(cursor, seen[2]);
  const EFI_GUID unknown = {0x12345678, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  cursor = &unknown;
  EXPECT_EQ(rig_.Pcd->GetNextTokenSpace(&cursor), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, &unknown);
}

TEST_P(EnumerateTest, SpaceListIsFilledWithoutPool) {
  Start(WorkedDescription());
  // The list is filled in the buffer start-up made: the first walk asks for
  // no pool, so exhaustion cannot keep it from listing every space.
  size_t blocks = rig_.Plat().Boot().OutstandingBlocks();
  rig_.Plat().Boot().FailAllocationsFrom(1);
  std::vector<const EFI_GUID *> walked;
  const EFI_GUID *cursor = nullptr;
  EFI_STATUS status;
  while ((status = rig_.Pcd->GetNextTokenSpace(&cursor)) == EFI_SUCCESS && walked.size() < 16) {
    walked.push_back(cursor);
  }
  rig_.Plat().Boot().ClearAllocationFaults();
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(rig_.Plat().Boot().OutstandingBlocks(), blocks);
  ASSERT_EQ(walked.size(), 3u);
  for (size_t i = 0; i < walked.size(); i++) {
    EFI_GUID expected = SpaceGuid(desc_, i == 0 ? "Alpha" : i == 1 ? "Beta" : "Gamma");
    EXPECT_EQ(std::memcmp(walked[i], &expected, sizeof(EFI_GUID)), 0);
  }
  EXPECT_TRUE(InPeiImage(walked[0]));
}

INSTANTIATE_TEST_SUITE_P(Drivers, EnumerateTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

}  // namespace
}  // namespace pcd_test

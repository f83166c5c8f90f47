// Token information (type, size, name), the active SKU and the presence rule
// of the information protocols.
#include <gtest/gtest.h>

#include <string>

#include "tests/pcd_queries/fixtures.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_test {
namespace {

// Marks a PcdType that the call did not write, so a refusal can be told from an answer of any real
// type.
constexpr EFI_PCD_TYPE kUntouched = 0xA5A5A5A5;
// Stands in for a null name, because a std::string cannot be built from a null pointer.
const char *const kNoName = "(null)";

// Every test runs once per driver mode. Start requires both information protocols, so a test that
// expects them to be absent needs its own Rig.
class InfoTest : public ::testing::TestWithParam<Driver> {
 protected:
  void Start(const nlohmann::json &desc) {
    desc_ = desc;
    ASSERT_TRUE(rig_.StartWith(desc_));
    ASSERT_NE(rig_.PcdInfo, nullptr);
    ASSERT_NE(rig_.TokenInfo, nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(rig_.Plat().Misuse().empty()) << rig_.Plat().Misuse().front();
  }

  struct Answer {
    EFI_STATUS Status;
    EFI_PCD_TYPE Type;
    UINTN Size;
    std::string Name;   // kNoName for a null PcdName
    size_t NameBuffer;  // pool block size of PcdName, 0 when null
  };
  // Asks, records the answer and frees the name as a caller must.
  Answer Ask(const EFI_GUID *guid, UINTN token) {
    // The name starts as the address of info itself, since null is a valid answer and could not
    // show that the field was left alone.
    EFI_PCD_INFO info{kUntouched, 0xA5, reinterpret_cast<CHAR8 *>(&info)};
    // A null guid selects the lookup by bare token number; otherwise token is an external number
    // within that space.
    EFI_STATUS status = guid == nullptr ? rig_.TokenInfo->TokenGetInfo(token, &info)
                                        : rig_.PcdInfo->GetInfo(guid, token, &info);
    Answer answer{status, info.PcdType, info.PcdSize, kNoName, 0};
    // Checked first, because this marker is neither a string to read nor a pool block to free.
    if (info.PcdName == reinterpret_cast<CHAR8 *>(&info)) {
      answer.Name = "(untouched)";
    } else if (info.PcdName != nullptr) {
      answer.Name = info.PcdName;
      // The block is looked up before FreePool, while the platform still lists it. A name that is
      // not in the list leaves NameBuffer at 0, which fails the size test.
      auto block = rig_.Plat().Boot().Blocks().find(info.PcdName);
      if (block != rig_.Plat().Boot().Blocks().end()) answer.NameBuffer = block->second.Size;
      rig_.Plat().SystemTable()->BootServices->FreePool(info.PcdName);
    }
    return answer;
  }

  nlohmann::json desc_;
  Rig rig_{GetParam()};
};

TEST_P(InfoTest, ByTokenNumber) {
  Start(WorkedDescription());
  // Token 0 is accepted and describes no token: 8-bit type, size 0 and no name. For DxeBuf the
  // size is 4, the three characters of "abc" and a NUL, and not its max_size of 8.
  struct Case {
    UINTN Token;
    EFI_STATUS Status;
    EFI_PCD_TYPE Type;
    UINTN Size;
    std::string Name;
  } cases[] = {
      {0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, kNoName},
      {1, EFI_SUCCESS, EFI_PCD_TYPE_8, 1, "Alpha.Bit"},
      {2, EFI_SUCCESS, EFI_PCD_TYPE_16, 2, "Beta.PeiWord"},
      {3, EFI_SUCCESS, EFI_PCD_TYPE_BOOL, 1, "Beta.PeiFlag"},
      {6, EFI_SUCCESS, EFI_PCD_TYPE_32, 4, "Gamma.DxeSku"},   // SKU token: the type of its width
      {7, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 4, "Gamma.DxeBuf"},  // current size of "abc"
      // External ranges and beyond: refused, PcdInfo untouched.
      {4, EFI_NOT_FOUND, kUntouched, 0xA5, "(untouched)"},
      {5, EFI_NOT_FOUND, kUntouched, 0xA5, "(untouched)"},
      {8, EFI_NOT_FOUND, kUntouched, 0xA5, "(untouched)"},
      {12, EFI_NOT_FOUND, kUntouched, 0xA5, "(untouched)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Token);
    Answer a = Ask(nullptr, c.Token);
    EXPECT_EQ(a.Status, c.Status);
    EXPECT_EQ(a.Type, c.Type);
    EXPECT_EQ(a.Size, c.Size);
    EXPECT_EQ(a.Name, c.Name);
    // GetInfo with a null GUID answers the same.
    EFI_PCD_INFO info{kUntouched, 0xA5, nullptr};
    EXPECT_EQ(rig_.PcdInfo->GetInfo(nullptr, c.Token, &info), c.Status);
    EXPECT_EQ(info.PcdType, c.Type);
    // This second call returns a name of its own, which has to be freed just like the one in Ask.
    if (info.PcdName != nullptr) rig_.Plat().SystemTable()->BootServices->FreePool(info.PcdName);
  }
}

TEST_P(InfoTest, ByTokenSpace) {
  Start(WorkedDescription());
  EFI_GUID alpha = SpaceGuid(desc_, "Alpha");
  EFI_GUID gamma = SpaceGuid(desc_, "Gamma");
  const EFI_GUID unknown = {0x12345678, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  struct Case {
    const EFI_GUID *Guid;
    UINTN External;
    EFI_STATUS Status;
    EFI_PCD_TYPE Type;
    UINTN Size;
    std::string Name;
  };
  std::vector<Case> cases = {
      {&alpha, 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, "Alpha"},  // the space itself
      {&gamma, 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 0, "Gamma"},  // found in the DXE image
      {&alpha, 16, EFI_SUCCESS, EFI_PCD_TYPE_32, 4, "Alpha.PeiExtA"},
      {&alpha, 18, EFI_SUCCESS, EFI_PCD_TYPE_64, 8, "Alpha.DxeExtA2"},
      {&gamma, 17, EFI_SUCCESS, EFI_PCD_TYPE_16, 2, "Gamma.DxeExtG2"},
      {&alpha, 48, EFI_NOT_FOUND, kUntouched, 0xA5, "(untouched)"},
      {&unknown, 16, EFI_NOT_FOUND, kUntouched, 0xA5, "(untouched)"},
  };
  // A 64-bit number whose low half names Alpha.PeiExtA names nothing.
  if (sizeof(UINTN) == 8) {
    cases.push_back({&alpha, (static_cast<UINTN>(1) << 32) | 16, EFI_NOT_FOUND, kUntouched, 0xA5,
                     "(untouched)"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name + " " + std::to_string(c.External));
    Answer a = Ask(c.Guid, c.External);
    EXPECT_EQ(a.Status, c.Status);
    EXPECT_EQ(a.Type, c.Type);
    EXPECT_EQ(a.Size, c.Size);
    EXPECT_EQ(a.Name, c.Name);
  }
}

TEST_P(InfoTest, NameBuffersAreExactlyTheNameAndItsNul) {
  Start(WorkedDescription());
  // "Alpha" (5) + "." + "Bit" (3) + NUL; the space name alone with its NUL.
  EXPECT_EQ(Ask(nullptr, 1).NameBuffer, 10u);
  EFI_GUID alpha = SpaceGuid(desc_, "Alpha");
  // The five characters of "Alpha" and the NUL, with no room kept for a separator.
  EXPECT_EQ(Ask(&alpha, 0).NameBuffer, 6u);
}

TEST_P(InfoTest, NamesMatchTheImageDump) {
  Start(WorkedDescription());
  pcdimage::DumpOptions numbering;
  // DXE token numbers continue after the PEI ones. The dump needs that count to print numbers that
  // can be matched with the listing, where the first DXE token is 6.
  numbering.PeiTokenCount = rig_.Images().PeiTokenCount;
  nlohmann::json dumps[] = {pcdimage::DumpImage(rig_.Images().Pei),
                            pcdimage::DumpImage(rig_.Images().Dxe, numbering)};
  size_t compared = 0;
  for (const pcdimage::TokenListing &t : rig_.Images().Tokens) {
    SCOPED_TRACE(t.Name);
    const nlohmann::json &dump = dumps[t.Phase == "PEI" ? 0 : 1];
    for (const auto &token : dump["tokens"]) {
      if (token["token_number"] != t.Number) continue;
      const nlohmann::json &names = token["names"];
      // External tokens have to be asked for by space and external number, because their bare
      // token numbers are refused.
      Answer a = t.External ? Ask(&t.SpaceGuid, t.ExternalNumber) : Ask(nullptr, t.Number);
      EXPECT_EQ(a.Status, EFI_SUCCESS);
      EXPECT_EQ(a.Name,
                names["space"].get<std::string>() + "." + names["token"].get<std::string>());
      compared++;
    }
  }
  // Without this count, a token absent from the dump would be skipped silently and the test would
  // still pass.
  EXPECT_EQ(compared, rig_.Images().Tokens.size());
}

TEST_P(InfoTest, MissingNamesLeaveTheNameNull) {
  // A PEI image without a name table: PEI names are null, DXE names remain.
  nlohmann::json desc = WorkedDescription();
  // Only the PEI table goes; the information protocols depend on the DXE one, so Start still finds
  // them.
  desc["images"]["pei"]["names"] = false;
  Start(desc);
  EFI_GUID alpha = SpaceGuid(desc_, "Alpha");
  Answer pei = Ask(nullptr, 1);
  EXPECT_EQ(pei.Status, EFI_SUCCESS);
  EXPECT_EQ(pei.Type, EFI_PCD_TYPE_8);
  EXPECT_EQ(pei.Size, 1u);
  EXPECT_EQ(pei.Name, kNoName);
  EXPECT_EQ(Ask(&alpha, 0).Name, kNoName);  // the space's first entry is a PEI one
  EXPECT_EQ(Ask(&alpha, 16).Name, kNoName);
  EXPECT_EQ(Ask(&alpha, 17).Name, "Alpha.DxeExtA");
  EXPECT_EQ(Ask(nullptr, 6).Name, "Gamma.DxeSku");
}

TEST_P(InfoTest, PoolExhaustionLeavesTheNameNull) {
  Start(WorkedDescription());
  EFI_GUID alpha = SpaceGuid(desc_, "Alpha");
  struct Case {
    const EFI_GUID *Guid;
    UINTN Token;
    EFI_PCD_TYPE Type;
    UINTN Size;
  } cases[] = {{nullptr, 2, EFI_PCD_TYPE_16, 2}, {&alpha, 0, EFI_PCD_TYPE_8, 0}};
  for (const Case &c : cases) {
    // Armed again for every case, so that the allocation for the name is the one that fails. The
    // call still succeeds with type and size filled in; only the name is lost.
    rig_.Plat().Boot().FailAllocation(1);
    Answer a = Ask(c.Guid, c.Token);
    EXPECT_EQ(a.Status, EFI_SUCCESS);
    EXPECT_EQ(a.Type, c.Type);
    EXPECT_EQ(a.Size, c.Size);
    EXPECT_EQ(a.Name, kNoName);
  }
}

TEST_P(InfoTest, SetSkuKeepsTheLowEightBits) {
  Start(WorkedDescription());
  // The tables share these functions, so setting through one protocol and reading through another
  // below works on the same SKU.
  EXPECT_EQ(rig_.Pcd->SetSku, rig_.Token->SetSku);
  EXPECT_EQ(rig_.PcdInfo->GetSku, rig_.TokenInfo->GetSku);
  EXPECT_EQ(rig_.PcdInfo->GetInfo, rig_.TokenInfo->GetInfo);
  EXPECT_EQ(rig_.PcdInfo->GetSku(), 0u);

  // 0x1FF has nine bits set; keeping the low eight gives 0xFF.
  rig_.Pcd->SetSku(0x1FF);
  EXPECT_EQ(rig_.PcdInfo->GetSku(), 0xFFu);
  EXPECT_EQ(rig_.Token->TokenGet32(6), 1u);  // SKU 0xFF is not listed: the default
  // SKU 2 is listed for DxeSku with the value 5, so the read by token number now changes from the
  // default 1.
  rig_.Token->SetSku(2);
  EXPECT_EQ(rig_.TokenInfo->GetSku(), 2u);
  EXPECT_EQ(rig_.Token->TokenGet32(6), 5u);
}

TEST_P(InfoTest, InformationProtocolsFollowTheDxeNameTable) {
  struct Case {
    // Installed equals DxeNames in all three rows; the second shows that missing PEI names do not
    // matter.
    bool PeiNames, DxeNames, Installed;
  } cases[] = {{true, true, true}, {false, true, true}, {true, false, false}};
  for (const Case &c : cases) {
    nlohmann::json desc = WorkedDescription();
    desc["images"]["pei"]["names"] = c.PeiNames;
    desc["images"]["dxe"]["names"] = c.DxeNames;
    // A separate rig for each case, because the fixture's Start would fail when the protocols are
    // absent.
    Rig rig(GetParam());
    ASSERT_TRUE(rig.StartWith(desc));
    EXPECT_EQ(rig.PcdInfo != nullptr, c.Installed);
    EXPECT_EQ(rig.TokenInfo != nullptr, c.Installed);
    // SetSku stays reachable through the PCD protocols.
    rig.Pcd->SetSku(2);
    EXPECT_EQ(rig.Token->TokenGet32(6), 5u);
  }
  // The cases used local rigs, so the fixture's rig is started here for TearDown to query.
  Start(WorkedDescription());
}

INSTANTIATE_TEST_SUITE_P(Drivers, InfoTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

}  // namespace
}  // namespace pcd_test

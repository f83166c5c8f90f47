// Start-up: the state derived from the two images, what is installed, and
// every way a start-up can fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "formats/bytes.h"

#include "pcd/database.h"
#include "pcd/image_view.h"
#include "runtime/unaligned.h"
#include "tests/pcd/fixtures.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_test {
namespace {

// A header-only image carrying the signature and an active SKU.
std::vector<uint8_t> HeaderOnlyImage(uint8_t active_sku) {
  // Starting from the hand-laid image supplies a valid signature without repeating it here. The
  // result has no tokens, so as a PEI image it passes on its SKU without shifting the DXE token
  // numbers.
  std::vector<uint8_t> image = HandLaidImage();
  image.resize(PCD_HEADER_SIZE);
  // This must come before the two stores below, which it would otherwise wipe out.
  std::fill(image.begin() + HDR_RESERVED16, image.end(), 0);  // all but the signature
  // The length has to cover the header itself, since start-up refuses an ImageLength below the
  // header size.
  formats::StoreLe32(image, HDR_IMAGE_LENGTH, PCD_HEADER_SIZE);
  image[HDR_ACTIVE_SKU_ID] = active_sku;
  return image;
}

// The fixture holds no rig: most tests here start several, each with a delivery of its own.
class StartupTest : public ::testing::TestWithParam<Driver> {};

// Counts are driver state, visible to the host build only.
TEST(StartupState, CountsFromBothImages) {
  Rig rig(Driver::Host);
  ASSERT_TRUE(rig.StartWith(Catalogue()));
  // PEI tokens take the numbers 1 to 5 and DXE tokens follow as 6 to 19. What is not plain is
  // external: 5 - 3 = 2 in the PEI image and 14 - 11 = 3 in the DXE image.
  EXPECT_EQ(PeiTokenCount, 5u);
  EXPECT_EQ(DxeTokenCount, 14u);
  EXPECT_EQ(TotalTokenCount, 19u);
  EXPECT_EQ(PeiPlainCount, 3u);
  EXPECT_EQ(DxePlainCount, 11u);
  // Map sizes are in bytes, at 8 per external token: 2 give 16 and 3 give 24. The GUID tables
  // below use 16 bytes per GUID, so they hold one and two.
  EXPECT_EQ(PeiExternalMapSize, 16u);
  EXPECT_EQ(DxeExternalMapSize, 24u);
  EXPECT_EQ(PeiSpaceGuidTableSize, 16u);
  EXPECT_EQ(DxeSpaceGuidTableSize, 32u);
  EXPECT_FALSE(PeiEmpty);
  EXPECT_FALSE(PeiExternalEmpty);
  EXPECT_FALSE(DxeExternalEmpty);
  EXPECT_EQ(SpaceListCount, 5u);
  // The PEI image is used where the HOB holds it, not copied.
  EXPECT_EQ(PeiImage, rig.PeiHobImage());
  for (UINTN i = 0; i < TotalTokenCount; ++i) {
    // An empty callback list is a head linked to itself in both directions. Every token needs such
    // a head from the start, not null links.
    EXPECT_EQ(CallbackLists[i].Forward, &CallbackLists[i]);
    EXPECT_EQ(CallbackLists[i].Back, &CallbackLists[i]);
  }
  // The PEI image's active SKU is seeded into the working copy.
  EXPECT_EQ(DxeImage[HDR_ACTIVE_SKU_ID], 2);
}

TEST(StartupState, NoPeiHobNumbersDxeTokensFromOne) {
  Rig rig(Driver::Host);
  Delivery delivery;
  delivery.DxeSection = HandLaidImage();
  ASSERT_EQ(rig.Start(delivery), EFI_SUCCESS);
  EXPECT_EQ(PeiTokenCount, 0u);
  EXPECT_EQ(TotalTokenCount, 5u);
  EXPECT_EQ(DxePlainCount, 3u);
  EXPECT_EQ(PeiPlainCount, 0u);
  EXPECT_TRUE(PeiEmpty);
  EXPECT_TRUE(PeiExternalEmpty);
  EXPECT_FALSE(DxeExternalEmpty);
  EXPECT_EQ(SpaceListCount, 2u);
  // Without zero-fill bytes the extent is just the image's own 0x98 bytes.
  EXPECT_EQ(DxeView.Extent, 0x98u);
  // With no HOB, PeiImage still points at a readable header of 64 zero bytes, whose counts and
  // offsets all read as 0.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(PeiImage[i], 0) << i;
  // No PEI tokens come first, so the first DXE token is number 1.
  EXPECT_EQ(rig.Token->TokenGet32(1), 0x11223344u);
}

TEST(StartupState, WorkingCopyIsZeroExtended) {
  std::vector<uint8_t> section = HandLaidImage();
  formats::StoreLe32(section, HDR_ZERO_FILL_LENGTH, 16);
  Rig rig(Driver::Host);
  Delivery delivery;
  delivery.DxeSection = section;
  ASSERT_EQ(rig.Start(delivery), EFI_SUCCESS);
  const auto &blocks = rig.Plat().Boot().Blocks();
  // Blocks are looked up by address, so this also proves that the working copy begins a pool block
  // of its own. That block must be 0x98 + 16 = 0xA8 bytes long.
  auto copy = blocks.find(DxeImage);
  ASSERT_NE(copy, blocks.end());
  EXPECT_EQ(copy->second.Size, 0x98u + 16);
  // The section delivers only 0x98 bytes; the 16 after them must have been cleared by the driver,
  // since pool memory does not come zeroed.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(DxeImage[0x98 + i], 0) << i;
}

// Without zero-fill bytes the section buffer, pool the firmware allocated
// for the driver, is kept as the working copy: start-up allocates and frees
// one buffer fewer than with them, and serves the same values.
TEST_P(StartupTest, WithoutZeroFillTheSectionIsTheWorkingCopy) {
  auto calls_to = [](const Rig &rig, const std::string &service) {
    size_t count = 0;
    for (const auto &call : rig.StartupCalls()) count += call.Service == service;
    return count;
  };
  // Index 0 holds the counts of the run without zero-fill bytes, index 1 those of the run with 16.
  // Comparing the runs with each other keeps the test independent of the total number of
  // allocations.
  size_t allocations[2], frees[2];
  for (uint32_t zero_fill : {0u, 16u}) {
    SCOPED_TRACE(zero_fill);
    std::vector<uint8_t> section = HandLaidImage();
    formats::StoreLe32(section, HDR_ZERO_FILL_LENGTH, zero_fill);
    Rig rig(GetParam());
    Delivery delivery;
    delivery.DxeSection = section;
    ASSERT_EQ(rig.Start(delivery), EFI_SUCCESS);
    EXPECT_EQ(rig.Token->TokenGet32(1), 0x11223344u);
    allocations[zero_fill != 0] = calls_to(rig, "AllocatePool");
    frees[zero_fill != 0] = calls_to(rig, "FreePool");
    EXPECT_TRUE(rig.Plat().Misuse().empty());
  }
  EXPECT_EQ(allocations[0] + 1, allocations[1]);
  EXPECT_EQ(frees[0] + 1, frees[1]);
}

TEST_P(StartupTest, InfoProtocolsOnlyWithNames) {
  for (bool names : {true, false}) {
    SCOPED_TRACE(names ? "names" : "no names");
    nlohmann::json desc = Catalogue();
    desc["images"]["dxe"]["names"] = names;
    // The PEI image's names play no part in the decision.
    desc["images"]["pei"]["names"] = !names;
    Rig rig(GetParam());
    ASSERT_TRUE(rig.StartWith(desc));
    auto handles = rig.Plat().Boot().HandlesWith(PCD_TOKEN_PROTOCOL_GUID);
    ASSERT_EQ(handles.size(), 1u);
    // Comparing the handle lists, not just their lengths, shows that both protocols sit on one and
    // the same handle.
    EXPECT_EQ(rig.Plat().Boot().HandlesWith(EFI_PCD_PROTOCOL_GUID), handles);
    size_t expected = names ? 1 : 0;
    EXPECT_EQ(rig.HandlesWith(PCD_TOKEN_INFO_PROTOCOL_GUID), expected);
    EXPECT_EQ(rig.HandlesWith(EFI_GET_PCD_INFO_PROTOCOL_GUID), expected);
    if (names) {
      EXPECT_EQ(rig.Plat().Boot().HandlesWith(EFI_GET_PCD_INFO_PROTOCOL_GUID), handles);
    }
  }
}

TEST_P(StartupTest, ActiveSkuComesFromThePeiImage) {
  // Token 3 of the hand-laid image has a value for SKU 7 only.
  struct Case {
    const char *Name;
    uint8_t SectionSku;
    std::optional<uint8_t> PeiSku;
    uint8_t Expected;
  } cases[] = {
      {"no HOB: the section's SKU", 7, std::nullopt, 0x99},
      {"HOB with SKU 7", 0, 7, 0x99},
      {"HOB with SKU 0 overrides the section", 7, 0, 0},
  };
  // Token 3 serves as the probe: it reads 0x99 under SKU 7 and 0 under SKU 0. The last row shows
  // that a HOB's SKU 0 counts as a choice and does not mean "not set".
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Delivery delivery;
    delivery.DxeSection = HandLaidImage();
    delivery.DxeSection[HDR_ACTIVE_SKU_ID] = c.SectionSku;
    // The PEI image has no tokens, so number 3 still means the hand-laid image's third token.
    if (c.PeiSku) delivery.PeiHobData = HeaderOnlyImage(*c.PeiSku);
    Rig rig(GetParam());
    ASSERT_EQ(rig.Start(delivery), EFI_SUCCESS);
    EXPECT_EQ(rig.Token->TokenGet8(3), c.Expected);
  }
}

TEST_P(StartupTest, EmptyImagesAreAccepted) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Section;
    std::optional<std::vector<uint8_t>> Pei;
  } cases[] = {
      {"all-zero DXE header, no HOB", std::vector<uint8_t>(64, 0), std::nullopt},
      {"all-zero DXE and PEI headers", std::vector<uint8_t>(64, 0), std::vector<uint8_t>(64, 0)},
      {"header-only DXE image", HeaderOnlyImage(0), std::nullopt},
  };
  // An all-zero header carries no signature and still counts as an empty database. The exception
  // covers only a header that is zero throughout: RefusedDeliveries has a zero signature with
  // other fields set, and that is refused.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Delivery delivery;
    delivery.DxeSection = c.Section;
    delivery.PeiHobData = c.Pei;
    Rig rig(GetParam());
    ASSERT_EQ(rig.Start(delivery), EFI_SUCCESS);
    // Even an empty database must install its protocols, and the calls below need the pointer.
    ASSERT_NE(rig.Token, nullptr);
    EXPECT_EQ(rig.Token->TokenGet32(1), 0u);
    EXPECT_EQ(rig.Token->TokenGetPtr(1), nullptr);
    EXPECT_EQ(rig.Token->TokenGetSize(1), 0u);
    // A write to a token that does not exist reports EFI_NOT_FOUND, whereas the reads above just
    // answer zero or null.
    EXPECT_EQ(rig.Token->TokenSet8(1, 1), EFI_NOT_FOUND);
    EXPECT_EQ(rig.Pcd->Get8(&kSpaceA, 0x40), 0);
    EXPECT_EQ(rig.HandlesWith(PCD_TOKEN_INFO_PROTOCOL_GUID), 0u);
  }
}

// No external token in either image: no token space to list, and no pool
// asked for the empty space list (a firmware may answer a size of 0 with
// success and no buffer).
TEST_P(StartupTest, PlainTokensOnlyDatabaseIsServed) {
  nlohmann::json desc = nlohmann::json::parse(R"({
    "spaces": [{"name": "SpaceA", "guid": "5A5A0001-0001-4000-8000-0000000000A1"}],
    "tokens": [
      {"name": "P8", "space": "SpaceA", "phase": "PEI", "number": 1, "type": "UINT8", "value": 3},
      {"name": "D32", "space": "SpaceA", "phase": "DXE", "number": 2, "type": "UINT32",
       "value": "0x01020304"}
    ]
  })");
  Rig rig(GetParam());
  ASSERT_TRUE(rig.StartWith(desc));
  EXPECT_EQ(rig.Token->TokenGet8(1), 3);
  EXPECT_EQ(rig.Token->TokenSet32(2, 5), EFI_SUCCESS);
  EXPECT_EQ(rig.Token->TokenGet32(2), 5u);
  // A null GUID asks for the first token space. With none to list, the walk ends at once.
  const EFI_GUID *space = nullptr;
  EXPECT_EQ(rig.Pcd->GetNextTokenSpace(&space), EFI_NOT_FOUND);
  // A null space with token 0 starts the walk over the plain tokens, which must still work without
  // any external ones.
  UINTN token = 0;
  EXPECT_EQ(rig.Pcd->GetNextToken(nullptr, &token), EFI_SUCCESS);
  EXPECT_EQ(token, 1u);
  EXPECT_TRUE(rig.Plat().Misuse().empty());
}

// What the failed start-up must leave: no protocol, no pool.
void ExpectNothingLeft(Rig &rig) {
  EXPECT_EQ(rig.HandlesWith(PCD_TOKEN_PROTOCOL_GUID), 0u);
  EXPECT_EQ(rig.HandlesWith(EFI_PCD_PROTOCOL_GUID), 0u);
  EXPECT_EQ(rig.HandlesWith(PCD_TOKEN_INFO_PROTOCOL_GUID), 0u);
  EXPECT_EQ(rig.HandlesWith(EFI_GET_PCD_INFO_PROTOCOL_GUID), 0u);
  // The count is compared with the one taken before the start, not with zero, so that blocks the
  // rig itself holds are not taken for leaks.
  EXPECT_EQ(rig.Plat().Boot().OutstandingBlocks(), rig.BlocksBeforeStart());
}

TEST_P(StartupTest, RefusedDeliveries) {
  const std::vector<uint8_t> good = HandLaidImage();
  // Works on a copy of the good image, so each row differs from a delivery that starts by its one
  // edit.
  auto edited = [&](auto edit) {
    std::vector<uint8_t> bytes = good;
    edit(bytes);
    return bytes;
  };
  // As a section this image is fine, since the driver adds the 16 bytes itself. A PEI image has to
  // bring them along: here its extent is 0xA8 but the HOB data ends at 0x98, so that row is
  // refused.
  std::vector<uint8_t> with_zero_fill =
      edited([](auto &b) { formats::StoreLe32(b, HDR_ZERO_FILL_LENGTH, 16); });
  struct Case {
    const char *Name;
    Delivery How;
    EFI_STATUS Expected;
  };
  auto section = [](std::vector<uint8_t> bytes) {
    Delivery d;
    d.DxeSection = std::move(bytes);
    return d;
  };
  // The section stays good, so only the PEI image can cause the refusal.
  auto with_pei = [&](std::vector<uint8_t> pei) {
    Delivery d = section(good);
    d.PeiHobData = std::move(pei);
    return d;
  };
  Delivery no_volume;
  no_volume.DxeHow = Delivery::Dxe::NoVolume;
  Delivery no_raw;
  no_raw.DxeHow = Delivery::Dxe::NoRawSection;
  Delivery read_fails = section(good);
  read_fails.Faults.push_back({"ReadSection", 1, false, EFI_DEVICE_ERROR});

  // Several values sit right at a limit: 63 bytes is one short of the 64-byte header, 6 external
  // tokens is one more than the 5 tokens, and a size table at 0x99 starts beyond the end at 0x98.
  // Forty descriptors of 4 bytes need 160 bytes, more than the whole 152-byte image. A zero-fill
  // length of 0xFFFFFFF0 added to 0x98 wraps to 0x88, which a plain 32-bit sum would take for a
  // small, acceptable extent.
  std::vector<Case> cases = {
      {"no firmware volume", no_volume, EFI_NOT_FOUND},
      {"no raw section", no_raw, EFI_NOT_FOUND},
      {"section read fails", read_fails, EFI_DEVICE_ERROR},
      {"section shorter than a header",
       section(std::vector<uint8_t>(good.begin(), good.begin() + 63)), EFI_VOLUME_CORRUPTED},
      {"section shorter than ImageLength",
       section(std::vector<uint8_t>(good.begin(), good.end() - 1)), EFI_VOLUME_CORRUPTED},
      {"wrong signature", section(edited([](auto &b) { b[0] ^= 1; })), EFI_INCOMPATIBLE_VERSION},
      {"zero signature, other fields set",
       section(edited([](auto &b) { std::fill(b.begin(), b.begin() + formats::GUID_SIZE, 0); })),
       EFI_INCOMPATIBLE_VERSION},
      {"ImageLength below the header",
       section(edited([](auto &b) { formats::StoreLe32(b, HDR_IMAGE_LENGTH, 32); })),
       EFI_VOLUME_CORRUPTED},
      {"token table past the end",
       section(edited([](auto &b) { formats::StoreLe16(b, HDR_TOKEN_COUNT, 40); })),
       EFI_VOLUME_CORRUPTED},
      {"more external tokens than tokens",
       section(edited([](auto &b) { formats::StoreLe16(b, HDR_EXTERNAL_TOKEN_COUNT, 6); })),
       EFI_VOLUME_CORRUPTED},
      {"GUID table past the end",
       section(edited([](auto &b) { formats::StoreLe16(b, HDR_SPACE_GUID_COUNT, 4); })),
       EFI_VOLUME_CORRUPTED},
      {"name table past the end",
       section(edited([](auto &b) { formats::StoreLe32(b, HDR_NAME_TABLE_OFFSET, 0x90); })),
       EFI_VOLUME_CORRUPTED},
      {"size table past the end",
       section(edited([](auto &b) { formats::StoreLe32(b, HDR_SIZE_TABLE_OFFSET, 0x99); })),
       EFI_VOLUME_CORRUPTED},
      {"extent wraps 32 bits",
       section(edited([](auto &b) { formats::StoreLe32(b, HDR_ZERO_FILL_LENGTH, 0xFFFFFFF0); })),
       EFI_VOLUME_CORRUPTED},
      {"PEI image with a wrong signature", with_pei(edited([](auto &b) { b[15] ^= 0x80; })),
       EFI_INCOMPATIBLE_VERSION},
      {"PEI image without its zero-fill bytes", with_pei(with_zero_fill), EFI_VOLUME_CORRUPTED},
      {"PEI HOB shorter than a header",
       with_pei(std::vector<uint8_t>(good.begin(), good.begin() + 32)), EFI_VOLUME_CORRUPTED},
  };
  // Every start-up allocation: empty PEI image, the verifier's scratch,
  // space list, callback lists (no HOB), and the three but the first with a
  // HOB; the section itself is the working copy.
  for (uint64_t nth = 1; nth <= 4; ++nth) {
    Delivery d = section(good);
    // Failing the nth allocation lets the n - 1 before it succeed, so each round checks that one
    // more buffer is given back. A new allocation in start-up needs the loop bounds here raised to
    // stay covered.
    d.Faults.push_back({"AllocatePool", nth, false, EFI_OUT_OF_RESOURCES});
    cases.push_back({"allocation fails (no HOB)", d, EFI_OUT_OF_RESOURCES});
  }
  // With zero-fill bytes the working copy is one allocation more.
  for (uint64_t nth = 1; nth <= 5; ++nth) {
    Delivery d = section(with_zero_fill);
    d.Faults.push_back({"AllocatePool", nth, false, EFI_OUT_OF_RESOURCES});
    cases.push_back({"allocation fails (zero-fill working copy, no HOB)", d, EFI_OUT_OF_RESOURCES});
  }
  for (uint64_t nth = 1; nth <= 3; ++nth) {
    Delivery d = with_pei(HeaderOnlyImage(0));
    d.Faults.push_back({"AllocatePool", nth, false, EFI_OUT_OF_RESOURCES});
    cases.push_back({"allocation fails (HOB)", d, EFI_OUT_OF_RESOURCES});
  }
  Delivery install_fails = section(good);
  install_fails.Faults.push_back(
      {"InstallMultipleProtocolInterfaces", 1, false, EFI_ACCESS_DENIED});
  cases.push_back({"first installation fails", install_fails, EFI_ACCESS_DENIED});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // A new rig for each row starts the call counts and the block count afresh, so one row's fault
    // cannot reach the next.
    Rig rig(GetParam());
    // This check does not end the test on a mismatch, so the clean-up is still examined and the
    // remaining rows still run.
    EXPECT_EQ(rig.Start(c.How), c.Expected);
    ExpectNothingLeft(rig);
  }
}

size_t InstallCalls(const Rig &rig) {
  size_t count = 0;
  for (const auto &call : rig.StartupCalls())
    count += call.Service == "InstallMultipleProtocolInterfaces";
  return count;
}

TEST_P(StartupTest, FirstInstallationFailureSkipsTheSecond) {
  pcdimage::ImagePair images = pcdimage::BuildImages(Catalogue());
  Delivery d;
  d.DxeSection = images.Dxe;
  // The reference start has to run before the fault is added to d, because both starts use the
  // same delivery.
  Rig both(GetParam());
  ASSERT_EQ(both.Start(d), EFI_SUCCESS);
  d.Faults.push_back({"InstallMultipleProtocolInterfaces", 1, true, EFI_OUT_OF_RESOURCES});
  Rig rig(GetParam());
  EXPECT_EQ(rig.Start(d), EFI_OUT_OF_RESOURCES);
  ExpectNothingLeft(rig);
  // A full start makes twice as many installation calls as one that stops at the first failure, so
  // a second attempt after that failure would break the equation.
  EXPECT_EQ(InstallCalls(rig) * 2, InstallCalls(both));
}

// The firmware unloads a driver whose entry failed, so the first pair must
// not stay installed pointing into it.
TEST_P(StartupTest, SecondInstallationFailureUninstallsTheFirstPair) {
  pcdimage::ImagePair images = pcdimage::BuildImages(Catalogue());
  Delivery d;
  d.DxeSection = images.Dxe;
  d.PeiHobData = pcdimage::RunTimeImage(images.Pei);
  // The first call succeeds, so its protocols are in place when the second fails. The driver must
  // return the second call's error and still remove them, which ExpectNothingLeft checks.
  d.Faults.push_back({"InstallMultipleProtocolInterfaces", 2, false, EFI_DEVICE_ERROR});
  Rig rig(GetParam());
  EXPECT_EQ(rig.Start(d), EFI_DEVICE_ERROR);
  ExpectNothingLeft(rig);
}

// Only the TEST_P cases run once per driver mode. The StartupState tests read driver variables
// directly and stay with the host build.
INSTANTIATE_TEST_SUITE_P(Drivers, StartupTest, ::testing::ValuesIn(DriverModes()),
                         [](const auto &info) { return DriverName(info.param); });

}  // namespace
}  // namespace pcd_test

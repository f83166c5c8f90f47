// The structure-aware mutator's model: the seed images taken apart and laid
// out again are still images the driver accepts, with the same tokens; and
// mutation keeps inputs within their room and mostly accepted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pcd/verify_host.h"
#include "tests/fuzz/pcd_image_model.h"
#include "tests/fuzz/pcd_mutator.h"

namespace {

using fuzz_pcd::Vec;

std::vector<uint8_t> ReadFile(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

// The PEI and DXE images of a pair input (flag byte, two 16-bit lengths).
struct Pair {
  Vec<uint8_t> Pei, Dxe;
};

Pair SplitPair(const std::vector<uint8_t> &input) {
  Pair pair;
  size_t at = 1;
  for (Vec<uint8_t> *image : {&pair.Pei, &pair.Dxe}) {
    const size_t length = input[at] | input[at + 1] << 8;
    at += 2;
    image->assign(input.begin() + long(at), input.begin() + long(at + length));
    at += length;
  }
  return pair;
}

bool Accepted(const Vec<uint8_t> &pei, const Vec<uint8_t> &dxe) {
  VerifyFinding finding{};
  return DeliveryVerify(pei.data(), pei.size(), dxe.data(), dxe.size(), &finding) == EFI_SUCCESS;
}

std::vector<std::vector<uint8_t>> Seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (const char *target : {"pcd_verifier", "tallyman_ops"}) {
    for (const auto &entry : std::filesystem::directory_iterator(std::string(SOURCE_DIR) +
                                                                 "/tests/fuzz/corpus/" + target)) {
      seeds.push_back(ReadFile(entry.path()));
    }
  }
  return seeds;
}

void ExpectSameTokens(const fuzz_pcd::Image &a, const fuzz_pcd::Image &b) {
  ASSERT_EQ(a.Tokens.size(), b.Tokens.size());
  for (size_t i = 0; i < a.Tokens.size(); ++i) {
    const fuzz_pcd::Token &x = a.Tokens[i], &y = b.Tokens[i];
    EXPECT_EQ(x.Kind, y.Kind) << i;
    EXPECT_EQ(x.Width, y.Width) << i;
    EXPECT_EQ(x.MaxSize, y.MaxSize) << i;
    EXPECT_EQ(x.Sizes, y.Sizes) << i;
    EXPECT_EQ(x.SkuIds, y.SkuIds) << i;
    EXPECT_EQ(x.TokenName, y.TokenName) << i;
    ASSERT_EQ(x.Elements.size(), y.Elements.size()) << i;
    for (size_t e = 0; e < x.Elements.size(); ++e) {
      EXPECT_EQ(x.Elements[e].Value, y.Elements[e].Value) << i;
      EXPECT_EQ(x.Elements[e].Name, y.Elements[e].Name) << i;
    }
  }
  ASSERT_EQ(a.Map.size(), b.Map.size());
  for (size_t k = 0; k < a.Map.size(); ++k) {
    EXPECT_EQ(a.Map[k].ExternalToken, b.Map[k].ExternalToken);
    EXPECT_EQ(a.Map[k].LocalToken, b.Map[k].LocalToken);
  }
}

TEST(PcdImageModel, SeedsLaidOutAgainAreAcceptedWithTheSameTokens) {
  for (const std::vector<uint8_t> &seed : Seeds()) {
    const Pair pair = SplitPair(seed);
    // A seed without one of the images has nothing to lay out again.
    if (pair.Pei.empty() || pair.Dxe.empty() || !Accepted(pair.Pei, pair.Dxe)) continue;
    std::optional<fuzz_pcd::Image> pei = fuzz_pcd::Decode(pair.Pei);
    std::optional<fuzz_pcd::Image> dxe = fuzz_pcd::Decode(pair.Dxe);
    ASSERT_TRUE(pei && dxe);
    for (bool aligned : {true, false}) {
      fuzz_pcd::Layout layout;
      layout.Align = aligned;
      std::reverse(layout.Order, layout.Order + 7);  // not the builder's order
      const Vec<uint8_t> pei_again = fuzz_pcd::Encode(*pei, layout);
      const Vec<uint8_t> dxe_again = fuzz_pcd::Encode(*dxe, layout);
      EXPECT_TRUE(Accepted(pei_again, dxe_again));
      std::optional<fuzz_pcd::Image> dxe_decoded = fuzz_pcd::Decode(dxe_again);
      ASSERT_TRUE(dxe_decoded);
      ExpectSameTokens(*dxe, *dxe_decoded);
    }
  }
}

// Without libFuzzer (no byte mutation) every change is structural: from the
// seeds, they stay within the room given, and much of what they make is
// still a pair the driver accepts, so that they reach past its checks.
TEST(PcdMutator, MutationsStayInTheirRoomAndOftenConsistent) {
  size_t accepted = 0, total = 0;
  unsigned seed_number = 1;
  for (const std::vector<uint8_t> &seed : Seeds()) {
    for (int step = 0; step < 200; ++step) {
      std::vector<uint8_t> input = seed;
      std::vector<uint8_t> buffer(input);
      buffer.resize(8192);
      const size_t size = fuzz_pcd::MutateInput(fuzz_pcd::Framing::Pair, buffer.data(),
                                                input.size(), buffer.size(), seed_number++);
      ASSERT_GT(size, 0u);
      ASSERT_LE(size, buffer.size());
      buffer.resize(size);
      const Pair pair = SplitPair(buffer);
      accepted += Accepted(pair.Pei, pair.Dxe) ? 1 : 0;
      ++total;
    }
  }
  EXPECT_GT(accepted, total / 4) << accepted << " of " << total;
}

}  // namespace

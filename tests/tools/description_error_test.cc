// Descriptions the builder refuses, each with a message that names the place.
#include <gmock/gmock.h>

#include "tests/tools/build_helpers.h"
#include "tools/pcdimage/description.h"

namespace {

using nlohmann::json;
using pcdimage_test::BuildError;
using pcdimage_test::MustBuild;
using pcdimage_test::OneSpace;

// Hands faulty descriptions to the builder and checks that the message of the thrown error
// contains the expected part. BuildError returns that message, or records a test failure when the
// description builds after all. Most descriptions come from OneSpace, which adds the space and the
// DXE phase to tokens that lack them, so a table entry states only what matters for its fault.
// Faults outside a single token are made by patching the finished JSON, and the last test goes
// through the file loader instead.
struct Case {
  const char *What;
  json Token;               // the one token of the description
  const char *MessagePart;  // expected in the message
};

TEST(DescriptionErrors, TokenFaults) {
  const Case kCases[] = {
      {"unknown type",
       {{"name", "P"}, {"type", "UINT24"}},
       "tokens[0].type (P): unknown type \"UINT24\""},
      {"unknown kind",
       {{"name", "P"}, {"type", "UINT8"}, {"kind", "flash"}},
       "unknown kind \"flash\""},
      {"unknown phase",
       {{"name", "P"}, {"type", "UINT8"}, {"phase", "SEC"}},
       "unknown phase \"SEC\""},
      {"unknown space",
       {{"name", "P"}, {"type", "UINT8"}, {"space", "gNone"}},
       "unknown space \"gNone\""},
      {"unknown key", {{"name", "P"}, {"type", "UINT8"}, {"sku", {}}}, "unknown key \"sku\""},
      {"missing type", {{"name", "P"}}, "missing \"type\""},
      {"value too wide",
       {{"name", "P"}, {"type", "UINT8"}, {"value", 256}},
       "tokens[0].value (P): 256 is out of range for UINT8 (at most 255)"},
      {"negative value", {{"name", "P"}, {"type", "UINT16"}, {"value", -1}}, "negative"},
      {"bad number text",
       {{"name", "P"}, {"type", "UINT16"}, {"value", "0x12G"}},
       "is not a number"},
      {"signed hex text",
       {{"name", "P"}, {"type", "UINT64"}, {"value", "0x-1"}},
       "is not a number"},
      {"second hex prefix",
       {{"name", "P"}, {"type", "UINT32"}, {"value", "0x0x10"}},
       "is not a number"},
      {"number text past 64 bits",
       {{"name", "P"}, {"type", "UINT64"}, {"value", "18446744073709551616"}},
       "\"18446744073709551616\" is out of range for UINT64"},
      {"hex text past 64 bits",
       {{"name", "P"}, {"type", "UINT64"}, {"value", "0x1FFFFFFFFFFFFFFFF"}},
       "tokens[0].value (P): \"0x1FFFFFFFFFFFFFFFF\" is out of range for UINT64"},
      {"JSON number past 64 bits",
       {{"name", "P"}, {"type", "UINT64"}, {"value", 1e20}},
       "is out of range for UINT64"},
      {"fractional value",
       {{"name", "P"}, {"type", "UINT32"}, {"value", 1.5}},
       "non-negative integer"},
      {"string kind of a number",
       {{"name", "P"}, {"type", "UINT32"}, {"kind", "string"}},
       "needs type POINTER"},
      {"value beyond max_size",
       {{"name", "P"}, {"type", "POINTER"}, {"max_size", 2}, {"value", "abc"}},
       "4 bytes exceeds \"max_size\" 2"},
      {"non-ASCII ascii",
       {{"name", "P"}, {"type", "POINTER"}, {"value", "caf\xC3\xA9"}},
       "non-ASCII"},
      {"SKU without id 0",
       {{"name", "P"}, {"type", "UINT8"}, {"skus", {{"1", 1}, {"2", 2}}}},
       "must include SKU id 0"},
      {"SKU id too large",
       {{"name", "P"}, {"type", "UINT8"}, {"skus", {{"0", 1}, {"256", 2}}}},
       "\"256\" is out of range for UINT8"},
      {"value and skus",
       {{"name", "P"}, {"type", "UINT8"}, {"value", 1}, {"skus", {{"0", 1}}}},
       "not both"},
      {"sku_order incomplete",
       {{"name", "P"}, {"type", "UINT8"}, {"skus", {{"0", 1}, {"1", 2}}}, {"sku_order", {0}}},
       "every id"},
      {"hii without variable",
       {{"name", "P"}, {"type", "UINT8"}, {"kind", "hii"}, {"vendor", "gSp"}},
       "needs \"variable\""},
      {"hii without vendor",
       {{"name", "P"}, {"type", "UINT8"}, {"kind", "hii"}, {"variable", "V"}},
       "needs \"vendor\""},
      {"hii vendor unknown",
       {{"name", "P"}, {"type", "UINT8"}, {"kind", "hii"}, {"variable", "V"}, {"vendor", "gX"}},
       "neither a GUID nor the name"},
      {"vpd without offset",
       {{"name", "P"}, {"type", "UINT8"}, {"kind", "vpd"}},
       "needs \"vpd_offset\""},
      {"variable on data kind",
       {{"name", "P"}, {"type", "UINT8"}, {"variable", "V"}},
       "belongs to kind \"hii\""},
      {"wrong expected number", {{"name", "P"}, {"type", "UINT8"}, {"number", 2}}, "it is token 1"},
      {"value too large for a size entry",
       {{"name", "P"}, {"type", "POINTER"}, {"max_size", 70000}},
       "tokens[0].max_size (P): 70000 is out of range for UINT16"},
      {"unknown key named with its path",
       {{"name", "P"}, {"type", "UINT8"}, {"colour", 1}},
       "tokens[0].colour (P): unknown key \"colour\""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.What);
    std::string error = BuildError(OneSpace(json::array({c.Token})));
    EXPECT_NE(error.find(c.MessagePart), std::string::npos) << error;
  }
}

TEST(DescriptionErrors, DescriptionFaults) {
  json duplicate_names =
      OneSpace({{{"name", "P"}, {"type", "UINT8"}}, {{"name", "P"}, {"type", "UINT8"}}});
  EXPECT_NE(BuildError(duplicate_names).find("already declared"), std::string::npos);

  json duplicate_external = OneSpace({{{"name", "P"}, {"type", "UINT8"}, {"external", 1}},
                                      {{"name", "Q"}, {"type", "UINT8"}, {"external", 1}}});
  EXPECT_NE(BuildError(duplicate_external).find("external number 1 is already used"),
            std::string::npos);

  json bad_guid = OneSpace({});
  bad_guid["spaces"][0]["guid"] = "1234";
  EXPECT_NE(BuildError(bad_guid).find("spaces[0].guid: \"1234\" is not a GUID"), std::string::npos);

  json no_tokens = OneSpace({});
  no_tokens.erase("tokens");
  EXPECT_NE(BuildError(no_tokens).find("missing \"tokens\""), std::string::npos);

  json vpd_outside =
      OneSpace({{{"name", "P"}, {"type", "UINT32"}, {"kind", "vpd"}, {"vpd_offset", 0x2000}}});
  vpd_outside["vpd_region"] = {{"base", 0x1000}, {"size", 16}};
  EXPECT_NE(BuildError(vpd_outside)
                .find("vpd_offset 0x2000 (4 bytes) lies outside \"vpd_region\" 0x1000..0x100F "
                      "(16 bytes)"),
            std::string::npos)
      << BuildError(vpd_outside);

  json vpd_overlap =
      OneSpace({{{"name", "P"}, {"type", "UINT32"}, {"kind", "vpd"}, {"vpd_offset", 0x10}},
                {{"name", "Q"}, {"type", "UINT32"}, {"kind", "vpd"}, {"vpd_offset", 0x12}}});
  EXPECT_NE(BuildError(vpd_overlap).find("overlaps"), std::string::npos);

  json vpd_full = OneSpace({{{"name", "P"}, {"type", "UINT64"}, {"kind", "vpd"}}});
  vpd_full["vpd_region"] = {{"base", 0x1000}, {"size", 4}};
  EXPECT_NE(BuildError(vpd_full).find("no room"), std::string::npos);

  // Storage offsets share their field with the BOOL bit: 1 MiB is the limit.
  json huge = OneSpace({});
  for (int i = 0; i < 20; ++i)
    huge["tokens"].push_back({{"name", "P" + std::to_string(i)},
                              {"space", "gSp"},
                              {"phase", "DXE"},
                              {"type", "POINTER"},
                              {"max_size", 60000}});
  EXPECT_NE(BuildError(huge).find("1 MiB"), std::string::npos);
}

TEST(DescriptionErrors, PeiImageTooBigForItsHob) {
  // 65535 is the largest max_size accepted, so the size entry passes and the HOB limit is what
  // refuses it. A HOB length is 16 bits and a multiple of 8, at most 65528; less the 24 bytes of
  // header and GUID, that leaves 65504.
  json big = OneSpace(
      json::array({{{"name", "Big"}, {"phase", "PEI"}, {"type", "POINTER"}, {"max_size", 65535}}}));
  EXPECT_NE(BuildError(big).find("more than the 65504 a GUID HOB can carry"), std::string::npos);
  // The same value in the DXE image, which travels in a firmware file, builds.
  big["tokens"][0]["phase"] = "DXE";
  // MustBuild returns empty images on an error, so a refused build fails here as well.
  EXPECT_FALSE(MustBuild(big).Dxe.empty());
}

TEST(DescriptionErrors, EveryFaultIsReportedWithItsPath) {
  json desc = OneSpace({{{"name", "A"}, {"type", "UINT24"}},
                        {{"name", "B"}, {"type", "UINT8"}},
                        {{"name", "C"}, {"type", "UINT8"}, {"value", "0x1FFFFFFFFFFFFFFFF"}},
                        {{"name", "D"}, {"type", "UINT8"}, {"kind", "flash"}}});
  desc["spaces"].push_back({{"name", "gOther"}, {"guid", "1234"}});
  desc["images"] = {{"dxe", {{"active_sku", 300}}}};
  try {
    pcdimage::BuildImages(desc);
    FAIL() << "built";
  } catch (const pcdimage::DescriptionErrors &e) {
    EXPECT_EQ(e.Errors(),
              (std::vector<std::string>{
                  "spaces[1].guid: \"1234\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)",
                  "images.dxe.active_sku: 300 is out of range for UINT8 (at most 255)",
                  "tokens[0].type (A): unknown type \"UINT24\" (UINT8, UINT16, UINT32, UINT64, "
                  "BOOLEAN or POINTER)",
                  "tokens[2].value (C): \"0x1FFFFFFFFFFFFFFFF\" is out of range for UINT8 (at "
                  "most 255)",
                  "tokens[3].kind (D): unknown kind \"flash\" (data, string, vpd or hii)"}));
  }
  // Duplicates are all reported too, each naming the first use.
  json twice = OneSpace({{{"name", "P"}, {"type", "UINT8"}},
                         {{"name", "P"}, {"type", "UINT8"}},
                         {{"name", "Q"}, {"type", "UINT8"}},
                         {{"name", "Q"}, {"type", "UINT8"}}});
  std::string error = BuildError(twice);
  EXPECT_NE(error.find("tokens[1] (P): token \"P\" is already declared in space \"gSp\" by "
                       "tokens[0] (P)"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("tokens[3] (Q)"), std::string::npos) << error;
}

TEST(DescriptionErrors, FileFaults) {
  // The whole text is compared, not a part of it: the library's message carries no "pcdimage: "
  // prefix, which the command line output has.
  EXPECT_THAT([] { pcdimage::BuildImagesFromFile("/nonexistent/desc.json"); },
              testing::ThrowsMessage<formats::Error>(
                  testing::StrEq("/nonexistent/desc.json: cannot open the description")));
}

}  // namespace

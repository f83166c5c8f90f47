// The input files: the SMBIOS dump reader, the variable store file, status names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/efihost/smbios_dump.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/variable_file.h"

namespace efihost {
namespace {

std::string SamplePath(const char *name) { return std::string(SOURCE_DIR) + "/samples/" + name; }

uint32_t Le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t Sum(const uint8_t *p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + p[i]);
  return sum;
}

TEST(SmbiosDump, SampleIsRebasedOntoItsNewAddressWithValidChecksums) {
  std::unique_ptr<LoadedSmbiosTable> table;
  std::string error;
  ASSERT_TRUE(LoadSmbiosDump(SamplePath("smbios.bin"), &table, &error)) << error;
  const uint8_t *entry = table->EntryPoint();
  EXPECT_LT(table->EntryPointAddress() + 0x1000, 0x100000000ull)
      << "the 32-bit table address must reach it";
  EXPECT_EQ(Le32(entry + 0x18), uint32_t(table->EntryPointAddress() + 0x20));
  EXPECT_EQ(Sum(entry, entry[5]), 0);
  EXPECT_EQ(Sum(entry + 0x10, 0x0F), 0);
  std::vector<SmbiosStructureView> structures;
  ASSERT_TRUE(
      DecodeSmbiosStructures(entry + 0x20, entry[0x16] | entry[0x17] << 8, &structures, &error))
      << error;
  EXPECT_EQ(structures.size(), table->StructureCount());
  std::vector<uint8_t> types;
  for (const SmbiosStructureView &s : structures) types.push_back(s.Type);
  EXPECT_EQ(types, (std::vector<uint8_t>{0, 1, 2, 3, 4, 7, 7, 7, 16, 17, 17, 19, 32, 127}));
  EXPECT_EQ(structures[1].Strings[1], "Trailhead R240");
}

TEST(SmbiosDump, SampleIsReadByDmidecode) {
  FILE *pipe =
      popen(("dmidecode --from-dump '" + SamplePath("smbios.bin") + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0 && text.find("not found") != std::string::npos)
    GTEST_SKIP() << "dmidecode is not installed";
  EXPECT_NE(text.find("SMBIOS 2.8 present."), std::string::npos) << text;
  EXPECT_NE(text.find("14 structures"), std::string::npos) << text;
  EXPECT_NE(text.find("Product Name: Trailhead R240"), std::string::npos) << text;
  EXPECT_NE(text.find("Version: Example 16-Core CPU @ 2.60GHz"), std::string::npos) << text;
  EXPECT_EQ(text.find("Invalid"), std::string::npos) << text;
}

TEST(SmbiosDump, BrokenStructuresAreRefused) {
  struct Case {
    const char *Label;
    std::vector<uint8_t> Table;
    const char *Message;
  };
  const Case cases[] = {
      {"Length below the header", {1, 3, 0, 0, 0, 0}, "has Length 3"},
      {"formatted area past the end", {1, 0x20, 0, 0, 0, 0}, "runs past the end"},
      {"strings without the double NUL", {1, 4, 0, 0, 'a', 0, 'b'}, "no closing double NUL"},
      {"no End-of-Table", {1, 4, 0, 0, 'a', 0, 0}, "no End-of-Table"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    std::vector<SmbiosStructureView> out;
    std::string problem;
    EXPECT_FALSE(DecodeSmbiosStructures(c.Table.data(), c.Table.size(), &out, &problem));
    EXPECT_NE(problem.find(c.Message), std::string::npos) << problem;
  }
  // Strings, an empty set and the End-of-Table structure.
  std::vector<uint8_t> good = {1, 4, 0, 0, 'a', 'b', 0, 'c', 0, 0, 2,
                               4, 1, 0, 0, 0,   127, 4, 2,   0, 0, 0};
  std::vector<SmbiosStructureView> out;
  std::string problem;
  ASSERT_TRUE(DecodeSmbiosStructures(good.data(), good.size(), &out, &problem)) << problem;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Strings, (std::vector<std::string>{"ab", "c"}));
  EXPECT_TRUE(out[1].Strings.empty());
  EXPECT_EQ(out[1].Handle, 1);
}

TEST(VariableFile, SavedStoreLoadsBackUnchanged) {
  std::vector<platform::Variable> variables;
  std::string error;
  ASSERT_TRUE(LoadVariableFile(SamplePath("variables.json"), &variables, &error)) << error;
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(variables[0].Name, u"Setup");
  EXPECT_EQ(variables[0].Attributes, 7u);
  EXPECT_EQ(variables[0].Data, (std::vector<uint8_t>{0x0a, 0, 1, 0}));
  variables.push_back(platform::Variable{u"Empty\u00e9", variables[0].Vendor, 3, {}});
  std::string path = std::string(BINARY_DIR) + "/tests/efihost/variables-roundtrip.json";
  ASSERT_TRUE(SaveVariableFile(path, variables, &error)) << error;
  std::vector<platform::Variable> again;
  ASSERT_TRUE(LoadVariableFile(path, &again, &error)) << error;
  ASSERT_EQ(again.size(), variables.size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].Name, variables[i].Name);
    EXPECT_EQ(std::memcmp(&again[i].Vendor, &variables[i].Vendor, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(again[i].Attributes, variables[i].Attributes);
    EXPECT_EQ(again[i].Data, variables[i].Data);
  }
}

TEST(VariableFile, ADuplicateVariableIsRefused) {
  std::string path = std::string(BINARY_DIR) + "/tests/efihost/variables-duplicate.json";
  std::ofstream(path) << R"({"variables": [
    {"name": "A", "vendor": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": "00"},
    {"name": "A", "vendor": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": "01"}]})";
  std::vector<platform::Variable> variables;
  std::string error;
  EXPECT_FALSE(LoadVariableFile(path, &variables, &error));
  EXPECT_NE(error.find("variables[1]: variable \"A\""), std::string::npos) << error;
}

TEST(StatusNames, NamesRoundTripAndUnknownCodesShowTheirNumber) {
  for (EFI_STATUS status :
       {EFI_SUCCESS, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES, EFI_WARN_BUFFER_TOO_SMALL}) {
    EFI_STATUS parsed = 1234;
    ASSERT_TRUE(ParseStatus(StatusName(status), &parsed));
    EXPECT_EQ(parsed, status);
  }
  EFI_STATUS parsed = 0;
  EXPECT_TRUE(ParseStatus("DEVICE_ERROR", &parsed));
  EXPECT_EQ(parsed, EFI_DEVICE_ERROR);
  EXPECT_EQ(StatusName(EfiErrorCode(99)).rfind("EFI_STATUS(0x", 0), 0u);
}

}  // namespace
}  // namespace efihost

// The input files: the SMBIOS dump reader, the variable store file, status names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "formats/bytes.h"
#include "formats/smbios_structures.h"
#include "runtime/uefi/smbios.h"
#include "formats/error.h"
#include "tools/efihost/fault_guard.h"
#include "tools/efihost/smbios_dump.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"
#include "tools/efihost/variable_file.h"

namespace efihost {
namespace {

std::string SamplePath(const char *name) { return std::string(SOURCE_DIR) + "/samples/" + name; }

// Loads the dump into memory and checks that the entry point describes the table at its new place.
// The table address lies inside both checksummed ranges, so after rebasing both sums have to come
// out as zero again.
TEST(SmbiosDump, SampleIsRebasedOntoItsNewAddressWithValidChecksums) {
  std::unique_ptr<LoadedSmbiosTable> table = LoadSmbiosDump(SamplePath("smbios.bin"));
  // Points into memory owned by table, which therefore has to outlive every use of entry below.
  const uint8_t *entry = table->EntryPoint();
  // A 2.x entry point stores the table address in 32 bits, so the memory must lie below 4 GiB; the
  // 0x1000 leaves room for what follows the entry point.
  EXPECT_LT(table->EntryPointAddress() + 0x1000, 0x100000000ull)
      << "the 32-bit table address must reach it";
  EXPECT_EQ(formats::LoadLe32(entry + SMBIOS_TABLE_ADDRESS_OFFSET),
            uint32_t(table->EntryPointAddress() + 0x20));
  EXPECT_EQ(formats::Sum8(entry, SMBIOS_ENTRY_POINT_LENGTH), 0);
  EXPECT_EQ(formats::Sum8(entry + SMBIOS_INTERMEDIATE_OFFSET, SMBIOS_INTERMEDIATE_LENGTH), 0);
  std::vector<formats::SmbiosStructureView> structures;
  ASSERT_NO_THROW(structures = formats::DecodeSmbiosStructures(
                      entry + 0x20, formats::LoadLe16(entry + SMBIOS_TABLE_LENGTH_OFFSET)));
  EXPECT_EQ(structures.size(), table->StructureCount());
  std::vector<uint8_t> types;
  for (const formats::SmbiosStructureView &s : structures) types.push_back(s.Type);
  // The closing type 127 is counted too, which makes 14 structures. The extra parentheses keep the
  // macro from splitting the list at its commas.
  EXPECT_EQ(types, (std::vector<uint8_t>{0, 1, 2, 3, 4, 7, 7, 7, 16, 17, 17, 19, 32, 127}));
  // The list of strings counts from 0, so this is the second string of the System Information
  // structure, the one dmidecode prints as the product name.
  EXPECT_EQ(structures[1].Strings[1], "Trailhead R240");
}

TEST(SmbiosDump, SampleIsReadByDmidecode) {
  // Error output is merged into the pipe so that the shell's "not found" message lands in the text
  // examined below.
  FILE *pipe =
      popen(("dmidecode --from-dump '" + SamplePath("smbios.bin") + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
  int status = pclose(pipe);
  // Both conditions are needed to skip. If dmidecode is present but fails, the test goes on to the
  // checks and shows its output.
  if (status != 0 && text.find("not found") != std::string::npos)
    GTEST_SKIP() << "dmidecode is not installed";
  EXPECT_NE(text.find("SMBIOS 2.8 present."), std::string::npos) << text;
  EXPECT_NE(text.find("14 structures"), std::string::npos) << text;
  EXPECT_NE(text.find("Product Name: Trailhead R240"), std::string::npos) << text;
  EXPECT_NE(text.find("Version: Example 16-Core CPU @ 2.60GHz"), std::string::npos) << text;
  // dmidecode uses this word for bad data such as a wrong checksum, so its absence is part of the
  // check.
  EXPECT_EQ(text.find("Invalid"), std::string::npos) << text;
}

TEST(VariableFile, SavedStoreLoadsBackUnchanged) {
  std::vector<platform::Variable> variables = LoadVariableFile(SamplePath("variables.json"), {});
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(variables[0].Name, u"Setup");
  // Non-volatile, boot service and runtime access: 1 + 2 + 4.
  EXPECT_EQ(variables[0].Attributes, 7u);
  EXPECT_EQ(variables[0].Data, (std::vector<uint8_t>{0x0a, 0, 1, 0}));
  // A name outside ASCII has to survive the way from UTF-16 into the JSON file and back.
  variables.push_back(platform::Variable{u"Caf\u00e9", variables[0].Vendor, 3, {0xff}});
  std::string path = std::string(BINARY_DIR) + "/tests/efihost/variables-roundtrip.json";
  SaveVariableFile(path, variables);
  std::vector<platform::Variable> again = LoadVariableFile(path, {});
  ASSERT_EQ(again.size(), variables.size());
  // Compared index by index, so the order of the variables must be kept as well.
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].Name, variables[i].Name);
    EXPECT_EQ(std::memcmp(&again[i].Vendor, &variables[i].Vendor, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(again[i].Attributes, variables[i].Attributes);
    EXPECT_EQ(again[i].Data, variables[i].Data);
  }
}

TEST(VariableFile, FlagsAndVendorNamesReadLikeTheScript) {
  std::string path = std::string(BINARY_DIR) + "/tests/efihost/variables-named.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path) << R"({"variables": [
    {"name": "Setup", "vendor": "SetupVariableGuid", "attributes": "NV|BS|RT", "data": "01"}]})";
  EFI_GUID setup{};
  ASSERT_TRUE(ParseGuidText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", &setup));
  // The map supplies the GUID for the vendor name in the file, and "NV|BS|RT" must come out as the
  // number 7.
  std::vector<platform::Variable> variables =
      LoadVariableFile(path, {{"SetupVariableGuid", setup}});
  ASSERT_EQ(variables.size(), 1u);
  EXPECT_EQ(variables[0].Attributes, 7u);
  EXPECT_EQ(std::memcmp(&variables[0].Vendor, &setup, sizeof(EFI_GUID)), 0);
}

// The two entries agree in name and vendor but not in data, so keeping either one would silently
// lose a value.
TEST(VariableFile, ADuplicateVariableIsRefused) {
  std::string path = std::string(BINARY_DIR) + "/tests/efihost/variables-duplicate.json";
  std::ofstream(path) << R"({"variables": [
    {"name": "A", "vendor": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": "00"},
    {"name": "A", "vendor": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": "01"}]})";
  // The exception is caught by hand because its message matters: it must name the second entry,
  // index 1 when counting from 0.
  try {
    LoadVariableFile(path, {});
    ADD_FAILURE() << "accepted";
  } catch (const formats::Error &e) {
    EXPECT_NE(std::string(e.what()).find("variables[1] (A): variable \"A\""), std::string::npos)
        << e.what();
  }
}

TEST(FaultGuard, AFaultBecomesAReportLine) {
  // Address 16 lies in the lowest page, which is not mapped, so the write traps. volatile keeps
  // the compiler from dropping an access whose result is unused.
  Fault fault = RunGuarded([] { *reinterpret_cast<volatile int *>(uintptr_t{16}) = 1; });
  ASSERT_TRUE(fault.Happened);
  EXPECT_EQ(fault.Address, 16u);
  EXPECT_TRUE(fault.Write);
  // With both lists empty there is no image to blame, so the fault is put down to efihost itself;
  // 16 is printed as 0x10.
  EXPECT_EQ(FaultText(fault, {}, {}), "efihost itself faulted writing 0x10");
  Fault read = RunGuarded([] { (void)*reinterpret_cast<volatile int *>(uintptr_t{32}); });
  EXPECT_FALSE(read.Write);
  // Run after two caught faults, so it also shows that an earlier fault does not carry over into a
  // clean call.
  EXPECT_FALSE(RunGuarded([] {}).Happened);
}

TEST(StatusNames, NamesRoundTripAndUnknownCodesShowTheirNumber) {
  for (EFI_STATUS status :
       {EFI_SUCCESS, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES, EFI_WARN_BUFFER_TOO_SMALL}) {
    // Starts at a value that none of the listed codes has, so a parser that reports success
    // without storing a result is noticed.
    EFI_STATUS parsed = 1234;
    ASSERT_TRUE(ParseStatus(StatusName(status), &parsed));
    EXPECT_EQ(parsed, status);
  }
  EFI_STATUS parsed = 0;
  // The EFI_ prefix may be left out, as the scripts do with SUCCESS.
  EXPECT_TRUE(ParseStatus("DEVICE_ERROR", &parsed));
  EXPECT_EQ(parsed, EFI_DEVICE_ERROR);
  // rfind with position 0 matches at the start of the string alone, so this checks the prefix and
  // leaves the digits open.
  EXPECT_EQ(StatusName(EfiErrorCode(99)).rfind("EFI_STATUS(0x", 0), 0u);
}

}  // namespace
}  // namespace efihost

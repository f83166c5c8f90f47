// What a run leaves to look at and take away (Jotter's used buffer, the
// SMBIOS database as a dmidecode dump, record bytes), how the exit status
// and standard error tell its outcome, and the inputs efihost recognises as
// given in the wrong place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "formats/bytes.h"
#include "formats/pe_image.h"
#include "formats/smbios_table_builder.h"
#include "tests/efihost/pair_in_both_maps.h"
#include "tool_runner.h"
#include "tools/pcdimage/pcdimage.h"

namespace efihost_test {
namespace {

std::string LogWriter() { return std::string(EFIHOST_TEST_IMAGE_DIR) + "/LogWriterX64.efi"; }

class Results : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = ScratchDir("results"); }
  static std::string dir_;
};
std::string Results::dir_;

TEST_F(Results, JotterShowsTheUsedPartOfItsBuffer) {
  ToolResult text = RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), LogWriter(), "--stable"});
  ASSERT_EQ(text.ExitCode, 0) << text.Err << text.Out;
  EXPECT_NE(text.Out.find("log buffer on #5: Counter 0x2, Flags 0x0, BufferStart <address>, "
                          "BufferCursor <address> (differs from BufferStart)\n"
                          "     buffer: 0x1000-byte EfiBootServicesData pool block, NOT all zero\n"
                          "     used: 0x29 of 0x1000 bytes (BufferStart..BufferCursor)\n"
                          "     as text:\n"
                          "       | log writer: started\n"
                          "       | log writer: 2 lines\n"
                          "       | \\x01\n"
                          "     as bytes:\n"
                          "       00000000: 6C 6F 67 20 77 72 69 74-65 72 3A 20 73 74 61 72  "
                          "*log writer: star*\n"
                          "       00000010: 74 65 64 0A 6C 6F 67 20-77 72 69 74 65 72 3A 20  "
                          "*ted.log writer: *\n"
                          "       00000020: 32 20 6C 69 6E 65 73 0A-01                       "
                          "*2 lines..*\n"),
            std::string::npos)
      << text.Out;

  ToolResult json =
      RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), LogWriter(), "--stable", "--json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_EQ(SchemaProblems(json.Out), "");
  nlohmann::json log = nlohmann::json::parse(json.Out)["images"][0]["log_buffers"][0];
  EXPECT_EQ(log["Counter"], 2);
  EXPECT_EQ(log["used"], 0x29);
  EXPECT_EQ(log["text"], "log writer: started\nlog writer: 2 lines\n\\x01");
  ASSERT_EQ(log["dump"].size(), 3u);
  EXPECT_EQ(log["dump"][2], (nlohmann::json{{"offset", 32},
                                            {"hex", "32 20 6C 69 6E 65 73 0A 01"},
                                            {"ascii", "2 lines.."}}));
  EXPECT_FALSE(log.contains("BufferStart"));  // --stable leaves host addresses out
}

// The saved database read back by Debian's dmidecode: the four structures
// Gazetteer added, with their strings as dmidecode decodes them.
TEST_F(Results, SavedSmbiosDatabaseReadsBackInDmidecode) {
  const std::string dump = dir_ + "/saved.bin";
  ToolResult run = RunTool(EFIHOST_TOOL, {Image("GazetteerX64.efi"), "--smbios",
                                          Sample("smbios.bin"), "--save-smbios", dump});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  ToolResult decoded = RunTool("dmidecode", {"--from-dump", dump});
  ASSERT_EQ(decoded.ExitCode, 0) << decoded.Err;
  const std::string &out = decoded.Out;
  EXPECT_NE(out.find("SMBIOS 2.8 present.\n5 structures occupying"), std::string::npos) << out;
  // In the order Gazetteer added them, under the handles the database gave.
  size_t processor = out.find("Handle 0x0000, DMI type 4, 42 bytes\nProcessor Information");
  size_t mapped = out.find("Handle 0x0001, DMI type 19, 31 bytes\nMemory Array Mapped Address");
  size_t bios = out.find("Handle 0x0002, DMI type 0, 24 bytes\nBIOS Information");
  size_t system = out.find("Handle 0x0003, DMI type 1, 27 bytes\nSystem Information");
  ASSERT_NE(processor, std::string::npos) << out;
  EXPECT_LT(processor, mapped);
  EXPECT_LT(mapped, bios);
  EXPECT_LT(bios, system);
  for (const char *line :
       {"\tSocket Designation: CPU1\n", "\tVersion: Example 16-Core CPU @ 2.60GHz\n",
        "\tVendor: Example Firmware Co.\n", "\tVersion: 2.8.114\n", "\tRelease Date: 06/14/2026\n",
        "\tManufacturer: Example Systems\n", "\tProduct Name: Trailhead R240\n",
        "\tSerial Number: TRH240-0042\n", "\tFamily: Trailhead\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST_F(Results, RecordBytesShowOnRequestAndInJson) {
  ToolResult text =
      RunTool(EFIHOST_TOOL, {Image("GazetteerX64.efi"), "--smbios", Sample("smbios.bin"), "--hex"});
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  // As dmidecode -u: the formatted area in rows of 16, each string's bytes
  // with its text under them. BIOS Information: length 0x18, handle 0x0002.
  EXPECT_NE(text.Out.find("     type 0 (BIOS Information), handle 0x0002 (table 0x0000), length "
                          "0x18, 0x41 bytes\n"),
            std::string::npos)
      << text.Out;
  EXPECT_NE(text.Out.find("       header and data:\n         00 18 02 00 01 02 00 E8"),
            std::string::npos)
      << text.Out;
  EXPECT_NE(text.Out.find("         32 2E 38 2E 31 31 34 00\n         \"2.8.114\"\n"),
            std::string::npos)
      << text.Out;
  ToolResult plain =
      RunTool(EFIHOST_TOOL, {Image("GazetteerX64.efi"), "--smbios", Sample("smbios.bin")});
  EXPECT_EQ(plain.Out.find("header and data:"), std::string::npos);

  ToolResult json = RunTool(EFIHOST_TOOL, {Image("GazetteerX64.efi"), "--smbios",
                                           Sample("smbios.bin"), "--json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_EQ(SchemaProblems(json.Out), "");
  nlohmann::json bios = nlohmann::json::parse(json.Out)["images"][0]["smbios_records"][2];
  EXPECT_EQ(bios["type"], 0);
  EXPECT_EQ(bios["handle"], 2);
  EXPECT_EQ(bios["table_handle"], 0);
  EXPECT_EQ(bios["formatted_length"], 0x18);
  EXPECT_EQ(bios["length"], 0x41);
  EXPECT_EQ(bios["bytes"].get<std::string>().substr(0, 23), "00 18 02 00 01 02 00 E8");
}

// Broken tables reach the driver only when asked for, with a warning.
TEST_F(Results, UncheckedSmbiosTableReachesTheDriver) {
  formats::SmbiosTableBuilder table;
  table.AddBiosInformation(0, "Vendor", "1.0", "01/01/2026");
  table.AddRaw({4, 0, 1, 0, 0, 0});  // a processor structure of length 0, no end marker
  const std::string path = dir_ + "/broken.bin";
  std::vector<uint8_t> dump = table.DumpFile();
  WriteText(path, std::string(dump.begin(), dump.end()));

  ToolResult checked = RunTool(EFIHOST_TOOL, {Image("GazetteerX64.efi"), "--smbios", path});
  EXPECT_EQ(checked.ExitCode, 1);
  EXPECT_EQ(checked.Out, "");

  ToolResult unchecked = RunTool(EFIHOST_TOOL, {Image("GazetteerX64.efi"), "--smbios", path,
                                                "--smbios-unchecked", "--expect-entry", "any"});
  EXPECT_NE(unchecked.ExitCode, 1) << unchecked.Err;
  EXPECT_NE(unchecked.Err.find("efihost: warning: " + path +
                               ": --smbios-unchecked: the structure table goes to the driver "
                               "as it is, unchecked"),
            std::string::npos)
      << unchecked.Err;
  EXPECT_NE(unchecked.Out.find("== GazetteerX64.efi"), std::string::npos) << unchecked.Out;
  EXPECT_NE(unchecked.Out.find("   entry status: "), std::string::npos) << unchecked.Out;
}

TEST_F(Results, FailedEntryPointsDecideTheExitStatus) {
  // Gazetteer without a table answers EFI_NOT_FOUND: a failure, with a hint.
  ToolResult missing = RunTool(EFIHOST_TOOL, {Image("GazetteerX64.efi")});
  EXPECT_EQ(missing.ExitCode, 3);
  EXPECT_NE(missing.Err.find("efihost: hint: GazetteerX64.efi: no SMBIOS table was given"),
            std::string::npos)
      << missing.Err;
  EXPECT_NE(missing.Err.find("efihost: GazetteerX64.efi: the entry point returned "
                             "EFI_NOT_FOUND, expected EFI_SUCCESS"),
            std::string::npos)
      << missing.Err;
  EXPECT_NE(missing.Out.find("== result: exit 3: 1 failure\n   GazetteerX64.efi: the entry "
                             "point returned EFI_NOT_FOUND"),
            std::string::npos)
      << missing.Out;
  struct Case {
    std::vector<std::string> Extra;
    int Exit;
  };
  for (const Case &c : std::vector<Case>{{{"--expect-entry", "EFI_NOT_FOUND"}, 0},
                                         {{"--expect-entry", "NOT_FOUND"}, 0},
                                         {{"--expect-entry", "any"}, 0},
                                         {{"--expect-entry", "EFI_SUCCESS"}, 3},
                                         {{"--expect-entry", "EFI_NOTHING"}, 1}}) {
    std::vector<std::string> args = {Image("GazetteerX64.efi")};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    ToolResult result = RunTool(EFIHOST_TOOL, args);
    EXPECT_EQ(result.ExitCode, c.Exit) << c.Extra[1] << result.Err;
  }
  // An injected fault makes any answer acceptable, unless one is named.
  ToolResult injected = RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), "--fail-allocation", "1"});
  EXPECT_EQ(injected.ExitCode, 0) << injected.Err;
  ToolResult named = RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), "--fail-allocation", "1",
                                            "--expect-entry", "EFI_SUCCESS"});
  EXPECT_EQ(named.ExitCode, 3) << named.Err;

  ToolResult json = RunTool(EFIHOST_TOOL, {Image("GazetteerX64.efi"), "--json"});
  EXPECT_EQ(json.ExitCode, 3);
  EXPECT_EQ(SchemaProblems(json.Out), "");
  nlohmann::json result = nlohmann::json::parse(json.Out)["result"];
  EXPECT_EQ(result["exit_code"], 3);
  ASSERT_EQ(result["failures"].size(), 1u);
}

TEST_F(Results, QuietShowsOnlyFailuresAndVerboseTheInputs) {
  const std::vector<std::string> tallyman = {
      Image("Tallyman.efi"), "--pcd", Sample("platform.json"), "--script", "-", "--list"};
  std::vector<std::string> quiet = tallyman;
  quiet.push_back("-q");
  ToolResult met = RunTool(EFIHOST_TOOL, quiet, "TokenGet16 PcdBootTimeout == 5\n");
  EXPECT_EQ(met.ExitCode, 0) << met.Err;
  EXPECT_EQ(met.Out, "== result: exit 0, every check met\n");
  ToolResult unmet = RunTool(EFIHOST_TOOL, quiet, "TokenGet16 12\nTokenGet16 12 == 0x1e\n");
  EXPECT_EQ(unmet.ExitCode, 3);
  EXPECT_EQ(unmet.Out,
            "TokenGet16 12 -> value=0x5 [expect == 0x1e]\n"
            "  EXPECTATION NOT MET: wanted value=0x1e (got value=0x5)\n"
            "== session: 1 expectation not met\n"
            "== result: exit 3: 1 failure\n"
            "   session: 1 expectation not met\n");

  std::vector<std::string> verbose = tallyman;
  verbose.push_back("-v");
  ToolResult inputs = RunTool(EFIHOST_TOOL, verbose, "TokenGet16 12\n");
  EXPECT_EQ(inputs.ExitCode, 0) << inputs.Err;
  EXPECT_EQ(inputs.Out.rfind("== inputs\n   image " + Image("Tallyman.efi") + ": IA-32, 0x", 0), 0u)
      << inputs.Out;
  EXPECT_NE(inputs.Out.find("   session: <stdin>, 1 operations\n"), std::string::npos);
  ToolResult both = RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), "-q", "-v"});
  EXPECT_EQ(both.ExitCode, 1);
}

TEST_F(Results, SavedVariablesGoToStandardOutputForADash) {
  ToolResult result =
      RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--pcd", Sample("platform.json"), "--variables",
                             Sample("variables.json"), "--save-variables", "-"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  nlohmann::json saved = nlohmann::json::parse(result.Out);  // the variable file alone
  EXPECT_FALSE(saved["variables"].empty());
  EXPECT_NE(result.Err.find("== Tallyman.efi"), std::string::npos) << result.Err;
  EXPECT_FALSE(std::ifstream(dir_ + "/-").good());
}

// Names for scripts and variable files from tokens.json or a description,
// with database images given as files.
TEST_F(Results, NamesFileServesEveryRun) {
  ToolResult built = RunTool(PCDIMAGE_TOOL, {"build", Sample("platform.json"), "--out-dir", dir_});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  const std::vector<std::string> images = {Image("Tallyman.efi"),
                                           "--pei-image",
                                           dir_ + "/pei.img",
                                           "--dxe-image",
                                           dir_ + "/dxe.img",
                                           "--vpd",
                                           dir_ + "/vpd.bin",
                                           "--vpd-address",
                                           "0x70000000",
                                           "--script",
                                           "-"};
  const std::string script = "GetVariable Setup SetupVariableGuid\n";
  ToolResult unnamed = RunTool(EFIHOST_TOOL, images, script);
  EXPECT_EQ(unnamed.ExitCode, 1);
  EXPECT_NE(unnamed.Err.find("\"SetupVariableGuid\" is neither a GUID nor a known space or "
                             "vendor name"),
            std::string::npos)
      << unnamed.Err;
  EXPECT_EQ(unnamed.Err.find("description's"), std::string::npos) << unnamed.Err;

  std::vector<std::string> named = images;
  named.insert(named.end(), {"--names", Sample("platform.json")});
  ToolResult by_description = RunTool(EFIHOST_TOOL, named, script);
  EXPECT_EQ(by_description.ExitCode, 0) << by_description.Err;
  EXPECT_NE(by_description.Out.find("GetVariable Setup SetupVariableGuid -> status="),
            std::string::npos);

  // tokens.json, with fields this reader does not know (as later builders
  // add them): its NAME / NAME_guid pairs are the names.
  nlohmann::json tokens = nlohmann::json::parse(ReadText(dir_ + "/tokens.json"));
  tokens.push_back({{"name", "PcdSetupByte"},
                    {"space", "PlatformTokenSpace"},
                    {"space_guid", tokens[0]["space_guid"]},
                    {"kind", "hii"},
                    {"vpd_address", 1879048192},
                    {"variable",
                     {{"name", "Setup"},
                      {"vendor", "SetupVariableGuid"},
                      {"vendor_guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
                      {"offset", 4}}}});
  WriteText(dir_ + "/tokens-more.json", tokens.dump(2));
  named = images;
  named.insert(named.end(), {"--names", dir_ + "/tokens-more.json"});
  ToolResult by_listing = RunTool(EFIHOST_TOOL, named, script);
  EXPECT_EQ(by_listing.ExitCode, 0) << by_listing.Err;
  WriteText(dir_ + "/no-names.json", "[{\"name\": \"X\"}]");
  named = images;
  named.insert(named.end(), {"--names", dir_ + "/no-names.json"});
  ToolResult empty = RunTool(EFIHOST_TOOL, named, script);
  EXPECT_EQ(empty.ExitCode, 1);
  EXPECT_NE(empty.Err.find("no-names.json: names no space or vendor GUID"), std::string::npos)
      << empty.Err;
}

// The common mix-ups are named, with the option the file belongs to.
TEST_F(Results, InputsInTheWrongPlaceSayWhereTheyBelong) {
  ToolResult built = RunTool(PCDIMAGE_TOOL, {"build", Sample("platform.json"), "--out-dir", dir_});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  struct Case {
    const char *What;
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::string d = dir_;
  for (const Case &c : std::vector<Case>{
           {"description as image",
            {Sample("platform.json")},
            "platform.json: not an image but a pcdimage description: give it with --pcd FILE"},
           {"database image as image",
            {d + "/dxe.img"},
            "dxe.img: not an image but a PCD database image: give it with --dxe-image FILE"},
           {"SMBIOS dump as image",
            {Sample("smbios.bin")},
            "smbios.bin: not an image but an SMBIOS table: give it with --smbios FILE"},
           {"variable file as image",
            {Sample("variables.json")},
            "variables.json: not an image but a variable store file: give it with --variables"},
           {"tokens.json as image",
            {d + "/tokens.json"},
            "tokens.json: not an image but a token listing (tokens.json): give it with --names"},
           {"driver as database image",
            {Image("Tallyman.efi"), "--dxe-image", Image("Tallyman.efi")},
            "DXE image: not a database image but a PE image: give it as an IMAGE argument"},
           {"description as database image",
            {Image("Tallyman.efi"), "--pei-image", Sample("platform.json")},
            "PEI image: not a database image but a pcdimage description: give it with --pcd"},
           {"description as SMBIOS table",
            {Image("GazetteerX64.efi"), "--smbios", Sample("platform.json")},
            "platform.json: not an SMBIOS table but a pcdimage description"},
       }) {
    SCOPED_TRACE(c.What);
    ToolResult result = RunTool(EFIHOST_TOOL, c.Args);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
    EXPECT_EQ(result.Out, "");
  }
}

// A pair present in both external maps is listed as the driver answers it:
// with the PEI token's number, kind and SKU values.
TEST_F(Results, ListShowsThePeiTokenOfAPairInBothMaps) {
  WriteText(dir_ + "/dup.json", kPairInBothMaps);
  ToolResult result =
      RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--pcd", dir_ + "/dup.json", "--list"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_NE(result.Out.find("SpaceA/0x10 (0x1)  SpaceA.PeiSku  UINT16  data  0x2   0x100  "
                            "0x0:0x100 0x3:0x300\n"),
            std::string::npos)
      << result.Out;
}

// A long value is shown in part, with its whole length: the listing stays
// proportional to the database, not to what its values spell.
TEST_F(Results, LongValuesAreCutWithTheirLength) {
  const std::string text(300, 'x');
  WriteText(dir_ + "/long.json", R"({
    "spaces": [{"name": "SpaceA", "guid": "5A5A0001-0001-4000-8000-0000000000A1"}],
    "tokens": [
      {"name": "Text", "space": "SpaceA", "phase": "DXE", "type": "POINTER", "kind": "string",
       "max_size": 512, "value": ")" +
                                     text + R"("}]})");
  ToolResult list =
      RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--pcd", dir_ + "/long.json", "--list"});
  ASSERT_EQ(list.ExitCode, 0) << list.Err;
  EXPECT_NE(list.Out.find("\"" + std::string(64, 'x') + "\"... (300 characters)\n"),
            std::string::npos)
      << list.Out;
  ToolResult json = RunTool(EFIHOST_TOOL, {Image("Tallyman.efi"), "--pcd", dir_ + "/long.json",
                                           "--list", "--json", "-v"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_EQ(SchemaProblems(json.Out), "");
  nlohmann::json document = nlohmann::json::parse(json.Out);
  EXPECT_EQ(document["inputs"]["images"][0]["machine"], "IA-32");
  const nlohmann::json &token = document["list"][0];
  EXPECT_EQ(token["length"], 301);  // its current size: the text and its NUL
  EXPECT_EQ(token["truncated"], true);
  EXPECT_EQ(token["bytes"].get<std::string>().size(), 64u * 3 - 1);
  EXPECT_EQ(token["text"], std::string(64, 'x'));
  EXPECT_EQ(token["text_length"], 300);
}

// Arm images are named and refused, never run: efihost hosts x86 images.
TEST_F(Results, ArmImagesAreNamedAndRefused) {
  struct Case {
    const char *Base;
    uint16_t Machine;
    const char *Named;
  };
  for (const Case &c :
       std::vector<Case>{{"JotterX64.efi", 0xAA64, "an AArch64 image (machine 0xAA64)"},
                         {"GazetteerIa32.efi", 0x01C2, "an ARM (Thumb) image (machine 0x01C2)"},
                         {"GazetteerIa32.efi", 0x01C4,
                          "an ARM (Thumb-2) image (machine 0x01C4)"}}) {
    std::string bytes = ReadText(Image(c.Base));
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    const size_t coff = formats::LoadLe32(image, 0x3C) + 4;  // past "PE\0\0"
    formats::StoreLe16(image, coff + formats::COFF_MACHINE_OFFSET, c.Machine);
    const std::string path = dir_ + "/arm-" + std::to_string(c.Machine) + ".efi";
    WriteText(path, std::string(image.begin(), image.end()));
    ToolResult result = RunTool(EFIHOST_TOOL, {path});
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Err, "efihost: " + path + ": " + c.Named +
                              "; efihost runs IA-32 and x86-64 images only\n");
    EXPECT_EQ(result.Out, "");
  }
  // The Arm builds themselves.
  for (const auto &[image, named] : std::vector<std::pair<std::string, std::string>>{
           {"JotterAa64.efi", "an AArch64 image (machine 0xAA64)"},
           {"GazetteerArm.efi", "an ARM (Thumb-2) image (machine 0x01C4)"}}) {
    ToolResult result = RunTool(EFIHOST_TOOL, {Image(image)});
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Err, "efihost: " + Image(image) + ": " + named +
                              "; efihost runs IA-32 and x86-64 images only\n");
  }
}

}  // namespace
}  // namespace efihost_test

// One end-to-end run per driver on the sample platform, checked against the
// expected report. EFIHOST_UPDATE_EXPECTED=1 rewrites the expected files
// from the actual output (review the diff before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include <nlohmann/json.hpp>

#include "formats/bytes.h"
#include "formats/smbios_entry_point.h"
#include "tool_runner.h"

namespace efihost_test {
namespace {

// In update mode the actual text is written first, so the comparison below reads back what was
// just stored and passes. Unset, empty or any value other than "1" leaves the files alone. The
// mismatch is reported with EXPECT, so a caller goes on with its remaining checks.
void ExpectReport(const std::string &expected_name, const std::string &actual) {
  const std::string path = Expected(expected_name);
  const char *update = std::getenv("EFIHOST_UPDATE_EXPECTED");
  // The null test has to come first: building a std::string from a null pointer is undefined.
  if (update != nullptr && std::string(update) == "1") WriteText(path, actual);
  EXPECT_EQ(ReadText(path), actual) << "differs from " << path;
}

TEST(DriverRuns, TallymanSessionCallsEveryMember) {
  ToolResult result =
      RunTool(EFIHOST_TOOL,
              {Image("Tallyman.efi"), "--pcd", Sample("platform.json"), "--variables",
               Sample("variables.json"), "--script", "-", "--list"},
              ReadText(std::string(SOURCE_DIR) + "/tests/efihost/tallyman_session.script"));
  // Fatal on purpose: a failed run ends the test here, so update mode cannot store its output as
  // the expected report.
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Err, "");
  ExpectReport("tallyman_session.txt", result.Out);
}

// The x86-64 build runs the same session to the same lines; only the title
// and the sizes of the pool blocks it holds (pointers are wider) differ.
TEST(DriverRuns, TallymanX64RunsTheSameSession) {
  ToolResult result =
      RunTool(EFIHOST_TOOL,
              {Image("TallymanX64.efi"), "--pcd", Sample("platform.json"), "--variables",
               Sample("variables.json"), "--script", "-", "--list"},
              ReadText(std::string(SOURCE_DIR) + "/tests/efihost/tallyman_session.script"));
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // Applied to both reports, so the parts that depend on the build become the same placeholder on
  // each side and every other character is still compared. "== Tallyman.efi (...)" and "==
  // TallymanX64.efi (...)" both turn into "== <image>".
  auto comparable = [](std::string report) {
    report =
        std::regex_replace(report, std::regex("== Tallyman(X64)?\\.efi \\([^)]*\\)"), "== <image>");
    // The pattern stops at the newline, so the lines after the pool summary stay in the
    // comparison.
    report = std::regex_replace(report, std::regex("pool still held: [^\\n]*"), "<pool>");
    report =
        std::regex_replace(report, std::regex("allocation [0-9]+: 0x[0-9a-f]+ bytes"), "<block>");
    report = std::regex_replace(report, std::regex("Pool -> blocks=0x[0-9a-f]+ bytes=0x[0-9a-f]+"),
                                "<pool line>");
    return report;
  };
  // The file is read directly instead of through ExpectReport, so update mode does not replace the
  // shared expected report with the X64 output.
  EXPECT_EQ(comparable(result.Out), comparable(ReadText(Expected("tallyman_session.txt"))));
}

TEST(DriverRuns, SessionExpectationsDecideTheExitCode) {
  const std::vector<std::string> args = {Image("Tallyman.efi"),
                                         "--pcd",
                                         Sample("platform.json"),
                                         "--variables",
                                         Sample("variables.json"),
                                         "--script",
                                         "-"};
  ToolResult met = RunTool(EFIHOST_TOOL, args,
                           "TokenGet16 PcdBootTimeout == 10\n"
                           "TokenSet16 5 1 -> status=SUCCESS\n"
                           "GetSize PlatformTokenSpace PcdDebugMask == 4\n");
  EXPECT_EQ(met.ExitCode, 0) << met.Out << met.Err;
  EXPECT_EQ(met.Out.find("NOT MET"), std::string::npos) << met.Out;
  ToolResult unmet = RunTool(EFIHOST_TOOL, args,
                             "TokenGet16 12 == 0x1e\nTokenSet16 5 1 -> status=EFI_NOT_FOUND\n");
  EXPECT_EQ(unmet.ExitCode, 3);
  // The result first, then what was expected of it.
  EXPECT_NE(unmet.Out.find(
                "TokenGet16 12 -> value=0xa [expect == 0x1e]\n"
                "  EXPECTATION NOT MET: wanted value=0x1e (got value=0xa)\n"
                "TokenSet16 5 1 -> status=EFI_SUCCESS [expect -> status=EFI_NOT_FOUND]\n"),
            std::string::npos)
      << unmet.Out;
  EXPECT_NE(unmet.Out.find("== session: 2 expectations not met"), std::string::npos) << unmet.Out;
  // Each unmet expectation is named on standard error too, by line.
  EXPECT_EQ(unmet.Err,
            "efihost: <stdin>:1: expectation not met: TokenGet16 12 [expect == 0x1e]: wanted "
            "value=0x1e (got value=0xa)\n"
            "efihost: <stdin>:2: expectation not met: TokenSet16 5 1 [expect -> "
            "status=EFI_NOT_FOUND]: wanted status=EFI_NOT_FOUND (got status=EFI_SUCCESS)\n");
  EXPECT_NE(unmet.Out.find("== result: exit 3: 1 failure\n   session: 2 expectations not met\n"),
            std::string::npos)
      << unmet.Out;
}

// Drives three callback cases in one session: an action that reads the token being set, an action
// that sets its own token again, and a null function handed to the driver. In the first, 99 is
// 0x63 and arrives as the two little-endian bytes 6300, while the read inside the callback still
// gives the earlier 0x50.
TEST(DriverRuns, CallbacksActAndNullFunctionsReachTheDriver) {
  ToolResult result =
      RunTool(EFIHOST_TOOL,
              {Image("Tallyman.efi"), "--pcd", Sample("platform.json"), "--script", "-"},
              "CallbackOnSet - 5 peek do TokenGet16 5\n"
              "TokenSet16 5 99\n"
              "CallbackOnSet - 7 again do TokenSet8 7 0\n"
              "TokenSetBool 7 TRUE\n"
              "CallbackOnSet - 5 null\n"
              "CancelCallback - 5 null\n");
  // The exit code is 0 although a call below ends in EFI_INVALID_PARAMETER: an error status counts
  // against the session only where the script states an expectation.
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // The action runs inside the callback, before the driver stores the value.
  EXPECT_NE(result.Out.find("TokenSet16 5 99 -> status=EFI_SUCCESS\n"
                            "  callback peek guid=- token=0x5 size=0x2 data=hex:6300\n"
                            "    does TokenGet16 5 -> value=0x50\n"),
            std::string::npos)
      << result.Out;
  // A set from inside the callback calls it again; the nesting is bounded.
  size_t first = result.Out.find("TokenSetBool 7 TRUE");
  // Counts the action lines printed after the TokenSetBool line. Each search starts one character
  // past the last hit, otherwise it would find the same line forever.
  size_t nested = 0;
  for (size_t at = first;
       (at = result.Out.find("    does TokenSet8 7 0", at + 1)) != std::string::npos;)
    ++nested;
  // The exact number pins the depth limit; a change to that limit has to change this count too.
  EXPECT_EQ(nested, 4u) << result.Out;
  EXPECT_NE(result.Out.find("CallbackOnSet - 5 null -> status=EFI_INVALID_PARAMETER"),
            std::string::npos)
      << result.Out;
}

// Each build has its own expected file, named after the image, such as GazetteerX64.efi.txt.
// SCOPED_TRACE adds the image name to a failure, since both passes run the same lines.
TEST(DriverRuns, GazetteerBothWidthsRepublishTheSampleTable) {
  for (const char *image : {"GazetteerX64.efi", "GazetteerIa32.efi"}) {
    SCOPED_TRACE(image);
    ToolResult result = RunTool(EFIHOST_TOOL, {Image(image), "--smbios", Sample("smbios.bin")});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    ExpectReport(std::string(image) + ".txt", result.Out);
  }
}

// The records Gazetteer added, as the report lists them.
std::string SmbiosSection(const std::string &report) {
  // Cuts the report from the records heading up to the HII heading. If the second heading is
  // absent, end is npos and the oversized length makes substr run to the end of the report. A
  // missing first heading gives an empty string, since substr would throw for a start of npos.
  size_t start = report.find("   SMBIOS records added");
  size_t end = report.find("   HII package list", start);
  return start == std::string::npos ? "" : report.substr(start, end - start);
}

TEST(DriverRuns, GazetteerTakesSmbios3DumpsAndTheSysfsPair) {
  const std::string dump = ReadText(Sample("smbios.bin"));
  const std::string dir = ScratchDir("smbios_forms");
  // The sample's table, behind a 3.x entry point (a 64-bit address, a maximum size).
  const std::string table = dump.substr(0x20);
  // Value-initialised so that the checksum field is zero while the sum over the structure is taken
  // below.
  formats::SMBIOS_TABLE_3_0_ENTRY_POINT entry{};
  // The anchor is a fixed-size field without a terminator, so it is copied by the size of the
  // field.
  std::memcpy(entry.AnchorString, formats::SMBIOS3_ANCHOR, sizeof entry.AnchorString);
  entry.EntryPointLength = formats::SMBIOS3_ENTRY_POINT_LENGTH;
  entry.MajorVersion = 3;  // version 3.2
  entry.MinorVersion = 2;
  entry.EntryPointRevision = 1;
  // The field is an upper bound: it also counts the 64 zero bytes written after the table, so the
  // loader has to find the real end from the structures themselves.
  entry.TableMaximumSize = static_cast<uint32_t>(table.size() + 64);
  entry.TableAddress = 0x20;  // the table follows at file offset 0x20
  const auto *bytes = reinterpret_cast<const uint8_t *>(&entry);
  // Must come after all other fields are set and before the bytes are copied into ep3; a field
  // changed later would leave the structure with a wrong sum.
  entry.EntryPointStructureChecksum = formats::Checksum8(bytes, sizeof entry);
  const std::string ep3(reinterpret_cast<const char *>(bytes), sizeof entry);
  // The 3.x entry point is 0x18 bytes long, so 8 zero bytes bring the table to offset 0x20, the
  // address stored above.
  WriteText(dir + "/smbios3.bin",
            ep3 + std::string(0x20 - 0x18, '\0') + table + std::string(64, '\0'));
  // The kernel's pair: the entry point as the firmware left it, the table alone.
  ASSERT_EQ(std::system(("mkdir -p " + dir + "/tables").c_str()), 0);
  // The 2.x entry point takes 0x1F bytes; the byte before the table at 0x20 is padding and is left
  // out.
  WriteText(dir + "/tables/smbios_entry_point", dump.substr(0, 0x1F));
  WriteText(dir + "/tables/DMI", table);

  const std::string gazetteer = Image("GazetteerIa32.efi");
  ToolResult reference = RunTool(EFIHOST_TOOL, {gazetteer, "--smbios", Sample("smbios.bin")});
  ASSERT_EQ(reference.ExitCode, 0) << reference.Err;
  // Without this check, a report that lists no records would compare equal to other empty sections
  // below.
  ASSERT_NE(SmbiosSection(reference.Out), "");
  // The last form passes just the directory, so efihost has to find both files in it by the names
  // the kernel gives them.
  struct Form {
    const char *Label;
    std::vector<std::string> Args;
  } forms[] = {
      {"3.x dump", {gazetteer, "--smbios", dir + "/smbios3.bin"}},
      {"sysfs pair",
       {gazetteer, "--smbios", dir + "/tables/smbios_entry_point", "--smbios-table",
        dir + "/tables/DMI"}},
      {"sysfs directory", {gazetteer, "--smbios", dir + "/tables"}},
  };
  for (const Form &form : forms) {
    SCOPED_TRACE(form.Label);
    ToolResult result = RunTool(EFIHOST_TOOL, form.Args);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(SmbiosSection(result.Out), SmbiosSection(reference.Out));
  }
  // The first form is run once more for its error output: the 3.x entry point is announced in a
  // message, although the run succeeds and its records match.
  ToolResult three = RunTool(EFIHOST_TOOL, forms[0].Args);
  EXPECT_NE(three.Err.find("an SMBIOS 3.x entry point; Gazetteer reads the 2.x form"),
            std::string::npos)
      << three.Err;
}

// Buffer addresses differ between runs, so whole reports can be equal only when --stable replaces
// them. The search for "<address>" confirms that the replacement took place.
TEST(DriverRuns, StableReportsOfTwoRunsAreEqual) {
  ToolResult first = RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), "--stable"});
  ToolResult second = RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), "--stable"});
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  EXPECT_NE(first.Out.find("BufferStart <address>, BufferCursor <address>"), std::string::npos)
      << first.Out;
  EXPECT_EQ(first.Out, second.Out);
}

TEST(DriverRuns, JotterPublishesAZeroBufferOfItsOwn) {
  ToolResult result = RunTool(EFIHOST_TOOL, {Image("JotterX64.efi")});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // Buffer addresses change from run to run.
  std::string report = std::regex_replace(result.Out, std::regex("0x[0-9a-f]{6,}"), "<address>");
  ExpectReport("JotterX64.efi.txt", report);

  ToolResult json = RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), "--json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_EQ(SchemaProblems(json.Out), "");
  nlohmann::json document = nlohmann::json::parse(json.Out);
  const nlohmann::json &log = document["images"][0]["log_buffers"][0];
  EXPECT_EQ(document["images"][0]["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(log["BufferStart"], log["BufferCursor"]);
  EXPECT_EQ(log["used"], 0);
  EXPECT_EQ(log["buffer_size"], 4096);
  EXPECT_EQ(log["all_zero"], true);
  EXPECT_NE(log["handle"], document["images"][0]["image_handle"]);
}

TEST(DriverRuns, JsonReportCarriesEveryImageTheSessionAndTheList) {
  ToolResult result =
      RunTool(EFIHOST_TOOL,
              {Image("GazetteerIa32.efi"), Image("Tallyman.efi"), "--pcd", Sample("platform.json"),
               "--smbios", Sample("smbios.bin"), "--script", "-", "--list", "--json"},
              "CallbackOnSet - 1 seen\nTokenSet8 1 2\nGetInfo - 1\nTokenGet16 5\n");
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(SchemaProblems(result.Out), "");
  nlohmann::json document = nlohmann::json::parse(result.Out);
  ASSERT_EQ(document["images"].size(), 2u);
  EXPECT_EQ(document["images"][0]["smbios_records"].size(), 4u);
  EXPECT_EQ(document["images"][1]["entry_status"], "EFI_SUCCESS");
  const nlohmann::json &set = document["session"][1];
  EXPECT_EQ(set["line"], 2);
  EXPECT_EQ(set["result"]["status"], "EFI_SUCCESS");
  ASSERT_EQ(set["callbacks"].size(), 1u);
  EXPECT_EQ(set["callbacks"][0]["callback"], "seen");
  EXPECT_EQ(set["callbacks"][0]["data"], (nlohmann::json{{"bytes", "02"}, {"length", 1}}));
  EXPECT_EQ(document["session"][2]["result"]["name"], "PlatformTokenSpace.PcdBootMode");
  // A fixed-width value as its number, beside its little-endian bytes.
  EXPECT_EQ(document["session"][3]["result"],
            (nlohmann::json{{"value", 0x50}, {"bytes", "50 00"}, {"length", 2}}));
  EXPECT_EQ(document["list"][0]["value"], 2);
  EXPECT_EQ(document["list"][0]["bytes"], "02");
  EXPECT_TRUE(document["platform"]["misuse"].empty());
}

TEST(DriverRuns, FaultInjectionReachesTheEntryPoint) {
  // Jotter's only allocation is its buffer: failing it fails the entry.
  ToolResult result =
      RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), "--fail-allocation", "1", "--json"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(SchemaProblems(result.Out), "");
  nlohmann::json document = nlohmann::json::parse(result.Out);
  EXPECT_EQ(document["images"][0]["entry_status"], "EFI_OUT_OF_RESOURCES");
  EXPECT_TRUE(document["images"][0]["log_buffers"].empty());

  // Without the SMBIOS protocol's lookup Gazetteer adds nothing.
  result = RunTool(EFIHOST_TOOL, {Image("GazetteerX64.efi"), "--smbios", Sample("smbios.bin"),
                                  "--json", "--fail-call", "LocateProtocol:6:EFI_NOT_FOUND"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(SchemaProblems(result.Out), "");
  document = nlohmann::json::parse(result.Out);
  EXPECT_EQ(document["images"][0]["entry_status"], "EFI_NOT_FOUND");
  EXPECT_TRUE(document["images"][0]["smbios_records"].empty());
}

// Changes one variable through a token and creates another directly, then reads the saved file.
// Setup starts as 0a 00 01 00; token 12 is its first two bytes, so storing 0x2A gives 2a 00 01 00.
TEST(DriverRuns, VariableWritesAreSavedAfterTheRun) {
  std::string dir = ScratchDir("save_variables");
  ToolResult result =
      RunTool(EFIHOST_TOOL,
              {Image("Tallyman.efi"), "--pcd", Sample("platform.json"), "--variables",
               Sample("variables.json"), "--script", "-", "--save-variables", dir + "/after.json"},
              "TokenSet16 12 0x2A\nSetVariable Fresh SetupVariableGuid NV|BS hex:00ff\n");
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  nlohmann::json saved = nlohmann::json::parse(ReadText(dir + "/after.json"));
  // Keyed by name alone, which is enough while the names in the store differ; two vendors sharing
  // a name would leave the later entry.
  std::map<std::string, nlohmann::json> by_name;
  for (const nlohmann::json &variable : saved["variables"]) by_name[variable["name"]] = variable;
  EXPECT_EQ(by_name["Setup"]["data"], "2a 00 01 00");
  EXPECT_EQ(by_name["Fresh"]["attributes"], "0x3");
  EXPECT_EQ(by_name["Fresh"]["data"], "00 ff");
  // The script does not touch BootOrder, so finding it shows that the whole store is saved and not
  // just the changes. count is used because operator[] would insert the missing name.
  EXPECT_EQ(by_name.count("BootOrder"), 1u);
}

}  // namespace
}  // namespace efihost_test

// Bad inputs: every one is refused before anything runs, with a message that
// names the file (or script line) and what is wrong, and a non-zero exit.
#include <gtest/gtest.h>

#include <fstream>

#include "tool_runner.h"

namespace efihost_test {
namespace {

// Runs the efihost tool on bad command lines and input files and checks what it prints and
// returns. The suite setup writes the shared files once into a scratch directory, each spoiled in
// one chosen way, and the tests pass their paths to the tool. A table of label, arguments and
// expected message drives the refusals that need no further check. Separate tests cover the
// service list, the variable file that must not appear, and a script refused for a protocol that
// is not installed.
struct BadInput {
  const char *Label;
  std::vector<std::string> Args;
  std::string Message;  // must appear in stderr
};

class CliErrors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("cli_errors");
    WriteText(dir_ + "/garbage.efi", "this is not an image");
    // A firmware file with a broken data checksum: a valid one, one byte changed.
    RunTool(PCDIMAGE_TOOL, {"build", Sample("platform.json"), "-o", dir_});
    RunTool(PCDIMAGE_TOOL, {"ffs", "--efi", Image("Tallyman.efi"), "--dxe", dir_ + "/dxe.img", "-o",
                            dir_ + "/good.ffs"});
    std::string bytes = ReadText(dir_ + "/good.ffs");
    bytes[bytes.size() - 3] ^= 0x5A;
    WriteText(dir_ + "/bad-checksum.ffs", bytes);
    WriteText(dir_ + "/short.img", std::string(10, '\x01'));
    WriteText(dir_ + "/broken.json", "{\"spaces\": [");
    WriteText(dir_ + "/unknown-key.json", "{\"spaces\": [], \"tokens\": [], \"colour\": 1}");
    WriteText(dir_ + "/vars-broken.json", "{\"variables\": [");
    WriteText(dir_ + "/vars-bad-guid.json",
              "{\"variables\": [{\"name\": \"A\", \"vendor\": \"nope\", \"attributes\": 7, "
              "\"data\": \"\"}]}");
    WriteText(
        dir_ + "/vars-odd-hex.json",
        "{\"variables\": [{\"name\": \"A\", \"vendor\": \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\","
        " \"attributes\": 7, \"data\": \"0\"}]}");
    WriteText(dir_ + "/vars-missing.json", "{\"variables\": [{\"name\": \"A\"}]}");
    WriteText(dir_ + "/vars-overflow.json", "{\"variables\": [{\"attributes\": 4E4444444444}]}");
    const std::string vendor = "\"vendor\": \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\"";
    WriteText(dir_ + "/vars-bad-flag.json", "{\"variables\": [{\"name\": \"Setup\", " + vendor +
                                                ", \"attributes\": \"BS|RW\", \"data\": \"01\"}]}");
    WriteText(dir_ + "/vars-no-bs.json", "{\"variables\": [{\"name\": \"Setup\", " + vendor +
                                             ", \"attributes\": \"NV\", \"data\": \"01\"}]}");
    WriteText(dir_ + "/vars-empty.json", "{\"variables\": [{\"name\": \"Setup\", " + vendor +
                                             ", \"attributes\": 7, \"data\": \"\"}]}");
    WriteText(dir_ + "/vars-append.json", "{\"variables\": [{\"name\": \"Setup\", " + vendor +
                                              ", \"attributes\": \"0x47\", \"data\": \"01\"}]}");
    WriteText(dir_ + "/script-service.txt", "Pool\nFailCall SetVarible 1\n");
    std::string smbios = ReadText(Sample("smbios.bin"));
    WriteText(dir_ + "/smbios-truncated.bin", smbios.substr(0, smbios.size() - 40));
    std::string bad_sum = smbios;
    bad_sum[0x08] ^= 1;
    WriteText(dir_ + "/smbios-bad-checksum.bin", bad_sum);
    std::string sm3 = smbios;
    sm3.replace(0, 5, "_SM3_");
    WriteText(dir_ + "/smbios-sm3.bin", sm3);
    WriteText(dir_ + "/script-bad.txt", "# fine\nTokenGet32 1\nTokenGet32 one\n");
    WriteText(dir_ + "/vpd.bin", std::string(16, '\0'));
  }

  static std::string dir_;
};

std::string CliErrors::dir_;

TEST_F(CliErrors, BadInputsAreRefusedBeforeAnythingRuns) {
  const std::string d = dir_;
  const std::string tallyman = Image("Tallyman.efi");
  const std::string jotter = Image("JotterX64.efi");
  const std::vector<BadInput> cases = {
      {"missing image", {d + "/none.efi"}, d + "/none.efi: cannot read"},
      {"neither PE nor FFS", {d + "/garbage.efi"}, "garbage.efi: neither a PE image"},
      {"FFS with a wrong checksum",
       {d + "/bad-checksum.ffs"},
       "bad-checksum.ffs: neither a PE image (no MZ header) nor a valid PI firmware file"},
      {"images of two widths", {tallyman, jotter}, "one run holds images of one width"},
      {"missing description", {tallyman, "--pcd", d + "/none.json"}, d + "/none.json"},
      {"description not JSON", {tallyman, "--pcd", d + "/broken.json"}, d + "/broken.json"},
      {"description with an unknown key",
       {tallyman, "--pcd", d + "/unknown-key.json"},
       "unknown key \"colour\""},
      {"PEI image too short",
       {tallyman, "--pei-image", d + "/short.img"},
       "short.img: PEI image: not a database image"},
      {"missing DXE image",
       {tallyman, "--dxe-image", d + "/none.img"},
       "none.img: cannot read the DXE database image"},
      {"description and images together",
       {tallyman, "--pcd", Sample("platform.json"), "--dxe-image", d + "/dxe.img"},
       "not both"},
      {"FFS with its own DXE image and --pcd",
       {d + "/good.ffs", "--pcd", Sample("platform.json")},
       "already carries a DXE database image"},
      {"missing variable store",
       {jotter, "--variables", d + "/none.json"},
       "none.json: cannot open the variable store file"},
      {"variable store not JSON",
       {jotter, "--variables", d + "/vars-broken.json"},
       "vars-broken.json: not valid JSON"},
      {"variable with a bad vendor",
       {jotter, "--variables", d + "/vars-bad-guid.json"},
       "variables[0] (A).vendor: \"nope\" is neither a GUID nor a known space or vendor name "
       "(known: EFI_GLOBAL_VARIABLE;"},
      {"variable with odd hex data",
       {jotter, "--variables", d + "/vars-odd-hex.json"},
       "variables[0] (A).data"},
      {"variable store with a number out of range",
       {jotter, "--variables", d + "/vars-overflow.json"},
       "vars-overflow.json: not valid JSON: number overflow"},
      {"variable without fields",
       {jotter, "--variables", d + "/vars-missing.json"},
       "variables[0] (A): missing \"vendor\""},
      {"missing SMBIOS dump", {jotter, "--smbios", d + "/none.bin"}, "none.bin: cannot read"},
      {"unknown option",
       {jotter, "--frobnicate"},
       "efihost: The following argument was not expected: --frobnicate"},
      {"SMBIOS dump not a dump",
       {jotter, "--smbios", d + "/garbage.efi"},
       "no SMBIOS entry point (_SM_ or _SM3_ anchor)"},
      {"SMBIOS dump cut short",
       {jotter, "--smbios", d + "/smbios-truncated.bin"},
       "does not lie within the file"},
      {"SMBIOS entry checksum",
       {jotter, "--smbios", d + "/smbios-bad-checksum.bin"},
       "entry point checksum is wrong"},
      {"SMBIOS 3.x anchor on a 2.x entry point",
       {jotter, "--smbios", d + "/smbios-sm3.bin"},
       "smbios-sm3.bin: entry point length"},
      {"SMBIOS table file without its entry point",
       {jotter, "--smbios-table", d + "/smbios-truncated.bin"},
       "--smbios-table needs --smbios"},
      {"VPD without an address", {jotter, "--vpd", d + "/vpd.bin"}, "--vpd needs --vpd-address"},
      {"VPD above 4 GiB",
       {jotter, "--vpd", d + "/vpd.bin", "--vpd-address", "0x100000000"},
       "below 4 GiB"},
      {"missing VPD file",
       {jotter, "--vpd", d + "/none.vpd", "--vpd-address", "0x71000000"},
       "none.vpd: cannot read the VPD region file"},
      {"fault with a bad count", {jotter, "--fail-allocation", "0"}, "--fail-allocation 0"},
      {"fault with a bad status",
       {jotter, "--fail-call", "AllocatePool:1:EFI_NOPE"},
       "is not a status name"},
      {"variable without boot-service access",
       {jotter, "--variables", d + "/vars-no-bs.json"},
       "vars-no-bs.json: variables[0] (Setup).attributes: 0x1 lacks BOOTSERVICE_ACCESS"},
      {"variable with an unknown attribute flag",
       {jotter, "--variables", d + "/vars-bad-flag.json"},
       "variables[0] (Setup).attributes: \"BS|RW\": \"RW\" is not a variable attribute flag "
       "(the flags are NV, BS, RT and HR)"},
      {"variable without data",
       {jotter, "--variables", d + "/vars-empty.json"},
       "vars-empty.json: variables[0] (Setup).data: is empty"},
      {"variable with write-only attributes",
       {jotter, "--variables", d + "/vars-append.json"},
       "variables[0] (Setup).attributes: 0x47 holds bits beyond NV|BS|RT|HR"},
      {"misspelt service",
       {jotter, "--fail-call", "SetVarible:1"},
       "\"SetVarible\" is not a service the platform can fail; one of:"},
      {"misspelt service in a script",
       {jotter, "--script", d + "/script-service.txt"},
       "script-service.txt:2: SERVICE: \"SetVarible\" is not a service the platform can fail"},
      {"missing script", {jotter, "--script", d + "/none.txt"}, "none.txt: cannot open the script"},
      {"bad script line",
       {jotter, "--script", d + "/script-bad.txt"},
       "script-bad.txt:3: TOKEN: \"one\" is neither a number nor the name"},
  };
  for (const BadInput &c : cases) {
    SCOPED_TRACE(c.Label);
    ToolResult result = RunTool(EFIHOST_TOOL, c.Args);
    EXPECT_NE(result.ExitCode, 0);
    EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
    EXPECT_EQ(result.Out, "") << "something ran";
  }
}

TEST_F(CliErrors, FailCallHelpListsTheServices) {
  ToolResult result = RunTool(EFIHOST_TOOL, {"--fail-call", "help"});
  EXPECT_EQ(result.ExitCode, 0);
  // The leading space stops a match on the tail of a longer service name; a longer name that
  // starts the same would still match.
  for (const char *service :
       {"AllocatePool", "SetVariable", "ReadSection", "HiiNewString", "SmbiosAdd"})
    EXPECT_NE(result.Out.find(std::string(" ") + service), std::string::npos) << service;
}

TEST_F(CliErrors, RefusedRunWritesNoVariableFile) {
  std::string saved = dir_ + "/saved.json";
  // A file left by an earlier run would fail the last check. The result is ignored because the
  // file is normally absent.
  std::remove(saved.c_str());
  ToolResult result = RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), "--script",
                                             dir_ + "/script-bad.txt", "--save-variables", saved});
  EXPECT_NE(result.ExitCode, 0);
  // An input stream does not create the file it opens, so a failed open means the tool left none.
  EXPECT_FALSE(std::ifstream(saved).good());
}

TEST_F(CliErrors, ScriptNeedingTallymanWithoutItIsRefusedByLine) {
  ToolResult result =
      RunTool(EFIHOST_TOOL, {Image("JotterX64.efi"), "--script", "-"}, "Pool\nTokenGet8 1\n");
  // Stricter than the table test, which accepts any non-zero code.
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_NE(result.Err.find(
                "<stdin>:2: TokenGet8 needs PCD_TOKEN_PROTOCOL, which is not installed"),
            std::string::npos)
      << result.Err;
  EXPECT_EQ(result.Out.find("Pool ->"), std::string::npos) << "no line runs when one cannot";
}

}  // namespace
}  // namespace efihost_test

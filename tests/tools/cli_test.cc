// The pcdimage command line: outputs on success; on bad input a message that
// names the file and the fault, a non-zero exit, and no output touched.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "formats/bytes.h"
#include "formats/ffs.h"
#include "formats/file.h"
#include "tests/tools/build_helpers.h"

namespace {

namespace fs = std::filesystem;
using pcdimage_test::MatchesSchema;

// Starts the real pcdimage executable through the shell and judges it by its exit code, its merged
// output and the files it leaves. The fixture gives each test a fresh temporary directory; Path
// turns a name into a path inside it, WriteText prepares inputs there, and Files lists what
// remains afterwards. Tests of dump and ffs first run a build from kAllForms into "out", because
// they read the images it writes. Expected values come partly from the library called in this
// process, so the tool and the library must agree.
struct ToolRun {
  int Exit;
  std::string Output;  // stdout and stderr together
};

// The arguments reach the shell as one unquoted string, so paths passed in must contain no spaces
// or shell characters. Exit stays -1 if popen fails or the shell does not exit normally.
ToolRun Pcdimage(const std::string &args) {
  // popen captures only stdout; without the redirection, error messages would bypass Output and
  // the message checks would find nothing.
  std::string command = std::string(PCDIMAGE_EXE) + " " + args + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ToolRun run{-1, ""};
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.Output.append(buffer, got);
  // The loop above reads to end of file first, so a tool with much output is not stuck on a full
  // pipe while pclose waits for it. pclose returns a wait status, from which the exit code still
  // has to be extracted.
  int status = pclose(pipe);
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement, before
// a tool run can read it.
void WriteText(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/pcdimage_cli_XXXXXX";
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an empty
    // dir_.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  // The directory's file names, to show that nothing else was left behind.
  std::vector<std::string> Files(const fs::path &dir) const {
    std::vector<std::string> names;
    // directory_iterator throws on a missing directory; here that case counts as having no files.
    if (!fs::exists(dir)) return names;
    for (const auto &entry : fs::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, and callers compare against alphabetical lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// TOOLS_TEST_DATA has to expand to a string literal, since it is joined to the file name at
// compile time.
const char *kAllForms = TOOLS_TEST_DATA "/all_forms.json";

TEST_F(Cli, BuildWritesTheLibrarysImages) {
  ToolRun run = Pcdimage(std::string("build ") + kAllForms + " -o " + Path("out"));
  ASSERT_EQ(run.Exit, 0) << run.Output;
  pcdimage::ImagePair pair = pcdimage::BuildImagesFromFile(kAllForms);
  EXPECT_EQ(formats::ReadFile(Path("out/pei.img")), pair.Pei);
  EXPECT_EQ(formats::ReadFile(Path("out/dxe.img")), pair.Dxe);
  EXPECT_EQ(formats::ReadFile(Path("out/vpd.bin")), pair.Vpd->Bytes);
  EXPECT_EQ(Files(Path("out")),
            (std::vector<std::string>{"dxe.img", "pei.img", "tokens.json", "vpd.bin"}));
  std::ifstream listing(Path("out/tokens.json"));
  nlohmann::json tokens = nlohmann::json::parse(listing);
  EXPECT_EQ(tokens.size(), pair.Tokens.size());
  // Index 4 is the fifth entry. Name and external number are tied to all_forms.json, so reordering
  // its tokens means updating these lines.
  EXPECT_EQ(tokens[4]["name"], "PcdPeiBoardName");
  EXPECT_EQ(tokens[4]["external"], 17);
}

TEST_F(Cli, BuildFaults) {
  WriteText(Path("bad.json"), "{\"spaces\": [");
  WriteText(Path("type.json"),
            R"({"spaces": [{"name": "gSp", "guid": "11111111-2222-3333-4444-555555555555"}],
    "tokens": [{"name": "P", "space": "gSp", "phase": "DXE", "type": "UINT24"}]})");
  WriteText(Path("sku.json"),
            R"({"spaces": [{"name": "gSp", "guid": "11111111-2222-3333-4444-555555555555"}],
    "tokens": [{"name": "P", "space": "gSp", "phase": "DXE", "type": "UINT8", "skus": {"1": 1}}]})");
  struct Case {
    std::string Args;
    std::string Message;
  };
  const Case kCases[] = {
      {"build " + Path("bad.json") + " -o " + Path("out"),
       Path("bad.json") + ": not valid JSON: parse error at line 1, column 13"},
      {"build " + Path("type.json") + " -o " + Path("out"),
       Path("type.json") + ": tokens[0].type (P): unknown type \"UINT24\""},
      {"build " + Path("sku.json") + " -o " + Path("out"), "must include SKU id 0"},
      {"build " + Path("missing.json") + " -o " + Path("out"),
       Path("missing.json") + ": cannot open the description"},
      {"build " + std::string(kAllForms),
       "give --out-dir DIR (-o), or both --pei-out and --dxe-out"},
      {"build " + std::string(kAllForms) + " --pei " + Path("no/such/dir/p.img") + " --dxe " +
           Path("d.img"),
       "no/such/dir/p.img: cannot create the file"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.Args);
    ToolRun run = Pcdimage(c.Args);
    EXPECT_NE(run.Exit, 0);
    EXPECT_EQ(run.Output.rfind("pcdimage: ", 0), 0u) << run.Output;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("[json.exception"), std::string::npos) << run.Output;
  }
  // None of them left a file behind, finished or not.
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"bad.json", "sku.json", "type.json"}));
}

TEST_F(Cli, FailedBuildKeepsEarlierOutputs) {
  ASSERT_EQ(Pcdimage(std::string("build ") + kAllForms + " -o " + Path("out")).Exit, 0);
  std::vector<uint8_t> before = formats::ReadFile(Path("out/dxe.img"));
  // An empty array is valid JSON but not a description object, so this build fails later than on a
  // syntax error.
  WriteText(Path("bad.json"), "[]");
  EXPECT_NE(Pcdimage("build " + Path("bad.json") + " -o " + Path("out")).Exit, 0);
  EXPECT_EQ(formats::ReadFile(Path("out/dxe.img")), before);
  EXPECT_EQ(Files(Path("out")),
            (std::vector<std::string>{"dxe.img", "pei.img", "tokens.json", "vpd.bin"}));
}

TEST_F(Cli, Dump) {
  ASSERT_EQ(Pcdimage(std::string("build ") + kAllForms + " -o " + Path("out")).Exit, 0);
  ToolRun text = Pcdimage("dump " + Path("out/pei.img"));
  ASSERT_EQ(text.Exit, 0) << text.Output;
  EXPECT_NE(text.Output.find("gChipsetTokenSpace.PcdPeiBoardName"), std::string::npos);

  ToolRun json = Pcdimage("dump --json " + Path("out/dxe.img") + " --pei " + Path("out/pei.img"));
  ASSERT_EQ(json.Exit, 0) << json.Output;
  nlohmann::json dump = nlohmann::json::parse(json.Output);
  EXPECT_TRUE(MatchesSchema(dump, "pcdimage-dump"));
  EXPECT_EQ(dump["numbering"]["source"], "given");
  EXPECT_EQ(dump["tokens"][0]["token_number"], 6);
  EXPECT_EQ(dump["verdict"]["judged_as"], "pair");

  ToolRun pair = Pcdimage("dump --json " + Path("out/pei.img") + " " + Path("out/dxe.img"));
  ASSERT_EQ(pair.Exit, 0) << pair.Output;
  EXPECT_TRUE(MatchesSchema(nlohmann::json::parse(pair.Output), "pcdimage-dump"));

  // Numbered after PEI tokens that were not given: dumped, but not judged.
  ToolRun counted = Pcdimage("dump --json --pei-token-count 9 " + Path("out/dxe.img"));
  EXPECT_EQ(counted.Exit, 3) << counted.Output;
  nlohmann::json unjudged = nlohmann::json::parse(counted.Output);
  EXPECT_TRUE(MatchesSchema(unjudged, "pcdimage-dump"));
  EXPECT_EQ(unjudged["tokens"][0]["token_number"], 10);
  EXPECT_TRUE(unjudged["verdict"].contains("unknown"));

  ToolRun missing = Pcdimage("dump " + Path("none.img"));
  EXPECT_NE(missing.Exit, 0);
  EXPECT_NE(missing.Output.find(Path("none.img") + ": cannot open for reading"), std::string::npos)
      << missing.Output;
  ToolRun short_pei = Pcdimage("dump " + Path("out/dxe.img") + " --pei " + kAllForms + "x");
  EXPECT_NE(short_pei.Exit, 0);
}

TEST_F(Cli, DumpExitsThreeOnAnyProblem) {
  WriteText(Path("dxe_only.json"),
            R"({"spaces": [{"name": "gSp", "guid": "11111111-2222-3333-4444-555555555555"}],
    "tokens": [{"name": "P", "space": "gSp", "phase": "DXE", "type": "UINT32", "value": 5},
               {"name": "S", "space": "gSp", "phase": "DXE", "type": "POINTER", "value": "abc"}]})");
  ASSERT_EQ(Pcdimage("build " + Path("dxe_only.json") + " -o " + Path("db")).Exit, 0);
  ToolRun whole = Pcdimage("dump " + Path("db/dxe.img"));
  EXPECT_EQ(whole.Exit, 0) << whole.Output;
  EXPECT_NE(whole.Output.find("Driver start-up verdict, the image judged as a DXE section with no "
                              "PEI image: accepted"),
            std::string::npos)
      << whole.Output;

  // Truncated: the file holds fewer bytes than its ImageLength.
  std::vector<uint8_t> image = formats::ReadFile(Path("db/dxe.img"));
  image.resize(image.size() - 16);
  std::ofstream(Path("cut.img"), std::ios::binary)
      .write(reinterpret_cast<const char *>(image.data()),
             static_cast<std::streamsize>(image.size()));
  ToolRun cut = Pcdimage("dump " + Path("cut.img"));
  EXPECT_EQ(cut.Exit, 3) << cut.Output;
  EXPECT_NE(cut.Output.find("fewer than ImageLength"), std::string::npos) << cut.Output;
  ToolRun cut_json = Pcdimage("dump --json " + Path("cut.img"));
  EXPECT_EQ(cut_json.Exit, 3);
  nlohmann::json dump = nlohmann::json::parse(cut_json.Output);
  EXPECT_TRUE(MatchesSchema(dump, "pcdimage-dump"));
  EXPECT_EQ(dump["problems"][0]["field"], "ImageLength");
  EXPECT_EQ(dump["verdict"]["judged_as"], "dxe_section");

  // An image that would need more decoding than its size justifies.
  std::vector<uint8_t> spread = pcdimage_test::UnsharedHeadsOverOneList(2000);
  std::ofstream(Path("spread.img"), std::ios::binary)
      .write(reinterpret_cast<const char *>(spread.data()),
             static_cast<std::streamsize>(spread.size()));
  ToolRun stopped = Pcdimage("dump " + Path("spread.img"));
  EXPECT_EQ(stopped.Exit, 1);
  EXPECT_EQ(stopped.Output.rfind("pcdimage: " + Path("spread.img") + ": the dump stops after ", 0),
            0u)
      << stopped.Output.substr(0, 500);

  // -q: the problems and the closing line only.
  ToolRun quiet = Pcdimage("dump -q " + Path("cut.img"));
  EXPECT_EQ(quiet.Exit, 3);
  EXPECT_EQ(quiet.Output.find("Header"), std::string::npos) << quiet.Output;
  EXPECT_NE(quiet.Output.find("problem: the file holds"), std::string::npos) << quiet.Output;
  EXPECT_NE(quiet.Output.find("Driver start-up verdict"), std::string::npos) << quiet.Output;
  ToolRun quiet_good = Pcdimage("dump --quiet " + Path("db/dxe.img"));
  EXPECT_EQ(quiet_good.Exit, 0);
  EXPECT_EQ(std::count(quiet_good.Output.begin(), quiet_good.Output.end(), '\n'), 1)
      << quiet_good.Output;
}

TEST_F(Cli, TokensJsonAndDumpShowWhereValuesLie) {
  ASSERT_EQ(Pcdimage(std::string("build ") + kAllForms + " -o " + Path("out")).Exit, 0);
  nlohmann::json tokens = nlohmann::json::parse(std::ifstream(Path("out/tokens.json")));
  EXPECT_TRUE(MatchesSchema(tokens, "pcdimage-tokens"));
  const pcdimage::ImagePair pair = pcdimage::BuildImagesFromFile(kAllForms);
  size_t vpd = 0, hii = 0;
  for (const nlohmann::json &token : tokens) {
    SCOPED_TRACE(token.dump());
    std::vector<nlohmann::json> places;
    if (token["sku"] == true) {
      EXPECT_EQ(token["skus"].size(), token["sku_ids"].size());
      for (const nlohmann::json &id : token["sku_ids"])
        places.push_back(token["skus"][std::to_string(id.get<int>())]);
    } else {
      places.push_back(token);
    }
    for (const nlohmann::json &place : places) {
      if (token["kind"] == "vpd") {
        ++vpd;
        // Inside the region the builder wrote.
        uint64_t address = place["vpd_address"].get<uint64_t>();
        EXPECT_GE(address, pair.Vpd->Base);
        EXPECT_LT(address, pair.Vpd->Base + pair.Vpd->Bytes.size());
      }
      if (token["kind"] == "hii") {
        ++hii;
        EXPECT_FALSE(place["variable"].get<std::string>().empty());
        EXPECT_TRUE(place.contains("vendor_guid"));
        EXPECT_TRUE(place.contains("value_offset"));
      }
    }
  }
  EXPECT_GT(vpd, 1u);
  EXPECT_GT(hii, 1u);

  // The dump shows the VPD values from the region, as efihost maps it.
  char base[32];
  std::snprintf(base, sizeof base, "0x%llX", static_cast<unsigned long long>(pair.Vpd->Base));
  const std::string vpd_args = " --vpd " + Path("out/vpd.bin") + " --vpd-address " + base;
  ToolRun json =
      Pcdimage("dump --json " + Path("out/pei.img") + " " + Path("out/dxe.img") + vpd_args);
  ASSERT_EQ(json.Exit, 0) << json.Output;
  nlohmann::json dump = nlohmann::json::parse(json.Output);
  EXPECT_TRUE(MatchesSchema(dump, "pcdimage-dump"));
  size_t shown = 0;
  for (const char *image : {"pei", "dxe"})
    for (const nlohmann::json &token : dump[image]["tokens"])
      if (token["kind"] == "VPD" && token.contains("storage")) {
        const nlohmann::json &value = token["storage"]["value"];
        ASSERT_TRUE(value.contains("bytes")) << token.dump();
        uint64_t at = token["storage"]["VpdHead.Offset"].get<uint64_t>() - pair.Vpd->Base;
        char first[4];
        std::snprintf(first, sizeof first, "%02X", pair.Vpd->Bytes[at]);
        EXPECT_EQ(value["bytes"].get<std::string>().substr(0, 2), first);
        ++shown;
      }
  EXPECT_GT(shown, 0u);
  ToolRun text = Pcdimage("dump " + Path("out/pei.img") + " " + Path("out/dxe.img") + vpd_args);
  EXPECT_EQ(text.Exit, 0);
  // A region that does not cover the values: each says where the region is.
  ToolRun elsewhere = Pcdimage("dump --json " + Path("out/pei.img") + " " + Path("out/dxe.img") +
                               " --vpd " + Path("out/vpd.bin") + " --vpd-address 0x1000");
  EXPECT_NE(elsewhere.Output.find("lies outside the VPD region 0x1000.."), std::string::npos);
}

TEST_F(Cli, BuildChecksEveryOutputFirst) {
  WriteText(Path("blocked"), "a file where a folder would be");
  const std::string build = std::string("build ") + kAllForms;
  struct Case {
    std::string Args;
    std::string Message;
  };
  const Case kCases[] = {
      {build + " -o " + Path("out") + " --listing-out " + Path("missing/l.json"),
       Path("missing/l.json") + ": cannot create the file: " + Path("missing") + " does not exist"},
      {build + " -o " + Path("out") + " --listing-out " + Path("blocked/l.json"),
       Path("blocked/l.json") + ": cannot create the file: " + Path("blocked") +
           " is not a directory"},
      {build + " -o " + Path("blocked/out"), "is not a directory"},
      {build + " -o " + Path("out") + " --dxe-out " + dir_.string(),
       dir_.string() + ": is a directory"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.Args);
    ToolRun run = Pcdimage(c.Args);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Output.rfind("pcdimage: ", 0), 0u) << run.Output;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
  }
  // Nothing was created, not even the output folder.
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"blocked"}));
  ToolRun verbose = Pcdimage(build + " -v -o " + Path("out"));
  EXPECT_EQ(verbose.Exit, 0);
  EXPECT_NE(verbose.Output.find("wrote " + Path("out/tokens.json")), std::string::npos);
  ToolRun quiet = Pcdimage(build + " -q -o " + Path("out2"));
  EXPECT_EQ(quiet.Output, "pcdimage: built 24 tokens (5 PEI, 19 DXE) into 4 files\n");
}

TEST_F(Cli, DiffNamesTheTokensThatDiffer) {
  std::ifstream file(kAllForms);
  nlohmann::json desc = nlohmann::json::parse(file);
  nlohmann::json changed = desc;
  changed["tokens"][0]["name"] = "Renamed";
  WriteText(Path("changed.json"), changed.dump());
  ToolRun same = Pcdimage(std::string("diff ") + kAllForms + " " + kAllForms);
  EXPECT_EQ(same.Exit, 0) << same.Output;
  EXPECT_NE(same.Output.find("no token differs"), std::string::npos) << same.Output;
  ToolRun differ = Pcdimage(std::string("diff --json ") + kAllForms + " " + Path("changed.json"));
  EXPECT_EQ(differ.Exit, 3) << differ.Output;
  nlohmann::json diff = nlohmann::json::parse(differ.Output);
  const std::string space = desc["tokens"][0]["space"].get<std::string>();
  EXPECT_EQ(diff["only_in_a"],
            nlohmann::json({space + "." + desc["tokens"][0]["name"].get<std::string>()}));
  EXPECT_EQ(diff["only_in_b"], nlohmann::json({space + ".Renamed"}));
  EXPECT_TRUE(MatchesSchema(diff, "pcdimage-diff"));
  // Everything else only moved, which is no difference.
  EXPECT_EQ(diff["changed"], nlohmann::json::array());

  // A VPD address that changed reads in hex, as the region is given.
  nlohmann::json moved = desc;
  for (nlohmann::json &token : moved["tokens"])
    if (token.value("kind", "") == "vpd" && token.value("type", "") == "UINT32")
      token["vpd_offset"] = "0xFFE000C0";
  WriteText(Path("moved.json"), moved.dump());
  ToolRun vpd = Pcdimage(std::string("diff ") + kAllForms + " " + Path("moved.json"));
  EXPECT_EQ(vpd.Exit, 3) << vpd.Output;
  EXPECT_NE(vpd.Output.find("VpdHead.Offset: 0x"), std::string::npos) << vpd.Output;
  ToolRun quiet = Pcdimage(std::string("diff -q ") + kAllForms + " " + Path("moved.json"));
  EXPECT_EQ(quiet.Output.rfind("0 only in A, 0 only in B, ", 0), 0u) << quiet.Output;
  EXPECT_EQ(std::count(quiet.Output.begin(), quiet.Output.end(), '\n'), 1) << quiet.Output;
}

TEST_F(Cli, ExitCodesFollowTheSharedTable) {
  WriteText(Path("notes.txt"), std::string(100, 'x'));
  struct Case {
    const char *Label;
    std::string Args;
    int Exit;
    const char *Message;
  } cases[] = {
      {"no subcommand", "", 1, "A subcommand is required"},
      {"unknown subcommand", "frobnicate", 1, "pcdimage: unknown subcommand \"frobnicate\""},
      {"unknown option", "dump --frobnicate x", 1, "pcdimage: The following argument was not"},
      {"missing option value", "dump x --vpd-address", 1, "pcdimage: "},
      {"VPD file without its address", "dump " + Path("notes.txt") + " --vpd " + Path("notes.txt"),
       1, "pcdimage: dump: give --vpd FILE and --vpd-address ADDRESS together"},
      {"dump without its image", "dump", 1, "images is required"},
      {"build without its description", "build", 1, "description is required"},
      {"dump of a file that is no image", "dump " + Path("notes.txt"), 1,
       "notes.txt: not a database image"},
      {"dump of a firmware file without a database",
       "dump " + Path("notes.txt") + " " + Path("notes.txt"), 1, "not a database image"},
      {"help", "--help", 0, "Exit codes (efihost and pcdimage):"},
      {"version", "--version", 0, "pcdimage "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    ToolRun run = Pcdimage(c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << run.Output;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
  }
}

// A copy of a driver image with another PE machine, as the Arm builds of
// the same sources carry.
std::string WithMachine(const std::string &from, uint16_t machine, const std::string &to) {
  std::vector<uint8_t> image = formats::ReadFile(from);
  uint32_t pe = formats::LoadLe32(image, 0x3C);
  formats::StoreLe16(image, pe + 4, machine);
  std::ofstream(to, std::ios::binary)
      .write(reinterpret_cast<const char *>(image.data()),
             static_cast<std::streamsize>(image.size()));
  return to;
}

TEST_F(Cli, Ffs) {
  ASSERT_EQ(Pcdimage(std::string("build ") + kAllForms + " -o " + Path("out")).Exit, 0);
  const std::string images = EFI_IMAGE_DIR;
  const std::string dxe = " --dxe-image " + Path("out/dxe.img");
  // Every architecture Tallyman is built for, as built, and an ARM image
  // marked Thumb (0x01C2) rather than Thumb-2.
  const std::string kDrivers[] = {images + "/Tallyman.efi", images + "/TallymanX64.efi",
                                  images + "/TallymanAa64.efi", images + "/TallymanArm.efi",
                                  WithMachine(images + "/TallymanArm.efi", 0x01C2,
                                              Path("TallymanThumb.efi"))};
  for (const std::string &driver : kDrivers) {
    SCOPED_TRACE(driver);
    ToolRun run = Pcdimage("ffs --efi " + driver + dxe + " --pei-image " + Path("out/pei.img") +
                           " -o " + Path("t.ffs"));
    ASSERT_EQ(run.Exit, 0) << run.Output;
    EXPECT_NE(run.Output.find("pcdimage: wrote " + Path("t.ffs")), std::string::npos);
    formats::FfsFile parsed;
    ASSERT_NO_THROW(parsed = formats::ParseFfsFile(formats::ReadFile(Path("t.ffs"))));
    ASSERT_EQ(parsed.Sections.size(), 3u);
    EXPECT_EQ(parsed.Sections[0].Data, formats::ReadFile(driver));
    EXPECT_EQ(parsed.Sections[1].Data, formats::ReadFile(Path("out/dxe.img")));
    EXPECT_EQ(parsed.Sections[2].Data, formats::UserInterfaceSectionData("Tallyman"));
  }

  WriteText(Path("not_pe.efi"), "ELF");
  const std::string gazetteer = images + "/GazetteerX64.efi";
  const std::string jotter_arm = images + "/JotterArm.efi";
  const std::string riscv = WithMachine(images + "/Tallyman.efi", 0x5064, Path("riscv.efi"));
  struct Case {
    std::string Args;
    std::string Message;
  };
  const Case kCases[] = {
      {"ffs --efi " + Path("none.efi") + dxe + " -o " + Path("u.ffs"),
       Path("none.efi") + ": cannot open for reading"},
      {"ffs --efi " + Path("not_pe.efi") + dxe + " -o " + Path("u.ffs"),
       Path("not_pe.efi") + ": not a PE image"},
      {"ffs --efi " + gazetteer + dxe + " -o " + Path("u.ffs"),
       gazetteer + ": not a Tallyman image (x86-64): it lacks the PCD_TOKEN_PROTOCOL GUID"},
      {"ffs --efi " + jotter_arm + dxe + " -o " + Path("u.ffs"),
       jotter_arm + ": not a Tallyman image (ARM Thumb-2)"},
      {"ffs --efi " + riscv + dxe + " -o " + Path("u.ffs"),
       riscv + ": PE machine 0x5064 is none Tallyman is built for"},
      {"ffs --efi " + kDrivers[0] + " --dxe " + kDrivers[0] + " -o " + Path("u.ffs"),
       kDrivers[0] + ": not a database image"},
      // The PEI image given as the DXE one.
      {"ffs --efi " + kDrivers[0] + " --dxe-image " + Path("out/pei.img") + " --pei-image " +
           Path("out/pei.img") + " -o " + Path("u.ffs"),
       Path("out/pei.img") + ": the DXE image is the PEI image"},
      {"ffs --efi " + kDrivers[0] + " --dxe-image " + Path("out/dxe.img") + " --pei-image " +
           Path("out/dxe.img") + " -o " + Path("u.ffs"),
       Path("out/dxe.img") + ": the DXE image is the PEI image"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.Args);
    ToolRun failed = Pcdimage(c.Args);
    EXPECT_EQ(failed.Exit, 1);
    EXPECT_EQ(failed.Output.rfind("pcdimage: " + c.Message, 0), 0u) << failed.Output;
  }
  EXPECT_FALSE(fs::exists(Path("u.ffs")));

  // A PEI image of another build: the pair the driver would be given refuses.
  nlohmann::json other = nlohmann::json::parse(std::ifstream(kAllForms));
  for (nlohmann::json &token : other["tokens"]) token.erase("number");
  other["tokens"].push_back({{"name", "Extra"},
                             {"space", other["tokens"][0]["space"]},
                             {"phase", "PEI"},
                             {"type", "UINT8"}});
  WriteText(Path("other.json"), other.dump());
  ASSERT_EQ(Pcdimage("build " + Path("other.json") + " -o " + Path("other")).Exit, 0);
  ToolRun mismatched = Pcdimage("ffs --efi " + kDrivers[0] + dxe + " --pei-image " +
                                Path("other/pei.img") + " -o " + Path("u.ffs"));
  EXPECT_EQ(mismatched.Exit, 1);
  EXPECT_NE(mismatched.Output.find("numbers its tokens after 5 PEI tokens, but the PEI image " +
                                   Path("other/pei.img") + " has 6"),
            std::string::npos)
      << mismatched.Output;

  // Too big for the file's 3-byte size: the message names both inputs and the size.
  std::vector<uint8_t> big = formats::ReadFile(kDrivers[0]);
  big.resize(0x1000000, 0);
  std::ofstream(Path("big.efi"), std::ios::binary)
      .write(reinterpret_cast<const char *>(big.data()), static_cast<std::streamsize>(big.size()));
  ToolRun too_big = Pcdimage("ffs --efi " + Path("big.efi") + dxe + " -o " + Path("u.ffs"));
  EXPECT_EQ(too_big.Exit, 1);
  EXPECT_NE(too_big.Output.find(Path("big.efi") + " (16777216 bytes) with " + Path("out/dxe.img")),
            std::string::npos)
      << too_big.Output;
  EXPECT_NE(too_big.Output.find("the firmware file would be "), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("u.ffs")));

  // --force packages what is not Tallyman's.
  ToolRun forced = Pcdimage("ffs --force --efi " + gazetteer + dxe + " -o " + Path("g.ffs"));
  EXPECT_EQ(forced.Exit, 0) << forced.Output;
  EXPECT_EQ(formats::ParseFfsFile(formats::ReadFile(Path("g.ffs"))).Sections[0].Data,
            formats::ReadFile(gazetteer));
}

}  // namespace

// The structure walk checked against an independent reader: each test table
// is also written as a dump file for `dmidecode --from-dump`, and the
// structures, strings and the three texts Gazetteer records must be the ones
// dmidecode reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/placed_smbios_table.h"
#include "smbios/republish.h"
#include "smbios/structure_access.h"

namespace {

using formats::SmbiosTableBuilder;
using platform::PlacedSmbiosTable;

// Gives the first of the usual install paths that can be opened for reading. An empty result makes
// SetUp skip the test instead of failing it.
std::string Dmidecode() {
  for (const char *path : {"/usr/sbin/dmidecode", "/sbin/dmidecode", "/usr/bin/dmidecode"}) {
    if (std::ifstream(path).good()) return path;
  }
  return "";
}

// Collects the command's standard output. A pipe that cannot be opened gives an empty string, the
// same as a command that prints nothing.
std::string RunCommand(const std::string &command) {
  std::string output;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  pclose(pipe);
  return output;
}

// One structure as dmidecode printed it. SMBIOS numbers strings from 1, so Strings[0] is string 1.
struct Reported {
  unsigned Handle = 0, Type = 0, Length = 0;
  std::vector<std::string> Strings;
};

// Accepts a line when every word is exactly two hex digits, as in "41 42 00". A word of another
// shape gives false and leaves *bytes as it was; a blank line gives false too.
bool AllHex(const std::string &line, std::vector<uint8_t> *bytes) {
  std::istringstream in(line);
  std::string word;
  std::vector<uint8_t> out;
  while (in >> word) {
    if (word.size() != 2 || !isxdigit(word[0]) || !isxdigit(word[1])) return false;
    out.push_back(uint8_t(std::stoul(word, nullptr, 16)));
  }
  *bytes = out;
  return !out.empty();
}

// `-u` lists every structure with its raw strings: hex lines (each string's
// bytes up to its NUL) followed by the string as text. The strings are taken
// from the hex bytes, so a text that looks like hex cannot confuse the parse.
std::vector<Reported> ParseUndecoded(const std::string &output) {
  std::vector<Reported> structures;
  std::istringstream in(output);
  std::string line;
  bool in_strings = false, skip_text = false;
  std::vector<uint8_t> pending;
  while (std::getline(in, line)) {
    unsigned handle, type, length;
    // A header line is the one that fills all three fields. It opens a new structure and closes
    // the string section of the one before.
    if (sscanf(line.c_str(), "Handle 0x%x, DMI type %u, %u bytes", &handle, &type, &length) == 3) {
      structures.push_back({handle, type, length, {}});
      in_strings = skip_text = false;
      continue;
    }
    if (line == "\tStrings:") {
      in_strings = true;
      continue;
    }
    // rfind with position 0 is a prefix test for two tabs. The in_strings condition is needed as
    // well, because the structure's raw header bytes are also printed as hex lines behind two
    // tabs.
    if (!in_strings || line.rfind("\t\t", 0) != 0) continue;
    if (skip_text) {
      skip_text = false;
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!AllHex(line.substr(2), &bytes)) continue;
    // A long string is spread over several hex lines, so bytes gather here until one line ends in
    // NUL: "41 42" followed by "43 00" gives "ABC". The NUL is dropped, and the text line that
    // follows is skipped.
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    if (pending.back() == 0) {
      structures.back().Strings.emplace_back(pending.begin(), pending.end() - 1);
      pending.clear();
      skip_text = true;
    }
  }
  return structures;
}

// A table to compare. Name labels the failure trace and also becomes part of the dump's file name.
struct PeerCase {
  const char *Name;
  SmbiosTableBuilder Table;
};

std::vector<PeerCase> PeerCases() {
  std::vector<PeerCase> cases;
  SmbiosTableBuilder standard;
  standard.AddBiosInformation(0x0000, "Board Vendor", "2.17.1", "03/04/2021")
      .AddSystemInformation(0x0001, "Maker Ltd", "Workstation", "Rev A")
      .AddProcessorInformation(0x0004, "CPU 0", "Chips", "Fast Core 3000")
      .AddMemoryArrayMappedAddress(0x0013, 0, 0x3FFFFF, 0x0010)
      .AddEndOfTable(0x007F);
  cases.push_back({"standard", standard});

  // Types out of numeric order, two processors, empty string arguments between filled ones, and an
  // OEM string whose text "41 42 43" would itself pass AllHex.
  SmbiosTableBuilder busy;
  busy.Add(0x80, 0x0100, {0xAA, 0xBB}, {"oem one", "41 42 43"})
      .AddProcessorInformation(0x0200, "Socket A", "Maker", "Model 1 @ 2.0GHz")
      .AddProcessorInformation(0x0201, "Socket B", "", "Model 2")
      .Add(7, 0x0300, {0x01, 0x80, 0x01}, {"L1 - Cache"})
      .AddSystemInformation(0x0400, "", "Tower 9", "")
      .AddBiosInformation(0x0500, "V", "0123456789", "")
      .AddMemoryArrayMappedAddress(0x0600, 0x100000, 0x1FFFFF, 0x0700)
      .Add(11, 0x0800, {3}, {"first", "second", "third"})
      .AddEndOfTable(0xFEFF);
  cases.push_back({"busy", busy});

  // There is no type 0 or type 1 structure here, so the keyword test compares just the processor
  // version, whose empty text must match "Not Specified".
  SmbiosTableBuilder sparse;
  sparse.Add(2, 0x0001, {}).AddProcessorInformation(0x0002, "", "", "").AddEndOfTable(0x0003);
  cases.push_back({"sparse", sparse});
  return cases;
}

class DmidecodePeer : public testing::Test {
 protected:
  void SetUp() override {
    tool_ = Dmidecode();
    if (tool_.empty()) GTEST_SKIP() << "dmidecode is not installed (scripts/setup.sh installs it)";
  }
  // The pointer width is part of the file name, so 32-bit and 64-bit builds of the test do not
  // overwrite each other's dumps: "standard" becomes standard_64.dmi in a 64-bit process.
  std::string WriteDump(const char *name, const SmbiosTableBuilder &table) {
    std::string path = std::string(BINARY_DIR) + "/tests/smbios/" + name + "_" +
                       std::to_string(sizeof(void *) * 8) + ".dmi";
    std::vector<uint8_t> file = table.DumpFile();
    // The temporary stream closes at the end of this statement, so the dump is complete on disk
    // before dmidecode is started on it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), file.size());
    return path;
  }
  // Standard error is discarded so that warnings do not mix with the report, and the quotes keep a
  // path with spaces in one piece.
  std::string Ask(const std::string &dump, const std::string &options) {
    return RunCommand(tool_ + " --from-dump '" + dump + "' " + options + " 2>/dev/null");
  }
  std::string tool_;
};

TEST_F(DmidecodePeer, WalkFindsTheStructuresAndStringsDmidecodeReports) {
  for (const PeerCase &c : PeerCases()) {
    SCOPED_TRACE(c.Name);
    std::string dump = WriteDump(c.Name, c.Table);
    std::vector<Reported> reported = ParseUndecoded(Ask(dump, "-u"));
    // The report drives the loop below, so without this check an empty or shortened report would
    // pass with little or nothing compared.
    ASSERT_EQ(reported.size(), c.Table.StructureCount());

    PlacedSmbiosTable placed(c.Table);
    const void *ep = placed.EntryPoint();
    UINTN limit = SmbiosTableLimit(ep);
    std::map<unsigned, UINTN> seen;
    for (const Reported &r : reported) {
      SCOPED_TRACE(testing::Message() << "handle " << r.Handle);
      // The counter supplies the zero-based occurrence within the type: in the busy table, handle
      // 0x0200 is looked up as type 4, occurrence 0, and 0x0201 as occurrence 1.
      const SMBIOS_STRUCTURE *s = SmbiosFindStructure(ep, uint8_t(r.Type), seen[r.Type]++);
      ASSERT_NE(s, nullptr);
      const uint8_t *bytes = reinterpret_cast<const uint8_t *>(s);
      // The length is byte 1 of the structure header and the handle is bytes 2 and 3, low byte
      // first: 0x01, 0x02 reads as 0x0201.
      EXPECT_EQ(unsigned(bytes[2] | bytes[3] << 8), r.Handle);
      EXPECT_EQ(bytes[1], r.Length);
      for (size_t i = 0; i < r.Strings.size(); ++i) {
        EXPECT_EQ(SmbiosGetString(s, UINT8(i + 1), limit), r.Strings[i]) << "string " << i + 1;
      }
      // One number past the last string must give an empty string, not a null pointer or bytes of
      // the next structure.
      EXPECT_STREQ(SmbiosGetString(s, UINT8(r.Strings.size() + 1), limit), "");
    }
    // Each count is now the first occurrence that does not exist, so the walk must end with null
    // there instead of finding a structure dmidecode did not report.
    for (const auto &[type, count] : seen) {
      EXPECT_EQ(SmbiosFindStructure(ep, uint8_t(type), count), nullptr) << "type " << type;
    }
  }
}

// The three texts Gazetteer records, read by dmidecode's own keywords.
TEST_F(DmidecodePeer, RecordedTextsAreTheOnesDmidecodeNames) {
  // Ties a dmidecode keyword to the structure type and string field the walk reads for the same
  // text.
  struct Keyword {
    const char *Name;
    uint8_t Type;
    UINTN Field;
  } keywords[] = {{"bios-version", 0, BiosVersionField},
                  {"system-product-name", 1, ProductNameField},
                  {"processor-version", 4, ProcessorVersionField}};
  for (const PeerCase &c : PeerCases()) {
    SCOPED_TRACE(c.Name);
    std::string dump = WriteDump(c.Name, c.Table);
    PlacedSmbiosTable placed(c.Table);
    for (const Keyword &k : keywords) {
      const SMBIOS_STRUCTURE *s = SmbiosFindStructure(placed.EntryPoint(), k.Type, 0);
      if (s == nullptr) continue;
      std::string text =
          SmbiosGetString(s, SmbiosStringField(s, k.Field), SmbiosTableLimit(placed.EntryPoint()));
      std::string answer = Ask(dump, std::string("-s ") + k.Name);
      // dmidecode can print one line for each matching structure. The busy table has two
      // processors, and the first line is the one that belongs to occurrence 0.
      std::string first_line = answer.substr(0, answer.find('\n'));
      // dmidecode names an absent string "Not Specified".
      EXPECT_EQ(first_line, text.empty() ? "Not Specified" : text) << k.Name;
    }
  }
}

}  // namespace

// pcdimage command line: build, dump, diff and ffs.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/ffs.h"
#include "formats/file.h"
#include "formats/pe_image.h"
#include "pcd/image_format.h"
#include "tools/exit_codes.h"
#include "tools/install_layout.h"
#include "tools/pcdimage/pcdimage.h"
#include "tools/version.h"

namespace {

namespace fs = std::filesystem;

// An input file, with pcdimage's messages for the two ways it can be missing.
std::vector<uint8_t> ReadInput(const std::string &path) {
  // The error_code overload keeps a missing or unreadable path from throwing here; it counts as no
  // directory and falls through to ReadFile, which reports it.
  std::error_code code;
  if (fs::is_directory(path, code)) throw formats::Error(path + ": is a directory");
  try {
    return formats::ReadFile(path);
  } catch (const formats::Error &) {
    // The text of the caught error is dropped, so every read failure gives the same message with
    // the path in front.
    throw formats::Error(path + ": cannot open for reading");
  }
}

// Output files are written next to their final place and renamed only when
// every one of them is complete, so a failure leaves nothing half-written.
class OutputSet {
 public:
  // Runs on success and on failure alike. Files already renamed have an empty Temporary, so the
  // remove call finds nothing for them; files staged before an exception are deleted here.
  ~OutputSet() {
    for (const auto &file : files_) std::remove(file.Temporary.c_str());
  }

  // Writes the bytes under a temporary name beside the target, so the later rename stays within
  // one directory. The process id keeps two runs with the same target apart: "out/pei.img" in
  // process 812 becomes "out/pei.img.tmp812".
  void Stage(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) throw formats::Error(path + ": cannot create the file");
    // Recorded once the file exists but before anything is written, so the destructor also removes
    // a file whose write fails.
    files_.push_back({path, temporary});
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show up only now; the stream state is
    // therefore tested after the close and not right after the write.
    file.close();
    if (!file) throw formats::Error(path + ": write error");
  }

  // Call after the last Stage. The renames run in staging order and stop at the first failure;
  // files renamed before it stay in place.
  void Commit() {
    for (auto &file : files_) {
      if (std::rename(file.Temporary.c_str(), file.Final.c_str()) != 0)
        throw formats::Error(file.Final + ": cannot rename the finished file into place");
      // An empty name marks the file as delivered, so the destructor leaves it alone.
      file.Temporary.clear();
    }
  }

 private:
  struct File {
    std::string Final;
    std::string Temporary;
  };
  std::vector<File> files_;
};

std::vector<uint8_t> TextBytes(const std::string &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// -q: only failures and the closing line; -v: also what each step did.
struct Verbosity {
  bool Quiet = false;
  bool Verbose = false;
};

// Each line of the message (a description may have several faults) with
// the tool's prefix.
int Fail(const std::string &message) {
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::cerr << "pcdimage: " << message.substr(start, end - start) << "\n";
    start = end + 1;
  }
  return tool_exit::kBadInput;
}

struct BuildArgs {
  std::string Description;
  std::string OutDir;
  std::string Pei;
  std::string Dxe;
  std::string Vpd;
  std::string Listing;
};

// Whether `path` can be written once `creating` (a directory that does not
// exist yet, or empty) has been made: its directory exists or is that one,
// and nothing in the way is a file. Checked for every output before any is
// created, so a refused build leaves no folder behind.
void CheckWritable(const std::string &path, const std::string &creating) {
  std::error_code code;
  if (fs::is_directory(path, code)) throw formats::Error(path + ": is a directory");
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) dir = ".";
  bool made_by_build = !creating.empty() && !fs::exists(dir, code) &&
                       dir.lexically_normal() == fs::path(creating).lexically_normal();
  if (!made_by_build && !fs::exists(dir, code))
    throw formats::Error(path + ": cannot create the file: " + dir.string() + " does not exist");
  // The nearest part of the path that exists must be a writable directory.
  fs::path existing = dir;
  while (!fs::exists(existing, code) && existing.has_parent_path() &&
         existing.parent_path() != existing)
    existing = existing.parent_path();
  if (!fs::exists(existing, code)) existing = ".";
  if (!fs::is_directory(existing, code))
    throw formats::Error(path + ": cannot create the file: " + existing.string() +
                         " is not a directory");
  if (access(existing.c_str(), W_OK | X_OK) != 0)
    throw formats::Error(path + ": cannot create the file: " + existing.string() +
                         " is not writable");
}

int RunBuild(const BuildArgs &args, const Verbosity &verbosity) {
  if (args.OutDir.empty() && (args.Pei.empty() || args.Dxe.empty()))
    throw formats::Error("build: give --out-dir DIR (-o), or both --pei-out and --dxe-out");
  pcdimage::ImagePair pair = pcdimage::BuildImagesFromFile(args.Description);

  auto place = [&](const std::string &given, const char *default_name) {
    if (!given.empty()) return given;
    return args.OutDir.empty() ? std::string() : (fs::path(args.OutDir) / default_name).string();
  };
  std::string pei = place(args.Pei, "pei.img");
  std::string dxe = place(args.Dxe, "dxe.img");
  std::string listing = place(args.Listing, "tokens.json");
  std::string vpd = pair.Vpd ? place(args.Vpd, "vpd.bin") : std::string();
  if (!args.Vpd.empty() && !pair.Vpd)
    throw formats::Error(args.Description +
                         ": --vpd-out given but the description has no \"vpd_region\"");

  std::error_code code;
  if (!args.OutDir.empty() && fs::exists(args.OutDir, code) && !fs::is_directory(args.OutDir, code))
    throw formats::Error(args.OutDir + ": cannot create the directory: a file is in the way");
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{pei, pair.Pei},
                                                                     {dxe, pair.Dxe}};
  if (!listing.empty())
    files.push_back({listing, TextBytes(pcdimage::TokenListingJson(pair.Tokens).dump(2) + "\n")});
  if (!vpd.empty()) files.push_back({vpd, pair.Vpd->Bytes});
  for (const auto &file : files) CheckWritable(file.first, args.OutDir);

  if (!args.OutDir.empty()) {
    fs::create_directories(args.OutDir, code);
    if (code)
      throw formats::Error(args.OutDir + ": cannot create the directory: " + code.message());
  }
  OutputSet outputs;
  for (const auto &file : files) outputs.Stage(file.first, file.second);
  outputs.Commit();
  if (verbosity.Verbose)
    for (const auto &file : files)
      std::cout << "wrote " << file.first << " (" << file.second.size() << " bytes)\n";
  std::cout << "pcdimage: built " << pair.Tokens.size() << " tokens (" << pair.PeiTokenCount
            << " PEI, " << pair.Tokens.size() - pair.PeiTokenCount << " DXE) into " << files.size()
            << " files\n";
  return tool_exit::kOk;
}

struct DumpArgs {
  std::vector<std::string> Images;  // one image, or a PEI and a DXE image
  bool Json = false;
  std::string Pei;
  uint32_t PeiTokenCount = 0;
  bool PeiTokenCountGiven = false;
  std::string Vpd;
  std::string VpdAddress;
};

// A database image file, or the RAW section of a firmware file that carries
// one (as pcdimage ffs packages the DXE image). Throws formats::Error.
std::vector<uint8_t> ReadDumpInput(const std::string &path, std::string *from) {
  // Tries the bytes as a bare image first and as a firmware file second. For a bare image *from is
  // left as it was, so callers pass an empty string and can print it unconditionally.
  std::vector<uint8_t> bytes = ReadInput(path);
  try {
    pcdimage::CheckIsDatabaseImage(bytes);
    return bytes;
  } catch (const formats::Error &not_image) {
    formats::FfsFile file;
    try {
      file = formats::ParseFfsFile(bytes);
    } catch (const formats::Error &) {
      // Neither form fits, so the message keeps the reason why the bytes are no image and adds
      // that they are no firmware file either.
      throw formats::Error(path + ": " + not_image.what() + ", nor a firmware file carrying one");
    }
    for (const formats::FfsSection &section : file.Sections) {
      // The first RAW section decides: if it holds no database image the dump fails, and later RAW
      // sections are not tried.
      if (section.Type != EFI_SECTION_RAW) continue;
      *from = " (the RAW section of firmware file " + pcdimage::FormatGuid(file.Name) + ")";
      try {
        pcdimage::CheckIsDatabaseImage(section.Data);
      } catch (const formats::Error &e) {
        throw formats::Within(path + *from, e);
      }
      return section.Data;
    }
    throw formats::Error(path + ": a firmware file without a RAW section (no database image)");
  }
}

std::string VerdictText(const nlohmann::json &verdict) {
  // Tested first because an "unknown" verdict has no "accepted" key, and "reason" exists only on a
  // refusal.
  if (verdict.contains("unknown")) return verdict["unknown"].get<std::string>();
  if (verdict["accepted"].get<bool>()) return "accepted";
  return "refused with " + verdict["status"].get<std::string>() + ": " +
         verdict["reason"].get<std::string>();
}

// The VPD region given with --vpd and --vpd-address, as efihost maps it.
std::optional<pcdimage::VpdRegion> ReadVpdRegion(const DumpArgs &args) {
  if (args.Vpd.empty() != args.VpdAddress.empty())
    throw formats::Error("dump: give --vpd FILE and --vpd-address ADDRESS together");
  if (args.Vpd.empty()) return std::nullopt;
  uint64_t base = 0;
  try {
    size_t used = 0;
    base = std::stoull(args.VpdAddress, &used, 0);
    if (used != args.VpdAddress.size()) throw std::invalid_argument(args.VpdAddress);
  } catch (const std::logic_error &) {
    throw formats::Error("dump: --vpd-address \"" + args.VpdAddress +
                         "\" is not an address (decimal, or hex with 0x)");
  }
  pcdimage::VpdRegion region{base, ReadInput(args.Vpd)};
  if (region.Bytes.empty()) throw formats::Error(args.Vpd + ": the VPD region file is empty");
  if (base + region.Bytes.size() > 0x100000000ull)
    throw formats::Error(args.Vpd + ": the VPD region at " + args.VpdAddress +
                         " would end beyond 4 GiB, where no VpdHead.Offset reaches");
  return region;
}

int RunDump(const DumpArgs &args, const Verbosity &verbosity) {
  if (args.Images.size() > 2)
    throw formats::Error("dump: give one image, or a PEI and a DXE image");
  pcdimage::DumpOptions options;
  options.Vpd = ReadVpdRegion(args);
  std::string from, pei_from;
  bool pair = args.Images.size() == 2;
  std::string image_path = pair ? args.Images[1] : args.Images[0];
  std::vector<uint8_t> image = ReadDumpInput(image_path, &from);
  std::optional<std::vector<uint8_t>> pei;
  std::string pei_path = pair ? args.Images[0] : args.Pei;
  if (pair && !args.Pei.empty())
    throw formats::Error("dump: a PEI image given twice (first image and --pei-image)");
  if (!pei_path.empty()) pei = ReadDumpInput(pei_path, &pei_from);

  if (args.PeiTokenCountGiven) options.PeiTokenCount = args.PeiTokenCount;
  if (pei) options.PeiTokenCount = formats::LoadLe16(*pei, HDR_TOKEN_COUNT);
  nlohmann::json dump, pei_dump;
  try {
    dump = pcdimage::DumpImage(image, options);
    if (pair) {
      pcdimage::DumpOptions pei_options;
      pei_options.PeiTokenCount = 0;
      pei_options.Vpd = options.Vpd;
      pei_dump = pcdimage::DumpImage(*pei, pei_options);
    }
  } catch (const pcdimage::DumpLimitError &e) {
    throw formats::Error((pair ? pei_path + " / " : std::string()) + image_path + ": " + e.what());
  }
  // The verdict needs the PEI image the DXE image was numbered after.
  nlohmann::json verdict;
  if (pei || dump["numbering"]["pei_token_count"] == 0)
    verdict = pcdimage::DriverVerdict(pei ? &*pei : nullptr, image);
  else
    verdict = {{"unknown",
                "not judged: the image is numbered after PEI tokens; give the PEI "
                "image (--pei-image, or dump PEI DXE) for the start-up verdict"}};
  verdict["judged_as"] = pei ? "pair" : "dxe_section";
  dump["verdict"] = verdict;

  if (verbosity.Verbose && !args.Json) {
    if (pair)
      std::cout << "read PEI image " << pei_path << pei_from << ": " << pei->size() << " bytes\n";
    std::cout << "read " << (pair ? "DXE image " : "image ") << image_path << from << ": "
              << image.size() << " bytes\n";
    if (options.Vpd)
      std::cout << "read VPD region " << args.Vpd << ": " << options.Vpd->Bytes.size()
                << " bytes at " << args.VpdAddress << "\n";
  }
  if (args.Json) {
    nlohmann::json out = pair ? nlohmann::json{{"pei", pei_dump}, {"dxe", dump}} : dump;
    std::cout << out.dump(2) << "\n";
  } else if (!verbosity.Quiet) {
    if (pair)
      std::cout << "== PEI image " << pei_path << pei_from << "\n"
                << pcdimage::DumpJsonToText(pei_dump) << "== DXE image " << image_path << from
                << "\n";
    else if (!from.empty())
      std::cout << "== " << image_path << from << "\n";
    std::cout << pcdimage::DumpJsonToText(dump);
  }
  size_t problems = dump["problems"].size() + (pair ? pei_dump["problems"].size() : 0);
  bool accepted = verdict.contains("accepted") && verdict["accepted"].get<bool>();
  if (!args.Json) {
    if (verbosity.Quiet && problems != 0) {
      // Only the failures: the problems themselves, then the closing line.
      for (const nlohmann::json *d : {pair ? &pei_dump : nullptr, &dump})
        if (d != nullptr)
          for (const nlohmann::json &problem : (*d)["problems"])
            std::cout << "problem: " << problem["message"].get<std::string>() << "\n";
    }
    std::cout << "Driver start-up verdict"
              << (pei                           ? " on the pair"
                  : verdict.contains("unknown") ? ""
                                                : ", the image judged as a DXE section with no "
                                                  "PEI image")
              << ": " << VerdictText(verdict) << "\n";
    if (problems != 0 && accepted)
      std::cout << "(the dump lists " << problems
                << " problem(s) that the driver's start-up checks do not refuse)\n";
  }
  return accepted && problems == 0 ? tool_exit::kOk : tool_exit::kCheckFailed;
}

struct DiffArgs {
  std::string A;
  std::string B;
  bool Json = false;
};

// A description (built here) or an image (or a firmware file carrying one),
// as the dumps of its images, PEI first.
std::vector<nlohmann::json> DatabaseDumps(const std::string &path) {
  std::vector<uint8_t> bytes = ReadInput(path);
  nlohmann::json desc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!desc.is_discarded() && desc.is_object()) {
    pcdimage::ImagePair pair = pcdimage::BuildImagesFromFileContents(desc, path);
    pcdimage::DumpOptions pei, dxe;
    pei.PeiTokenCount = 0;
    dxe.PeiTokenCount = pair.PeiTokenCount;
    return {pcdimage::DumpImage(pair.Pei, pei), pcdimage::DumpImage(pair.Dxe, dxe)};
  }
  std::string from;
  std::vector<uint8_t> image = ReadDumpInput(path, &from);
  try {
    return {pcdimage::DumpImage(image)};
  } catch (const pcdimage::DumpLimitError &e) {
    throw formats::Error(path + ": " + e.what());
  }
}

int RunDiff(const DiffArgs &args, const Verbosity &verbosity) {
  nlohmann::json diff = pcdimage::DiffDatabases(DatabaseDumps(args.A), DatabaseDumps(args.B));
  if (args.Json)
    std::cout << diff.dump(2) << "\n";
  else if (verbosity.Quiet)
    std::cout << pcdimage::DiffSummary(diff) << "\n";
  else
    std::cout << "A: " << args.A << "\nB: " << args.B << "\n" << pcdimage::DiffText(diff);
  return pcdimage::DiffIsEmpty(diff) ? tool_exit::kOk : tool_exit::kCheckFailed;
}

struct FfsArgs {
  std::string Efi;
  std::string Dxe;
  std::string Pei;
  std::string Out;
  std::string Name = "Tallyman";
  bool Force = false;
};

// A "DXE" image that is the PEI image of the pair, or numbered as if no PEI
// tokens preceded it when the pair's PEI image has some, would serve the
// wrong tokens: the driver refuses such a pair, or worse, accepts it.
void CheckDxeAgainstPei(const FfsArgs &args, const std::vector<uint8_t> &dxe) {
  std::string from;
  std::vector<uint8_t> pei = ReadDumpInput(args.Pei, &from);
  if (pei == dxe)
    throw formats::Error(args.Dxe + ": the DXE image is the PEI image " + args.Pei +
                         " itself; give the build's dxe.img");
  // The DXE map's token numbers count the PEI tokens of its own build.
  uint32_t pei_count = formats::LoadLe16(pei, HDR_TOKEN_COUNT);
  nlohmann::json numbering;
  try {
    numbering = pcdimage::DumpImage(dxe)["numbering"];
  } catch (const pcdimage::DumpLimitError &) {
  }
  if (dxe.size() >= PCD_HEADER_SIZE && formats::LoadLe16(dxe, HDR_EXTERNAL_TOKEN_COUNT) != 0 &&
      numbering.contains("pei_token_count") && numbering["pei_token_count"] != pei_count)
    throw formats::Error(args.Dxe + ": the DXE image's external map numbers its tokens after " +
                         std::to_string(numbering["pei_token_count"].get<uint32_t>()) +
                         " PEI tokens, but the PEI image " + args.Pei + " has " +
                         std::to_string(pei_count) +
                         " (is it the PEI image, or one of another build?)");
  nlohmann::json verdict = pcdimage::DriverVerdict(&pei, dxe);
  if (!verdict["accepted"].get<bool>())
    throw formats::Error(args.Dxe + " with PEI image " + args.Pei + ": Tallyman's start-up " +
                         "refuses the pair with " + verdict["status"].get<std::string>() + ": " +
                         verdict["reason"].get<std::string>() +
                         " (is the DXE image the PEI one, or of another build?)");
}

int RunFfs(const FfsArgs &args, const Verbosity &verbosity) {
  std::vector<uint8_t> efi = ReadInput(args.Efi);
  std::vector<uint8_t> dxe = ReadInput(args.Dxe);
  pcdimage::DriverImageFacts facts;
  try {
    facts = pcdimage::InspectDriverImage(efi);
    if (!args.Force) pcdimage::CheckTallymanImage(efi);
  } catch (const formats::Error &e) {
    throw formats::Within(args.Efi, e);
  }
  try {
    pcdimage::CheckIsDatabaseImage(dxe);
  } catch (const formats::Error &e) {
    throw formats::Within(args.Dxe, e);
  }
  if (!args.Pei.empty()) CheckDxeAgainstPei(args, dxe);
  std::vector<uint8_t> file;
  try {
    file = pcdimage::BuildDriverFfs(efi, dxe, args.Name);
  } catch (const formats::Error &e) {
    throw formats::Error(args.Efi + " (" + std::to_string(efi.size()) + " bytes) with " + args.Dxe +
                         " (" + std::to_string(dxe.size()) + " bytes): " + e.what());
  }
  OutputSet outputs;
  outputs.Stage(args.Out, file);
  outputs.Commit();
  if (verbosity.Verbose)
    std::cout << "driver " << args.Efi << ": "
              << (facts.MachineName.empty() ? "unknown machine" : facts.MachineName)
              << (facts.TallymanMark ? ", Tallyman" : ", not Tallyman (--force)") << ", "
              << efi.size() << " bytes\nDXE image " << args.Dxe << ": " << dxe.size() << " bytes\n";
  std::cout << "pcdimage: wrote " << args.Out << " (" << file.size() << " bytes)\n";
  return tool_exit::kOk;
}

const char *const kSubcommands[] = {"build", "dump", "diff", "ffs"};

// The first word that is not an option, when it names no subcommand: CLI11
// would only say that a subcommand is required.
std::optional<std::string> UnknownSubcommand(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (!word.empty() && word[0] == '-') continue;
    for (const char *known : kSubcommands)
      if (word == known) return std::nullopt;
    return word;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"PCD database image builder and inspector"};
  app.name("pcdimage");
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("pcdimage ") + tool_version::kVersion);
  app.footer(std::string("\n") + tool_exit::kHelpTable +
             "\nExamples:\n"
             "  pcdimage build platform.json --out-dir out\n"
             "  pcdimage dump out/pei.img out/dxe.img\n"
             "  pcdimage dump out/dxe.img --pei-image out/pei.img --json\n"
             "  pcdimage dump out/pei.img out/dxe.img --vpd out/vpd.bin --vpd-address 0xFFD00000\n"
             "  pcdimage ffs --efi Tallyman.efi --dxe-image out/dxe.img --pei-image out/pei.img "
             "--out out/Tallyman.ffs\n"
             "  pcdimage diff platform.json platform-new.json\n"
             "The description format: " +
             install_layout::Document("docs/pcdimage-description.md") +
             "\nThe --json forms: " + install_layout::Document("docs/json-output.md") +
             " and the JSON Schemas in " + install_layout::Document("docs/schemas") + "\n");
  Verbosity verbosity;
  app.add_flag("-q,--quiet", verbosity.Quiet,
               "Print only failures (problems, differences) and the closing line");
  app.add_flag("-v,--verbose", verbosity.Verbose,
               "Also print what each step read and wrote (inputs, outputs and their sizes)");

  BuildArgs build;
  CLI::App *build_cmd =
      app.add_subcommand("build", "Build a PEI/DXE image pair from a JSON description");
  build_cmd->add_option("description", build.Description, "JSON description")->required();
  build_cmd->add_option("--out-dir,-o", build.OutDir,
                        "Directory for pei.img, dxe.img, tokens.json (and vpd.bin)");
  build_cmd->add_option("--pei-out,--pei", build.Pei, "Path of the PEI image to write");
  build_cmd->add_option("--dxe-out,--dxe", build.Dxe, "Path of the DXE image to write");
  build_cmd->add_option("--vpd-out,--vpd", build.Vpd, "Path of the VPD region image to write");
  build_cmd->add_option("--listing-out,--listing", build.Listing,
                        "Path of the token listing (JSON) to write");

  DumpArgs dump;
  CLI::App *dump_cmd = app.add_subcommand(
      "dump",
      "Print every header field, table and token of an image and the driver's verdict (exit 3 "
      "if it lists a problem, the driver refuses the image, or it cannot be judged)");
  dump_cmd
      ->add_option("images", dump.Images,
                   "Database image (or a firmware file carrying one); two: a PEI and a DXE image, "
                   "dumped as one numbered database")
      ->required()
      ->expected(1, 2);
  dump_cmd->add_flag("--json", dump.Json, "Print JSON");
  CLI::Option *pei_image = dump_cmd->add_option("--pei-image,--pei", dump.Pei,
                                                "PEI image, to number a DXE image's tokens");
  CLI::Option *pei_count = dump_cmd->add_option("--pei-token-count", dump.PeiTokenCount,
                                                "PEI TokenCount, to number a DXE image's tokens");
  pei_count->excludes(pei_image)->check(CLI::Range(0, 65535));
  dump_cmd->add_option("--vpd", dump.Vpd, "VPD region file, to show the VPD-kind values");
  dump_cmd->add_option("--vpd-address", dump.VpdAddress,
                       "Address of the VPD region's first byte (decimal, or hex with 0x)");

  DiffArgs diff;
  CLI::App *diff_cmd = app.add_subcommand(
      "diff", "Tokens that differ, by name, between two descriptions or images (exit 3 if any)");
  diff_cmd->add_option("a", diff.A, "Description (.json) or image")->required();
  diff_cmd->add_option("b", diff.B, "Description (.json) or image")->required();
  diff_cmd->add_flag("--json", diff.Json, "Print JSON");

  FfsArgs ffs;
  CLI::App *ffs_cmd =
      app.add_subcommand("ffs", "Package the driver and the DXE image as a PI firmware file");
  ffs_cmd->add_option("--efi", ffs.Efi, "Tallyman driver image (.efi, any architecture)")
      ->required();
  ffs_cmd->add_option("--dxe-image,--dxe", ffs.Dxe, "DXE database image")->required();
  ffs_cmd->add_option("--pei-image,--pei", ffs.Pei,
                      "The build's PEI image: the DXE image is checked to be its pair");
  ffs_cmd->add_option("--out,-o", ffs.Out, "Firmware file to write")->required();
  ffs_cmd->add_option("--name", ffs.Name, "User-interface name (default Tallyman)");
  ffs_cmd->add_flag("--force", ffs.Force, "Package a driver image that is not Tallyman's");

  if (std::optional<std::string> unknown = UnknownSubcommand(argc, argv))
    return Fail("unknown subcommand \"" + *unknown +
                "\" (build, dump, diff or ffs; see pcdimage --help)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e) == 0 ? tool_exit::kOk : tool_exit::kBadInput;
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e) == 0 ? tool_exit::kOk : tool_exit::kBadInput;
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e) == 0 ? tool_exit::kOk : tool_exit::kBadInput;
  } catch (const CLI::ParseError &e) {
    return Fail(std::string(e.what()) + " (see pcdimage --help)");
  }
  if (verbosity.Quiet && verbosity.Verbose) return Fail("give -q or -v, not both");
  try {
    if (*build_cmd) return RunBuild(build, verbosity);
    if (*dump_cmd) {
      dump.PeiTokenCountGiven = pei_count->count() > 0;
      return RunDump(dump, verbosity);
    }
    if (*diff_cmd) return RunDiff(diff, verbosity);
    return RunFfs(ffs, verbosity);
  } catch (const formats::Error &e) {
    return Fail(e.what());
  } catch (const std::bad_alloc &) {
    return Fail("out of memory");
  }
}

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
  std::error_code code;
  if (fs::is_directory(path, code)) throw formats::Error(path + ": is a directory");
  try {
    return formats::ReadFile(path);
  } catch (const formats::Error &) {
    throw formats::Error(path + ": cannot open for reading");
  }
}

// Output files are written next to their final place and renamed only when
// every one of them is complete, so a failure leaves nothing half-written.
class OutputSet {
 public:
  ~OutputSet() {
    for (const auto &file : files_) std::remove(file.Temporary.c_str());
  }

  void Stage(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) throw formats::Error(path + ": cannot create the file");
    files_.push_back({path, temporary});
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw formats::Error(path + ": write error");
  }

  void Commit() {
    for (auto &file : files_) {
      if (std::rename(file.Temporary.c_str(), file.Final.c_str()) != 0)
        throw formats::Error(file.Final + ": cannot rename the finished file into place");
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

int Fail(const std::string &message) {
  std::cerr << "pcdimage: " << message << "\n";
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

int RunBuild(const BuildArgs &args) {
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

  if (!args.OutDir.empty()) {
    std::error_code code;
    fs::create_directories(args.OutDir, code);
    if (code)
      throw formats::Error(args.OutDir + ": cannot create the directory: " + code.message());
  }
  OutputSet outputs;
  outputs.Stage(pei, pair.Pei);
  outputs.Stage(dxe, pair.Dxe);
  if (!listing.empty())
    outputs.Stage(listing, TextBytes(pcdimage::TokenListingJson(pair.Tokens).dump(2) + "\n"));
  if (!vpd.empty()) outputs.Stage(vpd, pair.Vpd->Bytes);
  outputs.Commit();
  return tool_exit::kOk;
}

struct DumpArgs {
  std::vector<std::string> Images;  // one image, or a PEI and a DXE image
  bool Json = false;
  std::string Pei;
  uint32_t PeiTokenCount = 0;
  bool PeiTokenCountGiven = false;
};

// A database image file, or the RAW section of a firmware file that carries
// one (as pcdimage ffs packages the DXE image). Throws formats::Error.
std::vector<uint8_t> ReadDumpInput(const std::string &path, std::string *from) {
  std::vector<uint8_t> bytes = ReadInput(path);
  try {
    pcdimage::CheckIsDatabaseImage(bytes);
    return bytes;
  } catch (const formats::Error &not_image) {
    formats::FfsFile file;
    try {
      file = formats::ParseFfsFile(bytes);
    } catch (const formats::Error &) {
      throw formats::Error(path + ": " + not_image.what() + ", nor a firmware file carrying one");
    }
    for (const formats::FfsSection &section : file.Sections) {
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
  if (verdict.contains("unknown")) return verdict["unknown"].get<std::string>();
  if (verdict["accepted"].get<bool>()) return "accepted";
  return "refused with " + verdict["status"].get<std::string>() + ": " +
         verdict["reason"].get<std::string>();
}

int RunDump(const DumpArgs &args) {
  {
    if (args.Images.size() > 2)
      throw formats::Error("dump: give one image, or a PEI and a DXE image");
    std::string from, pei_from;
    bool pair = args.Images.size() == 2;
    std::string image_path = pair ? args.Images[1] : args.Images[0];
    std::vector<uint8_t> image = ReadDumpInput(image_path, &from);
    std::optional<std::vector<uint8_t>> pei;
    std::string pei_path = pair ? args.Images[0] : args.Pei;
    if (pair && !args.Pei.empty())
      throw formats::Error("dump: a PEI image given twice (first image and --pei)");
    if (!pei_path.empty()) pei = ReadDumpInput(pei_path, &pei_from);

    pcdimage::DumpOptions options;
    if (args.PeiTokenCountGiven) options.PeiTokenCount = args.PeiTokenCount;
    if (pei) options.PeiTokenCount = formats::LoadLe16(*pei, HDR_TOKEN_COUNT);
    nlohmann::json dump = pcdimage::DumpImage(image, options);
    // The verdict needs the PEI image the DXE image was numbered after.
    nlohmann::json verdict;
    if (pei || dump["numbering"]["pei_token_count"] == 0)
      verdict = pcdimage::DriverVerdict(pei ? &*pei : nullptr, image);
    else
      verdict = {{"unknown",
                  "not judged: the image is numbered after PEI tokens; give the PEI "
                  "image (--pei, or dump PEI DXE) for the start-up verdict"}};
    dump["verdict"] = verdict;
    nlohmann::json pei_dump;
    if (pair) pei_dump = pcdimage::DumpImage(*pei, pcdimage::DumpOptions{0});

    if (args.Json) {
      nlohmann::json out = pair ? nlohmann::json{{"pei", pei_dump}, {"dxe", dump}} : dump;
      std::cout << out.dump(2) << "\n";
    } else {
      if (pair)
        std::cout << "== PEI image " << pei_path << pei_from << "\n"
                  << pcdimage::DumpJsonToText(pei_dump) << "== DXE image " << image_path << from
                  << "\n";
      else if (!from.empty())
        std::cout << "== " << image_path << from << "\n";
      std::cout << pcdimage::DumpJsonToText(dump);
      std::cout << "Driver start-up verdict" << (pei ? " on the pair" : "") << ": "
                << VerdictText(verdict) << "\n";
    }
    return verdict.contains("accepted") && !verdict["accepted"].get<bool>()
               ? tool_exit::kCheckFailed
               : tool_exit::kOk;
  }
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
    pcdimage::ImagePair pair = pcdimage::BuildImagesFromFile(path);
    return {pcdimage::DumpImage(pair.Pei, pcdimage::DumpOptions{0}),
            pcdimage::DumpImage(pair.Dxe, pcdimage::DumpOptions{pair.PeiTokenCount})};
  }
  std::string from;
  return {pcdimage::DumpImage(ReadDumpInput(path, &from))};
}

int RunDiff(const DiffArgs &args) {
  nlohmann::json diff = pcdimage::DiffDatabases(DatabaseDumps(args.A), DatabaseDumps(args.B));
  if (args.Json)
    std::cout << diff.dump(2) << "\n";
  else
    std::cout << "A: " << args.A << "\nB: " << args.B << "\n" << pcdimage::DiffText(diff);
  return pcdimage::DiffIsEmpty(diff) ? tool_exit::kOk : tool_exit::kCheckFailed;
}

struct FfsArgs {
  std::string Efi;
  std::string Dxe;
  std::string Out;
  std::string Name = "Tallyman";
};

int RunFfs(const FfsArgs &args) {
  std::vector<uint8_t> efi = ReadInput(args.Efi);
  std::vector<uint8_t> dxe = ReadInput(args.Dxe);
  if (!formats::HasDosMagic(efi))
    throw formats::Error(args.Efi + ": not a PE image (no MZ signature)");
  try {
    pcdimage::CheckIsDatabaseImage(dxe);
  } catch (const formats::Error &e) {
    throw formats::Within(args.Dxe, e);
  }
  std::vector<uint8_t> file = pcdimage::BuildDriverFfs(efi, dxe, args.Name);
  OutputSet outputs;
  outputs.Stage(args.Out, file);
  outputs.Commit();
  return tool_exit::kOk;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"PCD database image builder and inspector"};
  app.name("pcdimage");
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("pcdimage ") + tool_version::kVersion);
  app.footer(std::string("\n") + tool_exit::kHelpTable +
             "\nExamples:\n"
             "  pcdimage build platform.json --out-dir out\n"
             "  pcdimage dump out/pei.img out/dxe.img\n"
             "  pcdimage dump out/dxe.img --pei-image out/pei.img --json\n"
             "  pcdimage ffs --efi Tallyman.efi --dxe-image out/dxe.img --out out/Tallyman.ffs\n"
             "  pcdimage diff platform.json platform-new.json\n"
             "The description format: " +
             install_layout::Document("docs/pcdimage-description.md") + "\n");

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
  CLI::App *dump_cmd =
      app.add_subcommand("dump", "Print every header field, table and token of an image");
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

  DiffArgs diff;
  CLI::App *diff_cmd = app.add_subcommand(
      "diff", "Tokens that differ, by name, between two descriptions or images (exit 3 if any)");
  diff_cmd->add_option("a", diff.A, "Description (.json) or image")->required();
  diff_cmd->add_option("b", diff.B, "Description (.json) or image")->required();
  diff_cmd->add_flag("--json", diff.Json, "Print JSON");

  FfsArgs ffs;
  CLI::App *ffs_cmd =
      app.add_subcommand("ffs", "Package the driver and the DXE image as a PI firmware file");
  ffs_cmd->add_option("--efi", ffs.Efi, "Driver image (.efi)")->required();
  ffs_cmd->add_option("--dxe-image,--dxe", ffs.Dxe, "DXE database image")->required();
  ffs_cmd->add_option("--out,-o", ffs.Out, "Firmware file to write")->required();
  ffs_cmd->add_option("--name", ffs.Name, "User-interface name (default Tallyman)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // Help and --version are successes; every other parse error is bad usage.
    return app.exit(e) == 0 ? tool_exit::kOk : tool_exit::kBadInput;
  }
  try {
    if (*build_cmd) return RunBuild(build);
    if (*dump_cmd) {
      dump.PeiTokenCountGiven = pei_count->count() > 0;
      return RunDump(dump);
    }
    if (*diff_cmd) return RunDiff(diff);
    return RunFfs(ffs);
  } catch (const formats::Error &e) {
    return Fail(e.what());
  }
}

#include "tools/efihost/options.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "formats/error.h"

#include "tools/efihost/script.h"
#include "tools/efihost/service_names.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"
#include "tools/version.h"

namespace efihost {
namespace {

// SERVICE:N[:STATUS]; the service part is absent for --fail-allocation.
// Throws formats::Error saying what is wrong.
FaultOption ParseFault(const std::string &text, bool allocation) {
  FaultOption parsed;
  FaultOption *fault = &parsed;
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at each colon and keeps empty parts: "SetVariable:1:EFI_DEVICE_ERROR" gives three
  // parts, "3" gives one. The push after the loop adds the text behind the last colon, so parts is
  // never empty.
  for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(text.substr(start, colon - start));
  parts.push_back(text.substr(start));
  size_t first = 0;
  if (allocation) {
    // This form has no service part, so first stays 0 and the call count is parts[0].
    fault->Service = "AllocatePool";
  } else {
    // At least two parts are required here, so once first becomes 1 the unsigned parts.size() -
    // first below cannot wrap.
    if (parts.size() < 2 || parts[0].empty())
      throw formats::Error("expected SERVICE:N[:STATUS], e.g. SetVariable:1:EFI_DEVICE_ERROR");
    fault->Service = parts[0];
    if (!IsFaultableService(fault->Service))
      throw formats::Error("\"" + fault->Service +
                           "\" is not a service the platform can fail; one of:\n" +
                           FaultableServiceList());
    first = 1;
  }
  // Counts the parts after the service: one is the call count alone, two add a status.
  // "SetVariable:1:EFI_DEVICE_ERROR" has 3 - 1 = 2.
  if (parts.size() - first < 1 || parts.size() - first > 2)
    throw formats::Error(allocation
                             ? "expected N[:STATUS], e.g. 3 or 3:EFI_OUT_OF_RESOURCES"
                             : "expected SERVICE:N[:STATUS], e.g. SetVariable:1:EFI_DEVICE_ERROR");
  // Counting starts at 1, so 0 names no call and is refused like text that is not a number.
  if (!ParseUnsigned(parts[first], &fault->Nth) || fault->Nth == 0)
    throw formats::Error("\"" + parts[first] + "\" is not a call count (1 = the first call)");
  // Without a status part ParseStatus is not called and Status keeps its default: "AllocatePool:1"
  // fails the first call with EFI_OUT_OF_RESOURCES.
  if (parts.size() - first == 2 && !ParseStatus(parts[first + 1], &fault->Status))
    throw formats::Error("\"" + parts[first + 1] + "\" is not a status name or number");
  return parsed;
}

}  // namespace

ParseOutcome ParseOptions(int argc, char **argv, Options *options) {
  CLI::App app{
      "Runs UEFI boot-service driver images (and one application after them) on the host\n"
      "platform model and reports what they did. IA-32 and x86-64 images both run;\n"
      "all images of one run must have the same width."};
  app.name("efihost");
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--fail-call" && std::string(argv[i + 1]) == "help") {
      std::cout << "Services --fail-call and FailCall can fail:\n" << FaultableServiceList();
      return ParseOutcome::ExitSuccess;
    }
  }
  app.set_version_flag("--version", std::string("efihost ") + tool_version::kVersion);
  app.footer(std::string("\nSession operations (--script, one a line; see the README):\n") +
             ScriptOperationsHelp() +
             "  (TOKEN: a number or a token name; any line may end in an expectation,\n"
             "   \"== VALUE\" or \"-> key=value ...\", and efihost exits with 3 when one fails)\n"
             "\nServices for --fail-call and FailCall:\n" +
             FaultableServiceList() + "\n" + tool_exit::kHelpTable +
             "\nExamples:\n"
             "  efihost Tallyman.efi --pcd platform.json --script session.script --list\n"
             "  efihost Tallyman.ffs --pei-image pei.img --vpd vpd.bin --vpd-address 0x70000000\n"
             "  efihost GazetteerIa32.efi --smbios smbios.bin\n"
             "  efihost JotterX64.efi --fail-call AllocatePool:1\n"
             "  efihost GazetteerX64.efi --smbios smbios.bin --save-smbios out.bin --hex\n");
  app.add_option(
         "images", options->Images,
         "Driver images (.efi or PI firmware files) in start order, then at most one application")
      ->required()
      ->type_name("IMAGE");
  app.add_option("--pei-image", options->PeiImage,
                 "PEI database image, handed over in the PCD database HOB")
      ->type_name("FILE");
  app.add_option("--dxe-image", options->DxeImage,
                 "DXE database image, served as the RAW section of the PCD driver's firmware file")
      ->type_name("FILE");
  app.add_option(
         "--pcd", options->PcdDescription,
         "A pcdimage JSON description: builds both database images (and the VPD region) on the fly")
      ->type_name("DESC.json");
  app.add_option("--variables", options->Variables, "Variable store (JSON) loaded before the run")
      ->type_name("FILE");
  app.add_option("--save-variables", options->SaveVariables,
                 "Write the variable store (JSON) here after the run ('-': standard output, "
                 "and the report goes to standard error)")
      ->type_name("FILE|-");
  app.add_option("--names", options->Names,
                 "Vendor and space names for scripts and variable files: the tokens.json "
                 "pcdimage build writes, or a description")
      ->type_name("FILE");
  app.add_option("--vpd", options->Vpd, "VPD region file, mapped at --vpd-address")
      ->type_name("FILE");
  std::string vpd_address;
  app.add_option("--vpd-address", vpd_address, "Absolute address (below 4 GiB) of the VPD region")
      ->type_name("ADDRESS");
  app.add_option("--smbios", options->Smbios,
                 "SMBIOS table as `dmidecode --dump-bin` writes it (2.x or 3.x entry point), the "
                 "entry-point file of the sysfs pair, or its directory (/sys/firmware/dmi/tables); "
                 "published in the SMBIOS table HOB")
      ->type_name("FILE|DIR");
  app.add_option("--smbios-table", options->SmbiosTable,
                 "The DMI table file that goes with an entry-point file given to --smbios")
      ->type_name("FILE");
  app.add_flag("--smbios-unchecked", options->SmbiosUnchecked,
               "Hand the --smbios table to the driver as it is, without checking its structures "
               "(length 0, no end marker...), with a warning");
  app.add_option("--save-smbios", options->SaveSmbios,
                 "Write the platform's SMBIOS database after the run, as `dmidecode --dump-bin` "
                 "writes it (entry point and table; read it with dmidecode --from-dump)")
      ->type_name("FILE");
  app.add_flag("--hex", options->Hex,
               "Show each SMBIOS record's bytes, header and strings, as `dmidecode -u` does");
  std::string expect_entry;
  app.add_option("--expect-entry", expect_entry,
                 "STATUS every entry point must return (default EFI_SUCCESS, or any when a "
                 "fault is injected); 'any' checks nothing. A miss exits with 3")
      ->type_name("STATUS|any");
  app.add_flag("-q,--quiet", options->Quiet, "Print only failures and the closing line");
  app.add_flag("-v,--verbose", options->Verbose, "Also print the inputs as they were read");
  std::vector<std::string> fail_allocation;
  std::vector<std::string> fail_call;
  app.add_option("--fail-allocation", fail_allocation,
                 "N[:STATUS]: fail the Nth AllocatePool after the platform is built (repeatable)")
      ->allow_extra_args(false)
      ->type_name("N[:STATUS]");
  app.add_option("--fail-call", fail_call,
                 "SERVICE:N[:STATUS]: fail the Nth call of a firmware service, e.g. "
                 "LocateProtocol:2 (repeatable)")
      ->allow_extra_args(false)
      ->type_name("SERVICE:N[:STATUS]");
  app.add_option("--script", options->Script,
                 "Tallyman session script run after the images start ('-' reads standard input)")
      ->type_name("FILE|-");
  app.add_flag("--list", options->List, "List the whole PCD database through Tallyman's protocols");
  app.add_flag("--json", options->Json, "Print the report as one JSON document");
  app.add_flag("--stable", options->Stable,
               "Mask the host addresses that change from run to run, so two reports can be diffed");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) {
      app.exit(e);
      return ParseOutcome::ExitSuccess;
    }
    std::cerr << "efihost: " << e.what() << "\nRun with --help for more information.\n";
    return ParseOutcome::ExitFailure;
  }

  auto usage_error = [](const std::string &message) {
    std::cerr << "efihost: " << message << "\n";
    return ParseOutcome::ExitFailure;
  };
  if (!expect_entry.empty()) {
    EFI_STATUS status = 0;
    if (expect_entry == "any")
      options->ExpectAnyEntry = true;
    else if (ParseStatus(expect_entry, &status))
      options->ExpectEntry = status;
    else
      return usage_error("--expect-entry: \"" + expect_entry +
                         "\" is not a status name or number, nor 'any'");
  }
  if (options->Quiet && options->Verbose) return usage_error("-q and -v exclude each other");
  if (options->SmbiosUnchecked && options->Smbios.empty())
    return usage_error("--smbios-unchecked needs --smbios (the table to hand over)");
  if (!vpd_address.empty()) {
    uint64_t address = 0;
    if (!ParseUnsigned(vpd_address, &address))
      return usage_error("--vpd-address: \"" + vpd_address + "\" is not a number");
    options->VpdAddress = address;
  }
  for (const auto &list : {std::make_pair("--fail-allocation", &fail_allocation),
                           std::make_pair("--fail-call", &fail_call)}) {
    for (const std::string &text : *list.second) {
      try {
        options->Faults.push_back(ParseFault(text, list.second == &fail_allocation));
      } catch (const formats::Error &e) {
        return usage_error(std::string(list.first) + " " + text + ": " + e.what());
      }
    }
  }
  if (!options->PcdDescription.empty() &&
      (!options->PeiImage.empty() || !options->DxeImage.empty()))
    return usage_error(
        "--pcd builds both database images; give it or --pei-image/--dxe-image, not both");
  if (!options->SmbiosTable.empty() && options->Smbios.empty())
    return usage_error("--smbios-table needs --smbios (the entry-point file)");
  if (!options->Vpd.empty() && !options->VpdAddress)
    return usage_error("--vpd needs --vpd-address (where the region lies)");
  if (options->Vpd.empty() && options->VpdAddress)
    return usage_error("--vpd-address needs --vpd (the region's contents)");
  return ParseOutcome::Run;
}

}  // namespace efihost

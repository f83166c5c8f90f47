// efihost-worker-32 / efihost-worker-64: the process that hosts the images.
// Everything is read and checked before the platform is built, and the
// platform is complete before the first entry point runs.
#include <iostream>
#include <new>

#include "formats/error.h"
#include "pcd/pcd_protocols.h"
#include "runtime/uefi/smbios.h"
#include "tools/efihost/expectation.h"
#include "tools/efihost/host_run.h"
#include "tools/efihost/pcd_listing.h"
#include "tools/efihost/report.h"
#include "tools/efihost/session.h"
#include "tools/efihost/smbios_save.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"

namespace {

using namespace efihost;

// What went wrong in a run, for the closing line and standard error.
struct Outcome {
  int ExitCode = kExitOk;
  std::vector<std::string> Failures;

  // Records a failure; the first failure's code is the run's.
  void Fail(int code, const std::string &message) {
    // Later failures are listed but leave the code alone: a failed entry check followed by a fault
    // in the session still exits with kExitCheckFailed. The order in which the run's steps call
    // Fail therefore decides the exit code.
    if (ExitCode == kExitOk) ExitCode = code;
    Failures.push_back(message);
  }
};

// Where the report goes: standard output, unless standard output carries
// the variable file (--save-variables -).
std::ostream *report = &std::cout;

// Runs the session line by line, each line's output flushed before the next
// runs; a fault ends the session with its line. Every unmet expectation is
// also named on standard error.
void RunSession(HostRun &run, const RunInputs &inputs, const PcdProtocols &protocols,
                const Options &options, nlohmann::ordered_json *document, Outcome *outcome) {
  Session session(run.Plat(), protocols,
                  [&run](const void *address) { return run.ReadableAt(address); });
  session.NameGuids(inputs.GuidNames);
  // Asked once for the whole script before its first operation, so a script that needs an absent
  // table runs nothing instead of stopping halfway.
  if (std::optional<std::string> missing =
          session.MissingTable(inputs.Script, inputs.ScriptSource)) {
    std::cerr << "efihost: " << *missing << "\n";
    outcome->Fail(kExitScriptError, *missing);
    return;
  }
  const bool json = options.Json;
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  if (!json && !options.Quiet)
    *report << "== session " << inputs.ScriptSource << "\n" << std::flush;
  size_t unmet = 0;
  for (const Operation &op : inputs.Script) {
    ResultRecord record;
    // Guarded hands back the fault's text, or nothing when the operation returned. The record is
    // declared outside the lambda so that it outlives the call.
    std::optional<std::string> fault = run.Guarded([&] { record = session.Run(op); });
    if (fault) {
      session.Abandon();
      // A fault can leave the record half filled, so it is rebuilt from the operation alone, with
      // the fault as its only result. Unmet stays unset, so a faulting line counts as a fault and
      // not also as an unmet expectation.
      record = ResultRecord{};
      record.Line = op.Line;
      record.Text = op.CallText;
      record.Expect = op.ExpectText;
      record.Result.Add("fault", Quoted(*fault));
    } else {
      record.Unmet = UnmetExpectation(op, record.Result);
    }
    if (record.Unmet) {
      ++unmet;
      std::cerr << "efihost: " << inputs.ScriptSource << ":" << op.Line
                << ": expectation not met: " << op.CallText << " [expect " << op.ExpectText
                << "]: wanted " << *record.Unmet << "\n";
    }
    if (json)
      results.push_back(record.Json());
    else if (!options.Quiet || fault || record.Unmet)
      *report << record.TextLines() << std::flush;
    // Checked after the record has been stored or printed, so the report's last session line is
    // the one that faulted.
    if (fault) {
      outcome->Fail(kExitImageFault,
                    inputs.ScriptSource + ":" + std::to_string(op.Line) + ": " + *fault);
      if (!json) *report << "== session stopped: the image state after a fault is unknown\n";
      break;
    }
  }
  if (json) (*document)["session"] = results;
  // However many expectations failed, they make one entry in the outcome, such as "session: 2
  // expectations not met". When a fault also ended the session it was recorded first, so
  // kExitImageFault takes precedence over kExitCheckFailed here.
  if (unmet != 0) {
    std::string text =
        std::to_string(unmet) + " expectation" + (unmet == 1 ? "" : "s") + " not met";
    if (!json) *report << "== session: " << text << "\n";
    outcome->Fail(kExitCheckFailed, "session: " + text);
  }
}

void RunList(HostRun &run, const PcdProtocols &protocols, const Options &options,
             nlohmann::ordered_json *document, Outcome *outcome) {
  if (!protocols.Any()) {
    std::string message = "--list needs Tallyman's protocols, and no image installed them";
    std::cerr << "efihost: " << message << "\n";
    outcome->Fail(kExitScriptError, message);
    return;
  }
  std::vector<ListedToken> tokens;
  // tokens is assigned only once ListDatabase returns. A fault inside it leaves the list empty,
  // and the empty listing is still reported, followed by the fault's text.
  std::optional<std::string> fault = run.Guarded([&] {
    tokens = ListDatabase(
        run.Plat(), protocols, [&run](const void *address) { return run.ReadableAt(address); },
        &run.Inputs().Catalog);
  });
  if (options.Json) {
    (*document)["list"] = ListingJson(tokens);
    if (fault) (*document)["list_fault"] = *fault;
  } else {
    if (!options.Quiet)
      *report << "== PCD database (GetNextToken / GetNextTokenSpace / GetInfo)\n"
              << ListingTable(tokens);
    if (fault) *report << "== list stopped: " << *fault << "\n";
  }
  if (fault) outcome->Fail(kExitImageFault, "--list: " + *fault);
}

// Why an image likely answered as it did, when an input it needs is absent.
std::optional<std::string> EntryHint(const HostRun &run, const ImageObservation &seen) {
  const RunInputs &inputs = run.Inputs();
  // Only EFI_NOT_FOUND is explained. The SMBIOS cause is tested first, so an image that matches
  // both conditions gets that hint alone.
  if (seen.Status != EFI_NOT_FOUND) return std::nullopt;
  if (seen.ReadsSmbiosTable && inputs.SmbiosPath.empty())
    return "no SMBIOS table was given, and without one Gazetteer finds no SMBIOS_TABLE_GUID "
           "HOB and answers EFI_NOT_FOUND: give one with --smbios FILE (samples/smbios.bin is "
           "an example)";
  if (seen.PcdDriver && inputs.DxeForTallyman().empty())
    return "no DXE database image was given, and without one Tallyman answers "
           "EFI_NOT_FOUND: give --pcd DESC.json, --dxe-image FILE, or a firmware file that "
           "carries one";
  return std::nullopt;
}

// Each entry status against what the run expects of it.
void CheckEntries(const HostRun &run, const Options &options, Outcome *outcome) {
  for (const ImageObservation &seen : run.Observations()) {
    // A faulted image has no status worth comparing, so it gets neither a hint nor a second
    // failure.
    if (seen.Fault) {
      outcome->Fail(kExitImageFault, seen.Label + ": " + *seen.Fault);
      continue;
    }
    std::optional<std::string> hint = EntryHint(run, seen);
    if (hint) std::cerr << "efihost: hint: " << seen.Label << ": " << *hint << "\n";
    // An explicit --expect-entry status is compared even when faults are injected. Without one,
    // injected faults may change what an entry point returns, so any status is accepted; with no
    // injection the wanted status is EFI_SUCCESS.
    if (options.ExpectAnyEntry || (!options.ExpectEntry && !options.Faults.empty())) continue;
    EFI_STATUS wanted = options.ExpectEntry.value_or(EFI_SUCCESS);
    if (seen.Status == wanted) continue;
    std::string message = seen.Label + ": the entry point returned " + StatusName(seen.Status) +
                          ", expected " + StatusName(wanted) +
                          (options.ExpectEntry ? " (--expect-entry)"
                                               : " (no fault was injected; --expect-entry "
                                                 "STATUS or any accepts another answer)");
    std::cerr << "efihost: " << message << "\n";
    outcome->Fail(kExitCheckFailed, message);
  }
}

// The SMBIOS version the saved dump states: the given table's, else 2.8.
std::pair<uint8_t, uint8_t> SmbiosVersion(const HostRun &run) {
  const LoadedSmbiosTable *table = run.SmbiosTable();
  if (table == nullptr) return {2, 8};
  const auto *ep = reinterpret_cast<const SMBIOS_TABLE_ENTRY_POINT *>(table->EntryPoint());
  return {ep->MajorVersion, ep->MinorVersion};
}

void SaveOutputs(HostRun &run, const Options &options, Outcome *outcome) {
  // A session that could not run leaves no file behind.
  if (outcome->ExitCode != kExitOk && outcome->ExitCode != kExitCheckFailed) return;
  // Reached after a clean run or one that only failed checks. Both saves share this try, so if the
  // variable file cannot be written the SMBIOS dump is not attempted.
  try {
    if (!options.SaveVariables.empty())
      SaveVariableFile(options.SaveVariables, run.Plat().Variables().All());
    if (!options.SaveSmbios.empty()) {
      std::pair<uint8_t, uint8_t> version = SmbiosVersion(run);
      SaveSmbiosDatabase(options.SaveSmbios, run.Smbios(), version.first, version.second);
    }
  } catch (const formats::Error &e) {
    std::cerr << "efihost: " << e.what() << "\n";
    outcome->Fail(kExitBadInput, e.what());
  }
}

std::string ClosingLine(const Outcome &outcome) {
  // Exit code 3 with two failures gives "== result: exit 3: 2 failures", then each message on its
  // own indented line.
  std::string line = "== result: exit " + std::to_string(outcome.ExitCode);
  if (outcome.Failures.empty()) return line + ", every check met\n";
  line += ": " + std::to_string(outcome.Failures.size()) + " failure" +
          (outcome.Failures.size() == 1 ? "" : "s") + "\n";
  for (const std::string &failure : outcome.Failures) line += "   " + failure + "\n";
  return line;
}

int Run(const Options &options) {
  SetStableOutput(options.Stable);
  SetReportDetail(ReportDetail{options.Hex, options.Quiet});
  // Has to happen before anything is written to the report; otherwise report text would mix with
  // the variable file's JSON on standard output.
  if (options.SaveVariables == "-") report = &std::cerr;
  RunInputs inputs = ReadInputs(options);
  for (const std::string &warning : InputWarnings(inputs))
    std::cerr << "efihost: warning: " << warning << "\n";
  if (options.Verbose && !options.Json) *report << InputsText(inputs);
  // ReadInputs has thrown by now if an input is unusable, so no image has been started in that
  // case. Prepare must come before StartImages, which runs the entry points.
  HostRun run(inputs);
  run.Prepare();
  run.StartImages(options.Faults);

  nlohmann::ordered_json document;
  if (options.Json) {
    if (options.Verbose) document["inputs"] = InputsJson(inputs);
    document["images"] = ImagesJson(run);
  } else {
    *report << ImagesText(run) << std::flush;
  }

  Outcome outcome;
  CheckEntries(run, options, &outcome);
  // Looked up only after StartImages, because the images' entry points are what install these
  // protocols.
  PcdProtocols protocols = LocatePcdProtocols(run.Plat());
  if (!inputs.Script.empty() && !run.Faulted())
    RunSession(run, inputs, protocols, options, &document, &outcome);
  // kExitScriptError here means the session lacked a table it needs; the listing is then skipped.
  // Unmet expectations do not prevent it.
  if (options.List && !run.Faulted() && outcome.ExitCode != kExitScriptError)
    RunList(run, protocols, options, &document, &outcome);
  // Runs before the result is composed, so a failed save still appears among the failures and can
  // set the exit code.
  SaveOutputs(run, options, &outcome);

  if (options.Json) {
    document["platform"] = PlatformJson(run);
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
    for (const std::string &failure : outcome.Failures) failures.push_back({{"message", failure}});
    document["result"] = {{"exit_code", outcome.ExitCode}, {"failures", failures}};
    // Strings from the images (SMBIOS texts, console output) need not be
    // UTF-8; the document must stay valid JSON.
    *report << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << "\n";
  } else {
    *report << PlatformText(run) << ClosingLine(outcome);
  }
  return outcome.ExitCode;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  switch (ParseOptions(argc, argv, &options)) {
    case ParseOutcome::ExitSuccess: return kExitOk;
    case ParseOutcome::ExitFailure: return kExitBadInput;
    case ParseOutcome::Run: break;
  }
  try {
    // Errors thrown while reading inputs or running arrive here as exceptions. std::bad_alloc
    // derives from std::exception, so its handler has to stay ahead of the general one to give its
    // own message.
    return Run(options);
  } catch (const formats::Error &e) {
    std::cerr << "efihost: " << e.what() << "\n";
    return kExitBadInput;
  } catch (const std::bad_alloc &) {
    // Output and memory follow the inputs' size; an input this large is
    // refused rather than let the process abort.
    std::cerr << "efihost: out of memory: the inputs need more memory than this "
              << sizeof(void *) * 8 << "-bit worker can have\n";
    return kExitBadInput;
  } catch (const std::exception &e) {
    std::cerr << "efihost: " << e.what() << "\n";
    return kExitBadInput;
  }
}

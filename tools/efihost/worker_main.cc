// efihost-worker-32 / efihost-worker-64: the process that hosts the images.
// Everything is read and checked before the platform is built, and the
// platform is complete before the first entry point runs.
#include <iostream>

#include "formats/error.h"
#include "tools/efihost/expectation.h"
#include "tools/efihost/host_run.h"
#include "tools/efihost/pcd_listing.h"
#include "tools/efihost/report.h"
#include "tools/efihost/session.h"
#include "tools/efihost/text_util.h"

namespace {

using namespace efihost;

// Runs the session line by line, each line's output flushed before the next
// runs; a fault ends the session with its line. Counts unmet expectations.
int RunSession(HostRun &run, const RunInputs &inputs, const PcdProtocols &protocols, bool json,
               nlohmann::ordered_json *document, size_t *unmet) {
  // The lambda holds `run` by reference, so `run` must outlive the session. Run keeps it on its
  // own stack for the whole call.
  Session session(run.Plat(), protocols,
                  [&run](const void *address) { return run.ReadableAt(address); });
  session.NameGuids(inputs.GuidNames);
  // Checked once for the whole script before its first line runs, so a script that lacks a
  // protocol prints no session heading and adds no "session" entry to the document.
  if (std::optional<std::string> missing =
          session.MissingTable(inputs.Script, inputs.ScriptSource)) {
    std::cerr << "efihost: " << *missing << "\n";
    return kExitScriptError;
  }
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  if (!json) std::cout << "== session " << inputs.ScriptSource << "\n" << std::flush;
  int exit_code = kExitOk;
  for (const Operation &op : inputs.Script) {
    ResultRecord record;
    // Guarded hands a fault back as text instead of letting it end the host, so the report below
    // can still be written.
    std::optional<std::string> fault = run.Guarded([&] { record = session.Run(op); });
    if (fault) {
      session.Abandon();
      // Starts from an empty record, because the interrupted call may not have filled one. Line
      // and text come from the script, and a faulted line's expectation is not evaluated, so it
      // does not add to `unmet`.
      record = ResultRecord{};
      record.Line = op.Line;
      record.Text = op.Text;
      record.Result.Add("fault", Quoted(*fault));
      exit_code = kExitImageFault;
    } else {
      record.Unmet = UnmetExpectation(op, record.Result);
      if (record.Unmet) ++*unmet;
    }
    if (json)
      results.push_back(record.Json());
    else
      std::cout << record.TextLines() << std::flush;
    // The break comes after the record is stored or printed, so the faulting line is the last one
    // in the report.
    if (fault) {
      if (!json) std::cout << "== session stopped: the image state after a fault is unknown\n";
      break;
    }
  }
  // Unmet expectations do not change the code returned here. The count goes back through `unmet`,
  // and Run turns it into an exit code at the very end.
  if (json) (*document)["session"] = results;
  if (*unmet != 0 && !json)
    std::cout << "== session: " << *unmet << " expectation" << (*unmet == 1 ? "" : "s")
              << " not met\n";
  return exit_code;
}

int RunList(HostRun &run, const PcdProtocols &protocols, bool json,
            nlohmann::ordered_json *document) {
  if (!protocols.Any()) {
    std::cerr << "efihost: --list needs Tallyman's protocols, and no image installed them\n";
    return kExitScriptError;
  }
  std::vector<ListedToken> tokens;
  // `tokens` is assigned when ListDatabase returns, so a fault inside it leaves the list empty.
  // The output then holds an empty listing and the fault text.
  std::optional<std::string> fault = run.Guarded([&] {
    tokens = ListDatabase(
        run.Plat(), protocols, [&run](const void *address) { return run.ReadableAt(address); },
        &run.Inputs().Catalog);
  });
  if (json) {
    (*document)["list"] = ListingJson(tokens);
    if (fault) (*document)["list_fault"] = *fault;
  } else {
    std::cout << "== PCD database (GetNextToken / GetNextTokenSpace / GetInfo)\n"
              << ListingTable(tokens);
    if (fault) std::cout << "== list stopped: " << *fault << "\n";
  }
  return fault ? kExitImageFault : kExitOk;
}

int Run(const Options &options) {
  SetStableOutput(options.Stable);
  RunInputs inputs = ReadInputs(options);
  for (const std::string &warning : InputWarnings(inputs))
    std::cerr << "efihost: warning: " << warning << "\n";
  HostRun run(inputs);
  run.Prepare();
  run.StartImages(options.Faults);

  nlohmann::ordered_json document;
  if (options.Json) {
    document["images"] = ImagesJson(run);
  } else {
    std::cout << ImagesText(run) << std::flush;
  }

  PcdProtocols protocols = LocatePcdProtocols(run.Plat());
  // From here each stage runs only while the code is still kExitOk: session, list, then saving
  // variables. The platform report is printed in every case, even after a fault.
  int exit_code = run.Faulted() ? kExitImageFault : kExitOk;
  size_t unmet = 0;
  if (!inputs.Script.empty() && exit_code == kExitOk)
    exit_code = RunSession(run, inputs, protocols, options.Json, &document, &unmet);
  if (options.List && exit_code == kExitOk)
    exit_code = RunList(run, protocols, options.Json, &document);

  // A session that could not run leaves no variable file behind.
  if (exit_code == kExitOk && !options.SaveVariables.empty()) {
    // Caught here and not left to main, so a failed save still lets the platform report and the
    // JSON document be printed.
    try {
      SaveVariableFile(options.SaveVariables, run.Plat().Variables().All());
    } catch (const formats::Error &e) {
      std::cerr << "efihost: " << e.what() << "\n";
      exit_code = kExitBadInput;
    }
  }

  if (options.Json) {
    document["platform"] = PlatformJson(run);
    std::cout << document.dump(2) << "\n";
  } else {
    std::cout << PlatformText(run);
  }
  // Applied last, and only over kExitOk. Two unmet expectations do not stop the list or the save,
  // yet end in kExitCheckFailed; with a fault as well, kExitImageFault stays.
  if (exit_code == kExitOk && unmet != 0) exit_code = kExitCheckFailed;
  return exit_code;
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
    return Run(options);
  } catch (const formats::Error &e) {
    std::cerr << "efihost: " << e.what() << "\n";
    return kExitBadInput;
  }
}

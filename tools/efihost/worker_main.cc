// efihost-worker-32 / efihost-worker-64: the process that hosts the images.
// Everything is read and checked before the platform is built, and the
// platform is complete before the first entry point runs.
#include <iostream>

#include "tools/efihost/host_run.h"
#include "tools/efihost/pcd_listing.h"
#include "tools/efihost/report.h"
#include "tools/efihost/session.h"
#include "tools/efihost/text_util.h"

namespace {

int Fail(const std::string &message, int code) {
  std::cerr << "efihost: " << message << "\n";
  return code;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace efihost;
  Options options;
  switch (ParseOptions(argc, argv, &options)) {
    case ParseOutcome::ExitSuccess: return kExitOk;
    case ParseOutcome::ExitFailure: return kExitBadInput;
    case ParseOutcome::Run: break;
  }
  RunInputs inputs;
  std::string error;
  if (!ReadInputs(options, &inputs, &error)) return Fail(error, kExitBadInput);

  HostRun run(inputs);
  if (!run.Prepare(&error)) return Fail(error, kExitBadInput);
  run.StartImages(options.Faults);

  nlohmann::ordered_json document;
  if (options.Json) {
    document["images"] = ImagesJson(run);
  } else {
    std::cout << ImagesText(run) << std::flush;
  }

  PcdProtocols protocols = LocatePcdProtocols(run.Plat());
  int exit_code = kExitOk;
  if (!inputs.Script.empty()) {
    Session session(run.Plat(), protocols);
    if (!session.CheckTables(inputs.Script, inputs.ScriptSource, &error)) {
      std::cerr << "efihost: " << error << "\n";
      exit_code = kExitScriptError;
    } else {
      nlohmann::ordered_json results = nlohmann::ordered_json::array();
      if (!options.Json) std::cout << "== session " << inputs.ScriptSource << "\n";
      for (const Operation &op : inputs.Script) {
        ResultRecord record = session.Run(op);
        if (options.Json)
          results.push_back(record.Json());
        else
          std::cout << record.TextLines() << std::flush;
      }
      if (options.Json) document["session"] = results;
    }
  }

  if (options.List && exit_code == kExitOk) {
    if (!protocols.Any()) {
      std::cerr << "efihost: --list needs Tallyman's protocols, and no image installed them\n";
      exit_code = kExitScriptError;
    } else {
      std::vector<ListedToken> tokens = ListDatabase(run.Plat(), protocols);
      if (options.Json) {
        document["list"] = ListingJson(tokens);
      } else {
        std::cout << "== PCD database (GetNextToken / GetNextTokenSpace / GetInfo)\n"
                  << ListingTable(tokens);
      }
    }
  }

  // A session that could not run leaves no variable file behind.
  if (exit_code == kExitOk && !options.SaveVariables.empty() &&
      !SaveVariableFile(options.SaveVariables, run.Plat().Variables().All(), &error)) {
    std::cerr << "efihost: " << error << "\n";
    exit_code = kExitBadInput;
  }

  if (options.Json) {
    document["platform"] = PlatformJson(run);
    std::cout << document.dump(2) << "\n";
  } else {
    std::cout << PlatformText(run);
  }
  return exit_code;
}

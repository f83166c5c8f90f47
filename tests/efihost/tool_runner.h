// Runs a command-line tool as a user would and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace efihost_test {

struct ToolResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

ToolResult RunTool(const std::string &tool, const std::vector<std::string> &args,
                   const std::string &stdin_text = "");

std::string ReadText(const std::string &path);
void WriteText(const std::string &path, const std::string &text);
// A fresh directory for one test's files.
std::string ScratchDir(const std::string &name);

// What docs/schemas/efihost-report.schema.json finds wrong with an efihost
// --json document (python3-jsonschema); empty when it is valid.
std::string SchemaProblems(const std::string &json_text);

std::string Image(const std::string &name);     // a built driver image
std::string Sample(const std::string &name);    // a file of samples/
std::string Expected(const std::string &name);  // a file of tests/efihost/expected/

}  // namespace efihost_test

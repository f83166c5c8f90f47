/*
 * Runs a program through the system shell with its standard streams tied to files, then reads
 * those files back into strings. RunTool and SchemaProblems each begin by emptying a scratch
 * directory of fixed name, so calls that share a build tree must not overlap. SchemaProblems
 * writes its document first and then has RunTool start the checker on it.
 */
#include "tool_runner.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace efihost_test {
namespace {

std::string ShellQuoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

}  // namespace

std::string ReadText(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened reads as "", just like an empty one.
  text << file.rdbuf();
  return text.str();
}

void WriteText(const std::string &path, const std::string &text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Buffered data may fail to reach the disk only at the flush, which also reports a failed open.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ScratchDir(const std::string &name) {
  std::string dir = std::string(BINARY_DIR) + "/tests/efihost/scratch/" + name;
  std::string command = "rm -rf " + ShellQuoted(dir) + " && mkdir -p " + ShellQuoted(dir);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make " + dir);
  return dir;
}

ToolResult RunTool(const std::string &tool, const std::vector<std::string> &args,
                   const std::string &stdin_text) {
  std::string dir = ScratchDir("run");
  WriteText(dir + "/stdin", stdin_text);
  std::string command = ShellQuoted(tool);
  for (const std::string &arg : args) command += " " + ShellQuoted(arg);
  command += " <" + ShellQuoted(dir + "/stdin") + " >" + ShellQuoted(dir + "/stdout") + " 2>" +
             ShellQuoted(dir + "/stderr");
  int status = std::system(command.c_str());
  ToolResult result;
  // A signal is reported the way shells do it: 9 gives 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Out = ReadText(dir + "/stdout");
  result.Err = ReadText(dir + "/stderr");
  return result;
}

std::string SchemaProblems(const std::string &json_text) {
  // This cannot be "run", because RunTool empties that directory before the checker would read the
  // document.
  std::string dir = ScratchDir("schema");
  WriteText(dir + "/document.json", json_text);
  // Debian's python3-jsonschema serves the system interpreter, which need
  // not be the python3 first on PATH.
  ToolResult result = RunTool("/usr/bin/python3",
                              {std::string(SOURCE_DIR) + "/tests/efihost/check_schema.py",
                               std::string(SOURCE_DIR) + "/docs/schemas/efihost-report.schema.json",
                               dir + "/document.json"});
  // The exit code is appended so that a checker that fails without output still gives a non-empty
  // result.
  if (result.ExitCode == 0) return "";
  return result.Out + result.Err + "(exit " + std::to_string(result.ExitCode) + ")";
}

std::string Image(const std::string &name) { return std::string(EFI_IMAGE_DIR) + "/" + name; }
std::string Sample(const std::string &name) { return std::string(SOURCE_DIR) + "/samples/" + name; }
std::string Expected(const std::string &name) {
  return std::string(SOURCE_DIR) + "/tests/efihost/expected/" + name;
}

}  // namespace efihost_test

// Where a tool finds the files that come with it, built or installed. In the
// build tree the workers sit beside efihost and the documents are in the
// source tree; `cmake --install` puts the workers under libexec and the
// documents under share/doc, at paths relative to the tool's own directory
// that the build passes in (TOOLS_LIBEXEC_FROM_BIN, TOOLS_DOC_FROM_BIN).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace install_layout {

// The directory of the running program ("." if it cannot be told).
inline std::string OwnDirectory() {
  std::vector<char> path(4096);
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return ".";
  std::string text(path.data(), static_cast<size_t>(length));
  size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The program `name` that comes with this tool: beside it (the build tree),
// else in the installed libexec directory.
inline std::string CompanionProgram(const std::string &name) {
  std::string own = OwnDirectory();
  std::string beside = own + "/" + name;
#if defined(TOOLS_LIBEXEC_FROM_BIN)
  std::string installed = own + "/" TOOLS_LIBEXEC_FROM_BIN "/" + name;
  if (!Exists(beside) && Exists(installed)) return installed;
#endif
  return beside;
}

// The document `relative` (a path under the source tree's docs/): the
// installed copy, else the source tree's, else the relative path itself.
inline std::string Document(const std::string &relative) {
#if defined(TOOLS_DOC_FROM_BIN)
  std::string installed = OwnDirectory() + "/" TOOLS_DOC_FROM_BIN "/" + relative;
  if (Exists(installed)) {
    std::vector<char> resolved(4096);
    if (realpath(installed.c_str(), resolved.data()) != nullptr) return resolved.data();
    return installed;
  }
#endif
#if defined(SOURCE_DIR)
  std::string source = std::string(SOURCE_DIR) + "/" + relative;
  if (Exists(source)) return source;
#endif
  return relative;
}

}  // namespace install_layout

// The one way host code reports a failure: a function returns its result and
// throws Error with a message that names what is wrong. Each tool catches it at
// its boundary (main) and the platform model at its service barrier, since no
// exception may cross a loaded image's frames.
#pragma once

#include <stdexcept>
#include <string>

namespace formats {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The same failure with `where` (a file name, an offset) in front.
inline Error Within(const std::string &where, const Error &inner) {
  return Error(where + ": " + inner.what());
}

}  // namespace formats

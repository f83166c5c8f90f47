// Session lines as regression tests: "OP ... == VALUE" and "OP ... ->
// key=value ...". A number matches in any base, a status with or without
// its EFI_ prefix, anything else as written.
#pragma once

#include <optional>
#include <string>

#include "tools/efihost/result_line.h"
#include "tools/efihost/script.h"

namespace efihost {

// What was wanted and what came, "value=0x1e (got value=0xa)", when the
// result misses the operation's expectation; nothing when it meets it.
std::optional<std::string> UnmetExpectation(const Operation &op, const Fields &result);

}  // namespace efihost

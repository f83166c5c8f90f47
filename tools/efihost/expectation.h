// Session lines as regression tests: "OP ... == VALUE" and "OP ... ->
// key=value ...". A number matches in any base, a status with or without
// its EFI_ prefix, anything else as written.
#pragma once

#include <string>

#include "tools/efihost/result_line.h"
#include "tools/efihost/script.h"

namespace efihost {

// "" when the operation expects nothing or the result meets it; otherwise
// what was wanted and what came, "value=0x1e (got value=0xa)".
std::string UnmetExpectation(const Operation &op, const Fields &result);

}  // namespace efihost

// The version both host tools report with --version.
#pragma once

namespace tool_version {
constexpr const char *kVersion = "1.1.0";
}

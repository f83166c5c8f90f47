// efihost's session-script reader: the bytes are the script. It parses or
// throws formats::Error listing the bad lines; anything else is a finding, and so is memory out of
// proportion to the input (tool_bounds.h).
#include <string>

#include "formats/error.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/tool_bounds.h"
#include "tools/efihost/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz::HeapMeter heap;
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    (void)efihost::ParseScript(text, "fuzz", efihost::ScriptContext{});
  } catch (const formats::Error &) {
  }
  fuzz::CheckToolMemory(heap, size);
  return 0;
}

// efihost's variable-file reader: the bytes are the file. It loads or throws
// formats::Error; anything else is a finding.
#include "formats/error.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/tool_readers.h"
#include "tools/efihost/variable_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::MemoryFile file(data, size);
  if (!file.Ok()) return 0;
  try {
    (void)efihost::LoadVariableFile(file.Path(), {});
  } catch (const formats::Error &) {
  }
  return 0;
}

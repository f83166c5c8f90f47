// efihost's SMBIOS-dump reader: the bytes are the dump file. It loads the
// table or throws formats::Error; anything else is a finding, and so is memory out of
// proportion to the input (tool_bounds.h).
#include <memory>

#include "formats/error.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/tool_bounds.h"
#include "tests/fuzz/tool_readers.h"
#include "tools/efihost/smbios_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz::HeapMeter heap;
  fuzz::MemoryFile file(data, size);
  if (!file.Ok()) return 0;
  try {
    std::unique_ptr<efihost::LoadedSmbiosTable> table = efihost::LoadSmbiosDump(file.Path());
    FUZZ_CHECK(table != nullptr);
  } catch (const formats::Error &) {
  }
  fuzz::CheckToolMemory(heap, size);
  return 0;
}

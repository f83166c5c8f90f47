// efihost's SMBIOS-dump reader: the bytes are the dump file. It loads the
// table or refuses it with a message.
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/tool_readers.h"
#include "tools/efihost/smbios_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::MemoryFile file(data, size);
  if (!file.Ok()) return 0;
  std::unique_ptr<efihost::LoadedSmbiosTable> table;
  std::string error;
  if (!efihost::LoadSmbiosDump(file.Path(), &table, &error)) {
    FUZZ_CHECK(!error.empty(), "a refusal without a message");
  }
  return 0;
}

// pcdimage's image dump: the bytes are a database image. The dump reads it
// bounds-checked and lists what is inconsistent, so every input gives a dump;
// only formats::Error for bytes that are no database image at all is a
// refusal.
#include <string>
#include <vector>

#include "formats/error.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/pcdimage/pcdimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  try {
    (void)pcdimage::DumpImageText(image);
  } catch (const formats::Error &) {
  }
  return 0;
}

// pcdimage's image dump: the bytes are a database image. The dump reads it
// bounds-checked and lists what is inconsistent, so every input gives a dump;
// only formats::Error for bytes that are no database image at all is a
// refusal. Its JSON form serialises (every text valid UTF-8). Its text and the memory it takes stay
// proportional to the image (tool_bounds.h).
#include <string>
#include <vector>

#include "formats/error.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/tool_bounds.h"
#include "tools/pcdimage/pcdimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  const fuzz::HeapMeter heap;
  try {
    const nlohmann::json dump = pcdimage::DumpImage(image);
    // --json prints it: every text in it must be valid UTF-8 (dump() throws
    // otherwise, and the tool would abort).
    fuzz::CheckToolOutput(dump.dump().size(), size);
    const std::string text = pcdimage::DumpJsonToText(dump);
    fuzz::CheckToolOutput(text.size(), size);
  } catch (const formats::Error &) {
  }
  fuzz::CheckToolMemory(heap, size);
  return 0;
}

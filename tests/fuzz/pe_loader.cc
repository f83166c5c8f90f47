// The PE loader on hostile files: the bytes are an image file. A refused file
// leaves nothing behind in the platform; an accepted one is mapped whole, with
// its loaded-image record describing the mapping on a new handle, and agrees
// with the header reader on its machine. No image code runs.
#include <string>
#include <vector>

#include "formats/error.h"
#include "formats/pe_image.h"
#include "platform/pe_loader.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  bool headers_read = true;
  uint16_t machine = 0;
  try {
    machine = formats::PeImageMachine(file);
  } catch (const formats::Error &) {
    headers_read = false;
  }

  platform::Platform plat;
  const size_t handles_before = plat.Boot().Handles().size();
  try {
    platform::LoadedPeImage image = platform::LoadPeImage(plat, file, nullptr);
    FUZZ_CHECK(headers_read && image.Machine == machine);
    FUZZ_CHECK(image.Base != nullptr && image.Size != 0);
    FUZZ_CHECK(image.EntryRva < image.Size);
    FUZZ_CHECK(image.LoadedImage != nullptr && image.LoadedImage->ImageBase == image.Base &&
               image.LoadedImage->ImageSize == image.Size);
    FUZZ_CHECK(plat.Boot().FindProtocol(image.ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID) ==
               image.LoadedImage);
    FUZZ_CHECK(plat.Boot().Handles().size() == handles_before + 1);
  } catch (const formats::Error &) {
    FUZZ_CHECK(plat.Boot().Handles().size() == handles_before, "a refused image left a handle");
  }
  FUZZ_CHECK(plat.Misuse().empty());
  return 0;
}

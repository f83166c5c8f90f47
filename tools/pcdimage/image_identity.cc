// Whether a file is a database image at all. Whether its content is one the
// driver accepts is the driver's own start-up checks' question.
#include <algorithm>
#include <cstring>

#include "formats/error.h"
#include "pcd/image_format.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {

void CheckIsDatabaseImage(const std::vector<uint8_t> &bytes) {
  if (bytes.size() < PCD_HEADER_SIZE)
    throw formats::Error("not a database image: " + std::to_string(bytes.size()) +
                         " bytes, fewer than the " + std::to_string(PCD_HEADER_SIZE) +
                         "-byte header");
  bool signature = std::memcmp(bytes.data(), &PCD_IMAGE_SIGNATURE_GUID, sizeof(EFI_GUID)) == 0;
  bool empty = std::all_of(bytes.begin(), bytes.begin() + PCD_HEADER_SIZE,
                           [](uint8_t byte) { return byte == 0; });
  if (!signature && !empty)
    throw formats::Error("not a database image: its first 16 bytes are not the signature " +
                         FormatGuid(PCD_IMAGE_SIGNATURE_GUID) + " (nor is the header all zero)");
}

}  // namespace pcdimage

// The driver's own firmware file: its PE32 image, the DXE database image as
// its raw section, and its user-interface name.
#include <stdexcept>

#include "pcd/pcd_protocols.h"
#include "platform/firmware_volume.h"
#include "runtime/uefi/ffs.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {

std::vector<uint8_t> BuildDriverFfs(const std::vector<uint8_t> &efi_bytes,
                                    const std::vector<uint8_t> &dxe_image,
                                    const std::string &ui_name) {
  std::vector<platform::FfsSection> sections = {
      {EFI_SECTION_PE32, efi_bytes},
      {EFI_SECTION_RAW, dxe_image},
      {EFI_SECTION_USER_INTERFACE, platform::UserInterfaceSectionData(ui_name)},
  };
  try {
    return platform::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER, sections);
  } catch (const std::length_error &) {
    return {};  // beyond the 3-byte sizes of the file and section headers
  }
}

}  // namespace pcdimage

// The driver's own firmware file: its PE32 image, the DXE database image as
// its raw section, and its user-interface name.
#include "formats/error.h"
#include "formats/ffs.h"
#include "pcd/pcd_protocols.h"
#include "runtime/uefi/ffs.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {

std::vector<uint8_t> BuildDriverFfs(const std::vector<uint8_t> &efi_bytes,
                                    const std::vector<uint8_t> &dxe_image,
                                    const std::string &ui_name) {
  std::vector<formats::FfsSection> sections = {
      {EFI_SECTION_PE32, efi_bytes},
      {EFI_SECTION_RAW, dxe_image},
      {EFI_SECTION_USER_INTERFACE, formats::UserInterfaceSectionData(ui_name)},
  };
  try {
    return formats::BuildFfsFile(PCD_DRIVER_FILE_GUID, EFI_FV_FILETYPE_DRIVER, sections);
  } catch (const formats::Error &) {  // beyond the 3-byte sizes of the file and section headers
    // Header, then each section's 4-byte header and data on 4-byte boundaries.
    uint64_t size = FFS_FILE_HEADER_SIZE;
    for (const formats::FfsSection &section : sections)
      size = (size + 3) / 4 * 4 + 4 + section.Data.size();
    throw formats::Error("the firmware file would be " + std::to_string(size) +
                         " bytes, more than the 16 MiB (16777215 bytes) its header can state");
  }
}

}  // namespace pcdimage

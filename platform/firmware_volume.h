// A firmware volume made of real PI FFS files (formats/ffs.h), served through
// EFI_FIRMWARE_VOLUME2_PROTOCOL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/ffs.h"
#include "runtime/uefi/firmware_volume2.h"

namespace platform {

class Platform;

class FirmwareVolumeModel {
 public:
  FirmwareVolumeModel(Platform &owner, std::vector<std::vector<uint8_t>> files);
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol() { return &protocol_; }
  const std::vector<formats::FfsFile> &Files() const { return files_; }

  // Typed implementations behind the EFIAPI protocol members. A section or
  // file read with *buffer null allocates the contents from the platform's
  // pool (the caller frees it); with a caller buffer a truncated copy is
  // EFI_WARN_BUFFER_TOO_SMALL and *size always ends as the full size.
  EFI_STATUS ReadSection(const EFI_GUID *name, EFI_SECTION_TYPE type, UINTN instance, void **buffer,
                         UINTN *size, UINT32 *auth);
  EFI_STATUS GetVolumeAttributes(EFI_FV_ATTRIBUTES *attributes);
  EFI_STATUS ReadFile(const EFI_GUID *name, void **buffer, UINTN *size, EFI_FV_FILETYPE *type,
                      EFI_FV_FILE_ATTRIBUTES *attributes, UINT32 *auth);
  // The key is one UINTN (KeySize) counting the files already returned.
  EFI_STATUS GetNextFile(void *key, EFI_FV_FILETYPE *type, EFI_GUID *name,
                         EFI_FV_FILE_ATTRIBUTES *attributes, UINTN *size);

  const formats::FfsFile *FindFile(const EFI_GUID &name) const;

 private:
  // First member, so the protocol pointer leads back to the model.
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol_{};
  Platform &owner_;
  std::vector<formats::FfsFile> files_;
  std::vector<std::vector<uint8_t>> raw_files_;  // the same files as given

  EFI_STATUS Deliver(const std::vector<uint8_t> &contents, void **buffer, UINTN *size);
  // The file's bytes after its header.
  std::vector<uint8_t> Contents(const formats::FfsFile &file) const;
};

}  // namespace platform

// A firmware volume made of real PI FFS files, served through
// EFI_FIRMWARE_VOLUME2_PROTOCOL; plus helpers that build FFS files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/uefi/ffs.h"
#include "runtime/uefi/firmware_volume2.h"

namespace platform {

class Platform;

struct FfsSection {
  uint8_t Type;
  std::vector<uint8_t> Data;  // contents without the 4-byte header
};

// A complete FFS file (header with both checksums, State 0x07, sections each
// on a 4-byte boundary).
std::vector<uint8_t> BuildFfsFile(const EFI_GUID &name, uint8_t file_type,
                                  const std::vector<FfsSection> &sections,
                                  bool data_checksum = true);
// A user-interface section's data for `name` (UCS-2 with NUL).
std::vector<uint8_t> UserInterfaceSectionData(const std::string &name);

struct ParsedFfsFile {
  EFI_GUID Name;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t State;
  std::vector<FfsSection> Sections;
};
// Parses and verifies one FFS file (size, both checksums, section sizes).
// Returns false and sets `error` for a malformed file.
bool ParseFfsFile(const std::vector<uint8_t> &bytes, ParsedFfsFile *out, std::string *error);

class FirmwareVolumeModel {
 public:
  FirmwareVolumeModel(Platform &owner, std::vector<std::vector<uint8_t>> files);
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol() { return &protocol_; }
  const std::vector<ParsedFfsFile> &Files() const { return files_; }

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

  const ParsedFfsFile *FindFile(const EFI_GUID &name) const;

 private:
  // First member, so the protocol pointer leads back to the model.
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol_{};
  Platform &owner_;
  std::vector<ParsedFfsFile> files_;
  std::vector<std::vector<uint8_t>> raw_files_;  // the same files as given

  EFI_STATUS Deliver(const std::vector<uint8_t> &contents, void **buffer, UINTN *size);
  // The file's bytes after its header.
  std::vector<uint8_t> Contents(const ParsedFfsFile &file) const;
};

}  // namespace platform

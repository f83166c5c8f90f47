// FFS files (building and verifying them) and the firmware-volume model
// that serves them through EFI_FIRMWARE_VOLUME2_PROTOCOL.
#include "platform/firmware_volume.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr size_t kMaxThreeByteSize = 0xFFFFFF;
constexpr uint8_t kFinishedFileState =
    EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
// Read enabled and readable, files aligned to 8 bytes; never writable.
constexpr EFI_FV_ATTRIBUTES kVolumeAttributes = 0x2 | 0x4 | 0x30000;
constexpr EFI_FV_FILETYPE kAnyFileType = 0x00;

uint32_t Load24(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

void Store24(uint8_t *p, size_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
}

void StoreGuid(uint8_t *p, const EFI_GUID &guid) {
  p[0] = uint8_t(guid.Data1);
  p[1] = uint8_t(guid.Data1 >> 8);
  p[2] = uint8_t(guid.Data1 >> 16);
  p[3] = uint8_t(guid.Data1 >> 24);
  p[4] = uint8_t(guid.Data2);
  p[5] = uint8_t(guid.Data2 >> 8);
  p[6] = uint8_t(guid.Data3);
  p[7] = uint8_t(guid.Data3 >> 8);
  std::memcpy(p + 8, guid.Data4, 8);
}

EFI_GUID LoadGuid(const uint8_t *p) {
  EFI_GUID guid;
  guid.Data1 = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  guid.Data2 = uint16_t(p[4] | p[5] << 8);
  guid.Data3 = uint16_t(p[6] | p[7] << 8);
  std::memcpy(guid.Data4, p + 8, 8);
  return guid;
}

uint8_t Sum8(const uint8_t *p, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = uint8_t(sum + p[i]);
  return sum;
}

// The header sum that the header checksum cancels: State and the file
// checksum are not covered.
uint8_t HeaderSum(const uint8_t *header) {
  return uint8_t(Sum8(header, FFS_FILE_HEADER_SIZE) - header[FFS_FILE_DATA_CHECKSUM_OFFSET] -
                 header[FFS_FILE_STATE_OFFSET]);
}

size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::string Hex(size_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%zX", value);
  return text;
}

// ---- EFIAPI entry points ----

template <typename Body>
EFI_STATUS WithVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const char *service, Body body) {
  return GuardedService([&](Platform &p) {
    FirmwareVolumeModel *volume = p.FirmwareVolumeFor(This);
    if (volume == nullptr) {
      p.RecordCall(service);
      p.ReportMisuse(std::string(service) + " through a pointer that is no firmware volume");
      return EFI_INVALID_PARAMETER;
    }
    return body(*volume);
  });
}

EFI_STATUS EFIAPI GetVolumeAttributesEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                           EFI_FV_ATTRIBUTES *attributes) {
  return WithVolume(This, "GetVolumeAttributes", [&](FirmwareVolumeModel &volume) {
    return volume.GetVolumeAttributes(attributes);
  });
}

EFI_STATUS EFIAPI SetVolumeAttributesEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *,
                                           EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *name,
                                VOID **buffer, UINTN *size, EFI_FV_FILETYPE *type,
                                EFI_FV_FILE_ATTRIBUTES *attributes, UINT32 *auth) {
  return WithVolume(This, "ReadFile", [&](FirmwareVolumeModel &volume) {
    return volume.ReadFile(name, buffer, size, type, attributes, auth);
  });
}

EFI_STATUS EFIAPI ReadSectionEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *name,
                                   EFI_SECTION_TYPE type, UINTN instance, VOID **buffer,
                                   UINTN *size, UINT32 *auth) {
  return WithVolume(This, "ReadSection", [&](FirmwareVolumeModel &volume) {
    return volume.ReadSection(name, type, instance, buffer, size, auth);
  });
}

EFI_STATUS EFIAPI WriteFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                                 VOID *) {
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetNextFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *key,
                                   EFI_FV_FILETYPE *type, EFI_GUID *name,
                                   EFI_FV_FILE_ATTRIBUTES *attributes, UINTN *size) {
  return WithVolume(This, "GetNextFile", [&](FirmwareVolumeModel &volume) {
    return volume.GetNextFile(key, type, name, attributes, size);
  });
}

EFI_STATUS EFIAPI GetInfoEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *,
                               VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfoEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN,
                               const VOID *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// ---- FFS files ----

std::vector<uint8_t> BuildFfsFile(const EFI_GUID &name, uint8_t file_type,
                                  const std::vector<FfsSection> &sections, bool data_checksum) {
  std::vector<uint8_t> file(FFS_FILE_HEADER_SIZE, 0);
  for (const FfsSection &section : sections) {
    const size_t section_size = FFS_SECTION_HEADER_SIZE + section.Data.size();
    if (section_size > kMaxThreeByteSize) {
      throw std::length_error("section too large for a 3-byte size");
    }
    file.resize(AlignUp(file.size(), FFS_SECTION_ALIGNMENT), 0);
    uint8_t header[FFS_SECTION_HEADER_SIZE];
    Store24(header + FFS_SECTION_SIZE_OFFSET, section_size);
    header[FFS_SECTION_TYPE_OFFSET] = section.Type;
    file.insert(file.end(), header, header + FFS_SECTION_HEADER_SIZE);
    file.insert(file.end(), section.Data.begin(), section.Data.end());
  }
  if (file.size() > kMaxThreeByteSize) throw std::length_error("file too large for a 3-byte size");

  uint8_t *header = file.data();
  StoreGuid(header + FFS_FILE_NAME_OFFSET, name);
  header[FFS_FILE_TYPE_OFFSET] = file_type;
  header[FFS_FILE_ATTRIBUTES_OFFSET] = data_checksum ? FFS_ATTRIB_CHECKSUM : 0;
  Store24(header + FFS_FILE_SIZE_OFFSET, file.size());
  header[FFS_FILE_HEADER_CHECKSUM_OFFSET] = uint8_t(0x100 - HeaderSum(header));
  header[FFS_FILE_DATA_CHECKSUM_OFFSET] =
      data_checksum
          ? uint8_t(0x100 - Sum8(header + FFS_FILE_HEADER_SIZE, file.size() - FFS_FILE_HEADER_SIZE))
          : FFS_FIXED_CHECKSUM;
  header[FFS_FILE_STATE_OFFSET] = kFinishedFileState;
  return file;
}

std::vector<uint8_t> UserInterfaceSectionData(const std::string &name) {
  std::vector<uint8_t> data;
  for (unsigned char c : name) {
    data.push_back(c);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

bool ParseFfsFile(const std::vector<uint8_t> &bytes, ParsedFfsFile *out, std::string *error) {
  auto fail = [&](std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
  };
  if (bytes.size() < FFS_FILE_HEADER_SIZE) {
    return fail("FFS file of " + std::to_string(bytes.size()) +
                " bytes is shorter than its header");
  }
  const uint8_t *header = bytes.data();
  const size_t size = Load24(header + FFS_FILE_SIZE_OFFSET);
  if (size != bytes.size()) {
    return fail("FFS file size field " + Hex(size) + " does not match its " + Hex(bytes.size()) +
                " bytes");
  }
  if (HeaderSum(header) != 0) {
    return fail("FFS header checksum is wrong (header sums to " + Hex(HeaderSum(header)) + ")");
  }
  const uint8_t attributes = header[FFS_FILE_ATTRIBUTES_OFFSET];
  const uint8_t file_checksum = header[FFS_FILE_DATA_CHECKSUM_OFFSET];
  if ((attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    const uint8_t sum =
        uint8_t(Sum8(header + FFS_FILE_HEADER_SIZE, size - FFS_FILE_HEADER_SIZE) + file_checksum);
    if (sum != 0) return fail("FFS data checksum is wrong (data sums to " + Hex(sum) + ")");
  } else if (file_checksum != FFS_FIXED_CHECKSUM) {
    return fail("FFS file without a data checksum has " + Hex(file_checksum) +
                " instead of the fixed 0xAA");
  }
  const uint8_t state = header[FFS_FILE_STATE_OFFSET];
  if (state != kFinishedFileState) {
    return fail("FFS file state " + Hex(state) + " is not a finished file (0x7)");
  }

  ParsedFfsFile parsed;
  parsed.Name = LoadGuid(header + FFS_FILE_NAME_OFFSET);
  parsed.Type = header[FFS_FILE_TYPE_OFFSET];
  parsed.Attributes = attributes;
  parsed.State = state;
  // Up to three bytes of padding may follow the last section.
  for (size_t offset = FFS_FILE_HEADER_SIZE; AlignUp(offset, FFS_SECTION_ALIGNMENT) < size;) {
    offset = AlignUp(offset, FFS_SECTION_ALIGNMENT);
    if (size - offset < FFS_SECTION_HEADER_SIZE) {
      return fail("truncated section header at offset " + Hex(offset));
    }
    const size_t section_size = Load24(header + offset + FFS_SECTION_SIZE_OFFSET);
    if (section_size == kMaxThreeByteSize) {
      return fail("section at offset " + Hex(offset) + " uses an extended size, not supported");
    }
    if (section_size < FFS_SECTION_HEADER_SIZE) {
      return fail("section at offset " + Hex(offset) + " has size " + Hex(section_size) +
                  ", smaller than its header");
    }
    if (section_size > size - offset) {
      return fail("section at offset " + Hex(offset) + " of size " + Hex(section_size) +
                  " runs past the end of the " + Hex(size) + "-byte file");
    }
    const uint8_t *contents = header + offset + FFS_SECTION_HEADER_SIZE;
    parsed.Sections.push_back(
        FfsSection{header[offset + FFS_SECTION_TYPE_OFFSET],
                   std::vector<uint8_t>(contents,
                                        contents + section_size - FFS_SECTION_HEADER_SIZE)});
    offset += section_size;
  }
  if (out != nullptr) *out = std::move(parsed);
  return true;
}

// ---- the volume ----

FirmwareVolumeModel::FirmwareVolumeModel(Platform &owner, std::vector<std::vector<uint8_t>> files)
    : owner_(owner) {
  for (size_t i = 0; i < files.size(); ++i) {
    ParsedFfsFile parsed;
    std::string error;
    if (!ParseFfsFile(files[i], &parsed, &error)) {
      throw std::invalid_argument("firmware volume file " + std::to_string(i) + ": " + error);
    }
    if (FindFile(parsed.Name) != nullptr) {
      throw std::invalid_argument("firmware volume file " + std::to_string(i) +
                                  " repeats the name of an earlier file");
    }
    files_.push_back(std::move(parsed));
  }
  raw_files_ = std::move(files);
  protocol_.GetVolumeAttributes = GetVolumeAttributesEntry;
  protocol_.SetVolumeAttributes = SetVolumeAttributesEntry;
  protocol_.ReadFile = ReadFileEntry;
  protocol_.ReadSection = ReadSectionEntry;
  protocol_.WriteFile = WriteFileEntry;
  protocol_.GetNextFile = GetNextFileEntry;
  protocol_.KeySize = sizeof(UINTN);
  protocol_.ParentHandle = nullptr;
  protocol_.GetInfo = GetInfoEntry;
  protocol_.SetInfo = SetInfoEntry;
}

const ParsedFfsFile *FirmwareVolumeModel::FindFile(const EFI_GUID &name) const {
  for (const ParsedFfsFile &file : files_) {
    if (SameGuid(file.Name, name)) return &file;
  }
  return nullptr;
}

EFI_STATUS FirmwareVolumeModel::GetVolumeAttributes(EFI_FV_ATTRIBUTES *attributes) {
  owner_.EnterService("GetVolumeAttributes", TPL_NOTIFY);
  EFI_STATUS status;
  if (owner_.Boot().ShouldFail("GetVolumeAttributes", &status)) return status;
  if (attributes == nullptr) return EFI_INVALID_PARAMETER;
  *attributes = kVolumeAttributes;
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareVolumeModel::Deliver(const std::vector<uint8_t> &contents, void **buffer,
                                        UINTN *size) {
  if (*buffer == nullptr) {
    void *fresh = nullptr;
    EFI_STATUS status =
        owner_.Boot().AllocateForCaller(EfiBootServicesData, contents.size(), &fresh);
    if (EFI_ERROR(status)) return status;
    if (!contents.empty()) std::memcpy(fresh, contents.data(), contents.size());
    *buffer = fresh;
    *size = contents.size();
    return EFI_SUCCESS;
  }
  const size_t copied = *size < contents.size() ? *size : contents.size();
  if (copied != 0) std::memcpy(*buffer, contents.data(), copied);
  *size = contents.size();
  return copied < contents.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS FirmwareVolumeModel::ReadSection(const EFI_GUID *name, EFI_SECTION_TYPE type,
                                            UINTN instance, void **buffer, UINTN *size,
                                            UINT32 *auth) {
  owner_.EnterService("ReadSection", TPL_NOTIFY);
  EFI_STATUS status;
  if (owner_.Boot().ShouldFail("ReadSection", &status)) return status;
  if (name == nullptr || buffer == nullptr || size == nullptr || auth == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const ParsedFfsFile *file = FindFile(*name);
  if (file == nullptr) return EFI_NOT_FOUND;
  UINTN seen = 0;
  for (const FfsSection &section : file->Sections) {
    if (section.Type != type) continue;
    if (seen++ != instance) continue;
    *auth = 0;
    return Deliver(section.Data, buffer, size);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FirmwareVolumeModel::ReadFile(const EFI_GUID *name, void **buffer, UINTN *size,
                                         EFI_FV_FILETYPE *type, EFI_FV_FILE_ATTRIBUTES *attributes,
                                         UINT32 *auth) {
  owner_.EnterService("ReadFile", TPL_NOTIFY);
  EFI_STATUS status;
  if (owner_.Boot().ShouldFail("ReadFile", &status)) return status;
  if (name == nullptr || size == nullptr || type == nullptr || attributes == nullptr ||
      auth == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const ParsedFfsFile *file = FindFile(*name);
  if (file == nullptr) return EFI_NOT_FOUND;
  const std::vector<uint8_t> contents = Contents(*file);
  *type = file->Type;
  *attributes = 0;
  *auth = 0;
  // Without a buffer pointer only the file's type, attributes and size are asked for.
  if (buffer == nullptr) {
    *size = contents.size();
    return EFI_SUCCESS;
  }
  return Deliver(contents, buffer, size);
}

EFI_STATUS FirmwareVolumeModel::GetNextFile(void *key, EFI_FV_FILETYPE *type, EFI_GUID *name,
                                            EFI_FV_FILE_ATTRIBUTES *attributes, UINTN *size) {
  owner_.EnterService("GetNextFile", TPL_NOTIFY);
  EFI_STATUS status;
  if (owner_.Boot().ShouldFail("GetNextFile", &status)) return status;
  if (key == nullptr || type == nullptr || name == nullptr || attributes == nullptr ||
      size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The key holds the number of files already returned; zero starts a walk.
  UINTN position;
  std::memcpy(&position, key, sizeof(position));
  for (UINTN i = position; i < files_.size(); ++i) {
    const ParsedFfsFile &file = files_[i];
    if (*type != kAnyFileType && file.Type != *type) continue;
    position = i + 1;
    std::memcpy(key, &position, sizeof(position));
    *type = file.Type;
    *name = file.Name;
    *attributes = 0;
    *size = Contents(file).size();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

std::vector<uint8_t> FirmwareVolumeModel::Contents(const ParsedFfsFile &file) const {
  const std::vector<uint8_t> &raw = raw_files_[size_t(&file - files_.data())];
  return std::vector<uint8_t>(raw.begin() + FFS_FILE_HEADER_SIZE, raw.end());
}

}  // namespace platform

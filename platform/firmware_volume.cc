// The firmware-volume model that serves FFS files through
// EFI_FIRMWARE_VOLUME2_PROTOCOL.
#include "platform/firmware_volume.h"

#include <cstdio>
#include <cstring>

#include "formats/bytes.h"
#include "formats/error.h"

#include "platform/platform.h"

namespace platform {
namespace {

// Read enabled and readable, files aligned to 8 bytes; never writable.
constexpr EFI_FV_ATTRIBUTES kVolumeAttributes = 0x2 | 0x4 | 0x30000;
// As the type passed in to GetNextFile, this value matches files of every type.
constexpr EFI_FV_FILETYPE kAnyFileType = 0x00;

// ---- EFIAPI entry points ----

template <typename Body>
EFI_STATUS WithVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const char *service, Body body) {
  // Maps the caller's This to its model and runs the body on it. An unrecognised pointer is
  // recorded and reported here, because the typed members that normally enter the service are not
  // reached.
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
  // A fixed answer: the platform is not consulted, so the call is not recorded and fault plans do
  // not apply. WriteFile, GetInfo and SetInfo work the same way.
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
  // The volume is read-only, so a write is refused without looking at its arguments.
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

// ---- the volume ----

FirmwareVolumeModel::FirmwareVolumeModel(Platform &owner, std::vector<std::vector<uint8_t>> files)
    : owner_(owner) {
  // Parses the files in order and throws at the first bad one, so a volume is built complete or
  // not at all. The index in the message counts from zero.
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string which = "firmware volume file " + std::to_string(i);
    formats::FfsFile parsed;
    try {
      parsed = formats::ParseFfsFile(files[i]);
    } catch (const formats::Error &e) {
      throw formats::Within(which, e);
    }
    // files_ holds only the earlier files at this point, so a match is a duplicate. Names must be
    // unique because FindFile returns the first match, and a second file of that name could never
    // be read by name.
    if (FindFile(parsed.Name) != nullptr) {
      throw formats::Error(which + " repeats the name of an earlier file");
    }
    files_.push_back(std::move(parsed));
  }
  // Moved only after the loop, which still parses from files. Both vectors keep the same order, so
  // files_[i] and raw_files_[i] describe the same file; Contents relies on that.
  raw_files_ = std::move(files);
  protocol_.GetVolumeAttributes = GetVolumeAttributesEntry;
  protocol_.SetVolumeAttributes = SetVolumeAttributesEntry;
  protocol_.ReadFile = ReadFileEntry;
  protocol_.ReadSection = ReadSectionEntry;
  protocol_.WriteFile = WriteFileEntry;
  protocol_.GetNextFile = GetNextFileEntry;
  // Tells callers how large a key to provide for GetNextFile, and must match the UINTN copied in
  // and out there.
  protocol_.KeySize = sizeof(UINTN);
  protocol_.ParentHandle = nullptr;
  protocol_.GetInfo = GetInfoEntry;
  protocol_.SetInfo = SetInfoEntry;
}

// Returns a pointer to the element inside files_, not to a copy. ReadFile passes that element on
// to Contents, which derives an index from its address.
const formats::FfsFile *FirmwareVolumeModel::FindFile(const EFI_GUID &name) const {
  for (const formats::FfsFile &file : files_) {
    if (formats::GuidEqual(file.Name, name)) return &file;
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

// Hands contents to the caller in one of two ways. If *buffer is null, a pool block is allocated
// and becomes the caller's to free. Otherwise *size is the capacity of the caller's buffer on
// entry. In both cases *size ends up as the full length.
EFI_STATUS FirmwareVolumeModel::Deliver(const std::vector<uint8_t> &contents, void **buffer,
                                        UINTN *size) {
  if (*buffer == nullptr) {
    void *fresh = nullptr;
    EFI_STATUS status =
        owner_.Boot().AllocateForCaller(EfiBootServicesData, contents.size(), &fresh);
    // Nothing has been written yet, so a failed allocation leaves *buffer and *size unchanged.
    if (EFI_ERROR(status)) return status;
    // Empty contents still yield a block with an address of its own; the copy is skipped because
    // the vector's data pointer may then be null.
    if (!contents.empty()) std::memcpy(fresh, contents.data(), contents.size());
    *buffer = fresh;
    *size = contents.size();
    return EFI_SUCCESS;
  }
  // Copies what fits. With 100 bytes of contents and a *size of 60, 60 bytes are copied, *size
  // becomes 100 and the warning is returned.
  const size_t copied = *size < contents.size() ? *size : contents.size();
  if (copied != 0) std::memcpy(*buffer, contents.data(), copied);
  *size = contents.size();
  // The truncation code is a warning, which EFI_ERROR does not treat as an error, so a caller has
  // to compare for it to notice the cut.
  return copied < contents.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS FirmwareVolumeModel::ReadSection(const EFI_GUID *name, EFI_SECTION_TYPE type,
                                            UINTN instance, void **buffer, UINTN *size,
                                            UINT32 *auth) {
  owner_.EnterService("ReadSection", TPL_NOTIFY);
  EFI_STATUS status;
  if (owner_.Boot().ShouldFail("ReadSection", &status)) return status;
  // The pointer to the buffer pointer is required here, while ReadFile accepts a null one as a
  // request for information only.
  if (name == nullptr || buffer == nullptr || size == nullptr || auth == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const formats::FfsFile *file = FindFile(*name);
  if (file == nullptr) return EFI_NOT_FOUND;
  UINTN seen = 0;
  for (const formats::FfsSection &section : file->Sections) {
    if (section.Type != type) continue;
    // Instances count from zero among sections of the requested type only. With section types A,
    // B, A, instance 1 of A is the third section, and instance 2 ends in EFI_NOT_FOUND.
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
  const formats::FfsFile *file = FindFile(*name);
  if (file == nullptr) return EFI_NOT_FOUND;
  // Taken before any output is written, as both the size-only answer and the delivery below need
  // it. Type, attributes and auth are filled in even if Deliver then fails or truncates.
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
  // The key is an untyped caller buffer with no promised alignment, so it is copied rather than
  // read through a cast pointer.
  std::memcpy(&position, key, sizeof(position));
  // Resumes where the last call stopped. With three files of which the first and third match, the
  // calls return file 0 with key 1, then file 2 with key 3, then EFI_NOT_FOUND. A key at or past
  // the file count skips the loop.
  for (UINTN i = position; i < files_.size(); ++i) {
    const formats::FfsFile &file = files_[i];
    // The type is both filter and result: it is overwritten below with the type found, so a caller
    // walking all files has to set it back to zero before each call.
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

std::vector<uint8_t> FirmwareVolumeModel::Contents(const formats::FfsFile &file) const {
  // Finds the raw bytes by the element's position, so the argument must be a reference into files_
  // itself; a copy would give a meaningless index.
  const std::vector<uint8_t> &raw = raw_files_[size_t(&file - files_.data())];
  // Returns a new vector with everything after the file header, section headers included. The raw
  // file must be at least FFS_FILE_HEADER_SIZE bytes long for this range to be valid.
  return std::vector<uint8_t>(raw.begin() + FFS_FILE_HEADER_SIZE, raw.end());
}

}  // namespace platform

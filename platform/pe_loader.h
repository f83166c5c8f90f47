// Loads a UEFI driver or application image (.efi, PE32 or PE32+) into this
// host process and starts it against a Platform, the way boot firmware would:
// headers and sections copied into fresh executable memory, base relocations
// applied for the address actually obtained, a loaded-image protocol on a new
// image handle, then a call of the entry point with the platform's system table.
//
// An image only runs in a process of its own width: PE32 (IA-32) in a 32-bit
// process, PE32+ (x86-64) in a 64-bit one. formats::PeImageMachine tells from
// the file alone which one an image needs, without loading it.
//
// Typical use (both calls throw formats::Error on refusal):
//   platform::LoadedPeImage image =
//       platform::LoadPeImage(plat, formats::ReadFile(path), device);
//   EFI_STATUS status = platform::StartPeImage(plat, image);
// Keep `image` alive for as long as anything may call into the driver: it owns
// the image memory and the loaded-image record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/error.h"
#include "formats/pe_image.h"
#include "platform/platform.h"
#include "runtime/uefi/loaded_image.h"

namespace platform {

// The machine value of images this process can run.
uint16_t HostPeMachine();

struct LoadedImageMemory;  // owns the mapping and the loaded-image record

struct LoadedPeImage {
  EFI_HANDLE ImageHandle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  uint8_t *Base = nullptr;     // where the image was placed
  size_t Size = 0;             // SizeOfImage
  uint64_t PreferredBase = 0;  // ImageBase from the optional header
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  uint32_t EntryRva = 0;  // AddressOfEntryPoint
  std::shared_ptr<LoadedImageMemory> Memory;
};

// Parses and checks `file`, maps it, applies relocations and installs its
// loaded-image protocol (DeviceHandle = device_handle, which may be null) on a
// new handle of `plat`. Does not run any image code. On refusal throws
// formats::Error and leaves nothing behind in the platform.
LoadedPeImage LoadPeImage(Platform &plat, const std::vector<uint8_t> &file,
                          EFI_HANDLE device_handle);

// Activates `plat` and calls the image's entry point with its image handle and
// the platform's system table; returns the entry point's status.
EFI_STATUS StartPeImage(Platform &plat, const LoadedPeImage &image);

}  // namespace platform

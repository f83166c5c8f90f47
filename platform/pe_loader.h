// Loads a UEFI driver or application image (.efi, PE32 or PE32+) into this
// host process and starts it against a Platform, the way boot firmware would:
// headers and sections copied into fresh executable memory, base relocations
// applied for the address actually obtained, a loaded-image protocol on a new
// image handle, then a call of the entry point with the platform's system table.
//
// An image only runs in a process of its own width: PE32 (IA-32) in a 32-bit
// process, PE32+ (x86-64) in a 64-bit one. PeImageMachine tells from the file
// alone which one an image needs, without loading it.
//
// Typical use:
//   std::vector<uint8_t> file;
//   std::string error;
//   platform::LoadedPeImage image;
//   if (!platform::ReadFileBytes(path, &file, &error) ||
//       !platform::LoadPeImage(plat, file, device, &image, &error)) { report error }
//   EFI_STATUS status = platform::StartPeImage(plat, image);
// Keep `image` alive for as long as anything may call into the driver: it owns
// the image memory and the loaded-image record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/uefi/loaded_image.h"

namespace platform {

constexpr uint16_t PE_MACHINE_IA32 = 0x014C;
constexpr uint16_t PE_MACHINE_X64 = 0x8664;

constexpr uint16_t PE_SUBSYSTEM_EFI_APPLICATION = 10;
constexpr uint16_t PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr uint16_t PE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

// The machine value of images this process can run.
uint16_t HostPeMachine();
// "IA-32", "x86-64", or "unknown".
const char *PeMachineName(uint16_t machine);

// Reads the whole file; false and *error set when it cannot be read.
bool ReadFileBytes(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);

// The COFF machine of an image, from its DOS and PE headers only (nothing is
// loaded). False and *error set when the bytes are not a PE image.
bool PeImageMachine(const std::vector<uint8_t> &file, uint16_t *machine, std::string *error);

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
// new handle of `plat`. Does not run any image code. On refusal returns false
// with a message in *error and leaves nothing behind in the platform.
bool LoadPeImage(Platform &plat, const std::vector<uint8_t> &file, EFI_HANDLE device_handle,
                 LoadedPeImage *out, std::string *error);

// Activates `plat` and calls the image's entry point with its image handle and
// the platform's system table; returns the entry point's status.
EFI_STATUS StartPeImage(Platform &plat, const LoadedPeImage &image);

}  // namespace platform

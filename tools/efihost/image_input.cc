#include "tools/efihost/image_input.h"

#include <cstdio>
#include <cstring>

#include <cctype>

#include <nlohmann/json.hpp>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/smbios_entry_point.h"
#include "pcd/image_format.h"
#include "formats/file.h"
#include "formats/pe_image.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

// Gives "b.efi" for "a/b.efi"; a path without a slash comes back whole.
std::string BaseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The machines UEFI images are built for besides x86, by name.
const char *ForeignMachineName(uint16_t machine) {
  switch (machine) {
    case 0xAA64: return "AArch64";
    case 0x01C2: return "ARM (Thumb)";
    case 0x01C4: return "ARM (Thumb-2)";
    case 0x01C0: return "ARM";
    case 0x5064: return "RISC-V 64";
    case 0x6264: return "LoongArch 64";
    case 0x0200: return "Itanium";
    case 0x0EBC: return "EFI byte code";
  }
  return nullptr;
}

std::string ForeignMachineText(uint16_t machine) {
  char code[8];
  std::snprintf(code, sizeof code, "0x%04X", machine);
  const char *name = ForeignMachineName(machine);
  if (name == nullptr) return std::string("an image for machine ") + code;
  const char *article = std::strchr("AEIOU", name[0]) != nullptr ? "an " : "a ";
  return article + std::string(name) + " image (machine " + code + ")";
}

// For a file that is neither image form: what it is instead, and where
// efihost takes it, when it is one of the inputs commonly given here by
// mistake; empty otherwise.
std::string WhatItIsInstead(const std::vector<uint8_t> &bytes) {
  size_t first = 0;
  while (first < bytes.size() && std::isspace(bytes[first])) ++first;
  if (first < bytes.size() && (bytes[first] == '{' || bytes[first] == '[')) {
    nlohmann::json parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_object() && parsed.contains("variables"))
      return "a variable store file: give it with --variables FILE";
    if (parsed.is_object() && parsed.contains("tokens") && parsed.contains("spaces"))
      return "a pcdimage description: give it with --pcd FILE (it builds both database images)";
    bool listing = parsed.is_array() && !parsed.empty() && parsed[0].is_object() &&
                   parsed[0].contains("space_guid");
    if (listing || (parsed.is_object() && parsed.contains("tokens")))
      return "a token listing (tokens.json): give it with --names FILE";
    return "a JSON file, no image: a pcdimage description goes with --pcd FILE, a variable "
           "store with --variables FILE";
  }
  if (bytes.size() >= PCD_HEADER_SIZE &&
      formats::GuidEqual(formats::LoadGuid(bytes, HDR_SIGNATURE), PCD_IMAGE_SIGNATURE_GUID))
    return "a PCD database image: give it with --dxe-image FILE (or --pei-image FILE)";
  if (formats::SmbiosEntryPointFormOf(bytes.data(), bytes.size()) !=
      formats::SmbiosEntryPointForm::None)
    return "an SMBIOS table: give it with --smbios FILE";
  return "";
}

}  // namespace

std::string MistakenInputHint(const std::vector<uint8_t> &bytes) {
  if (formats::HasDosMagic(bytes)) return "a PE image: give it as an IMAGE argument";
  return WhatItIsInstead(bytes);
}

bool HasSection(const formats::FfsFile &file, uint8_t type) {
  for (const formats::FfsSection &section : file.Sections)
    if (section.Type == type) return true;
  return false;
}

ImageInput ReadImageInput(const std::string &path) {
  ImageInput image;
  ImageInput *out = &image;
  out->Path = path;
  out->Label = BaseName(path);
  std::vector<uint8_t> bytes;
  try {
    bytes = formats::ReadFile(path);
  } catch (const formats::Error &e) {
    throw formats::Error(path + ": cannot read: " + e.what());
  }
  if (formats::HasDosMagic(bytes)) {
    out->Pe = std::move(bytes);
  } else {
    // Not a PE image: it must be a firmware file carrying one.
    try {
      out->Parsed = formats::ParseFfsFile(bytes);
    } catch (const formats::Error &e) {
      std::string instead = WhatItIsInstead(bytes);
      if (!instead.empty()) throw formats::Error(path + ": not an image but " + instead);
      throw formats::Error(
          path + ": neither a PE image (no MZ header) nor a valid PI firmware file: " + e.what());
    }
    const formats::FfsSection *pe32 = nullptr;
    for (const formats::FfsSection &section : out->Parsed.Sections) {
      if (section.Type != EFI_SECTION_PE32) continue;
      if (pe32 != nullptr)
        throw formats::Error(path + ": the firmware file has more than one PE32 section");
      pe32 = &section;
    }
    if (pe32 == nullptr)
      throw formats::Error(path + ": the firmware file has no PE32 section (nothing to run)");
    out->FromFfs = true;
    out->Ffs = std::move(bytes);
    out->Pe = pe32->Data;
  }
  try {
    out->Machine = formats::PeImageMachine(out->Pe);
  } catch (const formats::Error &e) {
    throw formats::Error(path + (out->FromFfs ? ": PE32 section: " : ": ") + e.what());
  }
  if (out->Machine != formats::PE_MACHINE_IA32 && out->Machine != formats::PE_MACHINE_X64)
    throw formats::Error(path + ": " + ForeignMachineText(out->Machine) +
                         "; efihost runs IA-32 and x86-64 images only");
  return image;
}

}  // namespace efihost

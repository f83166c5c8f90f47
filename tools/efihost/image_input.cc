/*
 * Turns a path into an image ready for loading: the whole file is read, taken as a bare PE image
 * or unwrapped from a PI firmware file, and its machine type is then checked. Both routes fill Pe,
 * so the machine check at the end serves either. Errors leave here with the path in front.
 */
#include "tools/efihost/image_input.h"

#include "formats/error.h"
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

}  // namespace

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
      throw formats::Error(
          path + ": neither a PE image (no MZ header) nor a valid PI firmware file: " + e.what());
    }
    // The search goes on after the first PE32 section, since a second one would make it ambiguous
    // which image to run.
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
    // Copied, not moved, so Parsed keeps its PE32 section intact; for a bare PE image Ffs and
    // Parsed stay empty.
    out->Pe = pe32->Data;
  }
  try {
    out->Machine = formats::PeImageMachine(out->Pe);
  } catch (const formats::Error &e) {
    throw formats::Error(path + (out->FromFfs ? ": PE32 section: " : ": ") + e.what());
  }
  if (out->Machine != formats::PE_MACHINE_IA32 && out->Machine != formats::PE_MACHINE_X64)
    throw formats::Error(path + ": image machine " + Hex(out->Machine) +
                         " is neither IA-32 nor x86-64");
  return image;
}

}  // namespace efihost

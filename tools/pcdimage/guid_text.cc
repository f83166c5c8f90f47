// GUID text and byte forms.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "formats/bytes.h"
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {

// Converts GUIDs between the EFI_GUID structure and the 36-character dashed text form. FormatGuid
// prints upper-case digits, while ParseGuid accepts either case.
std::string FormatGuid(const EFI_GUID &guid) {
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Writes to out only after the whole text has passed, so a false return leaves it untouched.
bool ParseGuid(const std::string &text, EFI_GUID *out) {
  static const size_t kDashes[] = {8, 13, 18, 23};
  if (text.size() != 36) return false;
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash_place = i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3];
    if (dash_place) {
      if (text[i] != '-') return false;
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
      hex += text[i];
    }
  }
  // hex now holds exactly 32 checked digits without dashes, so stoul cannot throw here. Data4 byte
  // i starts at digit 16 + 2 * i; byte 7 uses digits 30 and 31.
  auto field = [&](size_t start, size_t digits) {
    return static_cast<uint32_t>(std::stoul(hex.substr(start, digits), nullptr, 16));
  };
  out->Data1 = field(0, 8);
  out->Data2 = static_cast<uint16_t>(field(8, 4));
  out->Data3 = static_cast<uint16_t>(field(12, 4));
  for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
  return true;
}

}  // namespace pcdimage

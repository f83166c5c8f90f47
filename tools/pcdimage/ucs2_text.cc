// UTF-8 text to UCS-2 code units and back, for variable names and string
// values; UCS-2 has no form for characters beyond the basic multilingual plane.
#include "tools/pcdimage/pcdimage.h"

namespace pcdimage {

// Decodes one character per round and returns false at the first one it cannot represent; *out is
// written only on success.
bool Utf8ToUcs2(const std::string &text, std::u16string *out) {
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F, extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F, extra = 2;
    } else {
      // Catches four-byte leads, whose characters lie beyond UCS-2, and stray continuation bytes.
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // Surrogate values are no characters of their own, so they are refused.
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    units.push_back(static_cast<char16_t>(code));
    i += extra + 1;
  }
  *out = std::move(units);
  return true;
}

std::string Ucs2ToUtf8(const std::u16string &text) {
  std::string out;
  for (char16_t unit : text) {
    uint32_t code = unit;
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      // Three bytes cover every remaining 16-bit unit: 0x20AC gives E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace pcdimage

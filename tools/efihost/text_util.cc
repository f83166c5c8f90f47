#include "tools/efihost/text_util.h"

#include <cctype>

#include <algorithm>
#include <cstdio>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/text_encoding.h"
#include "tools/pcdimage/pcdimage.h"

namespace efihost {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseUnsigned(const std::string &text, uint64_t *value) {
  // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and fails at the x.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  size_t start = hex ? 2 : 0;
  if (start == text.size()) return false;
  uint64_t result = 0;
  uint64_t base = hex ? 16 : 10;
  for (size_t i = start; i < text.size(); ++i) {
    int digit = HexDigit(text[i]);
    // HexDigit also accepts a to f, so the base check is what rejects them in a decimal number.
    if (digit < 0 || static_cast<uint64_t>(digit) >= base) return false;
    // Tests before multiplying, as the product could wrap. With 1844674407370955161 read so far, a
    // final 5 reaches UINT64_MAX and passes, while a final 6 is refused.
    if (result > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) return false;
    result = result * base + static_cast<uint64_t>(digit);
  }
  *value = result;
  return true;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string HexBytes(const uint8_t *bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

// Empty text succeeds with no bytes, so callers that need data must check for that.
bool ParseHexBytes(const std::string &text, std::vector<uint8_t> *bytes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // Both digits of a byte must be adjacent: "01 02ff" gives three bytes, but "1 2" fails because
    // the space is no digit.
    if (i + 1 >= text.size()) return false;
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
    i += 2;
  }
  *bytes = std::move(out);
  return true;
}

std::string GuidText(const EFI_GUID &guid) { return pcdimage::FormatGuid(guid); }

bool ParseGuidText(const std::string &text, EFI_GUID *guid) {
  return pcdimage::ParseGuid(text, guid);
}

std::string Ucs2ToUtf8(const std::u16string &text) { return formats::Ucs2ToUtf8(text); }

std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative control characters;
    // they are copied unchanged.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", u);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

bool ParseVariableAttributes(const std::string &text, uint32_t *attributes,
                             std::string *unknown_flag) {
  uint64_t value = 0;
  if (ParseUnsigned(text, &value)) {
    if (value > 0xFFFFFFFFu) return false;
    *attributes = static_cast<uint32_t>(value);
    return true;
  }
  static const struct {
    const char *Name;
    uint32_t Bit;
  } kFlags[] = {{"NV", 0x1}, {"BS", 0x2}, {"RT", 0x4}, {"HR", 0x8}};
  uint32_t flags = 0;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    std::string flag =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    bool known = false;
    for (const auto &f : kFlags)
      if (flag == f.Name) {
        flags |= f.Bit;
        known = true;
      }
    if (!known) {
      if (unknown_flag != nullptr) *unknown_flag = flag;
      return false;
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  *attributes = flags;
  return true;
}

std::string AttributesError(const std::string &text, const std::string &unknown_flag) {
  // A text with a bar, or a name-like word, was meant as flags.
  bool flags = text.find('|') != std::string::npos ||
               (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0])));
  if (flags)
    return "\"" + text + "\": \"" + unknown_flag +
           "\" is not a variable attribute flag (the flags are NV, BS, RT and HR)";
  return "\"" + text + "\" is neither a 32-bit number nor flags such as NV|BS|RT";
}

std::string Ucs2StringText(const std::vector<uint8_t> &v) {
  // Two characters at least, or "A" and its padding would read as L"A".
  if (v.size() < 6 || v.size() % 2 != 0 || v[v.size() - 1] != 0 || v[v.size() - 2] != 0) return "";
  std::u16string text;
  // Stops before the terminator, so a NUL met inside the loop is an embedded one and rejects the
  // bytes. 41 00 42 00 00 00 gives L"AB".
  for (size_t i = 0; i + 2 < v.size(); i += 2) {
    char16_t unit = formats::LoadLe16(v.data() + i);
    if (unit < 0x20 || unit == 0x7F || unit == 0) return "";
    text.push_back(unit);
  }
  return "L" + Quoted(Ucs2ToUtf8(text));
}

std::string SpacedHexBytes(const uint8_t *bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) {
    if (i != 0) text.push_back(' ');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

std::optional<DecodedText> TextOfValue(const std::vector<uint8_t> &v) {
  size_t nul = std::find(v.begin(), v.end(), 0) - v.begin();
  bool ascii =
      nul > 0 && nul < v.size() &&
      std::all_of(v.begin(), v.begin() + nul, [](uint8_t c) { return c >= 0x20 && c < 0x7F; }) &&
      std::all_of(v.begin() + nul, v.end(), [](uint8_t c) { return c == 0; });
  if (ascii) return DecodedText{std::string(v.begin(), v.begin() + nul), nul, TextEncoding::Ascii};
  if (Ucs2StringText(v).empty()) return std::nullopt;
  std::u16string units;
  for (size_t i = 0; i + 2 < v.size(); i += 2) units.push_back(formats::LoadLe16(v.data() + i));
  return DecodedText{Ucs2ToUtf8(units), units.size(), TextEncoding::Ucs2};
}

const char *TextEncodingName(TextEncoding encoding) {
  return encoding == TextEncoding::Ascii ? "ASCII" : "UCS-2";
}

std::string ClipText(const std::string &text, size_t characters) {
  size_t at = 0;
  for (size_t count = 0; at < text.size() && count < characters; ++count) {
    ++at;
    while (at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace efihost

/*
 * Converts between UTF-8 and 16-bit text, and lays such text out as little-endian bytes. The two
 * directions differ in strictness: reading UTF-8 throws on input it cannot hold in one unit per
 * character, while writing UTF-8 joins surrogate pairs and replaces lone surrogates, so it does
 * not fail on bad units.
 */
#include "formats/text_encoding.h"

#include <cstdint>

#include "formats/bytes.h"
#include "formats/error.h"

namespace formats {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

void AppendUtf8(uint32_t code, std::string *out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    // The lead byte takes the top four bits and two continuation bytes take six each: 0x20AC
    // becomes E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

template <typename Unit>
std::string Utf8FromUnits(const Unit *units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t unit = units[i];
    if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
      // Advancing i here consumes the low half, so the loop does not see it again. D83D DE00 gives
      // 0x10000 + 0xF400 + 0x200 = 0x1F600.
      uint32_t low = units[++i];
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      // Only the lone unit is replaced; the one after it is still handled on its own.
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

Error NotUcs2(size_t at) {
  return Error("the text is not UTF-8 of the basic multilingual plane (byte " + std::to_string(at) +
               ")");
}

}  // namespace

std::u16string Utf8ToUcs2(const std::string &text) {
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
      // Stray continuation bytes and the leads of four-byte sequences end here, the latter because
      // their characters need more than one unit.
      throw NotUcs2(i);
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        throw NotUcs2(i);
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // Surrogate values are not characters, and letting them through could form a pair in the
    // output.
    if (code >= 0xD800 && code <= 0xDFFF) throw NotUcs2(i);
    units.push_back(static_cast<char16_t>(code));
    i += extra + 1;
  }
  return units;
}

std::string Ucs2ToUtf8(const std::u16string &text) {
  return Utf8FromUnits(text.data(), text.size());
}

std::string Ucs2TextToUtf8(const CHAR16 *text) {
  // The text must end with a zero unit, as nothing else bounds the scan.
  size_t count = 0;
  while (text[count] != 0) ++count;
  return Utf8FromUnits(text, count);
}

std::vector<uint8_t> Ucs2Bytes(const std::u16string &text) {
  // Two bytes per unit and no terminator: "A" gives 41 00.
  std::vector<uint8_t> bytes(2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) StoreLe16(bytes.data() + 2 * i, text[i]);
  return bytes;
}

}  // namespace formats

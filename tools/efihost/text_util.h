// Small text helpers shared by efihost's parsers and printers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/uefi/base_types.h"

namespace efihost {

// Decimal or 0x-prefixed hexadecimal, no sign, the whole text.
bool ParseUnsigned(const std::string &text, uint64_t *value);
// "0x1f": lower-case hex without leading zeros.
std::string Hex(uint64_t value);
// "01a0ff": two lower-case digits per byte, no separators.
std::string HexBytes(const uint8_t *bytes, size_t size);
inline std::string HexBytes(const std::vector<uint8_t> &bytes) {
  return HexBytes(bytes.data(), bytes.size());
}
// "01 A0 FF": the JSON output's byte form, upper-case, single spaces.
std::string SpacedHexBytes(const uint8_t *bytes, size_t size);
// Parses pairs of hex digits; spaces between bytes are allowed.
bool ParseHexBytes(const std::string &text, std::vector<uint8_t> *bytes);

// Variable attributes: a number (decimal or 0x hex) or flags such as NV|BS|RT
// (NV, BS, RT, HR); false when the text is neither, with the first flag
// that is none of those in *unknown_flag when given.
bool ParseVariableAttributes(const std::string &text, uint32_t *attributes,
                             std::string *unknown_flag = nullptr);

// The error text for attributes that ParseVariableAttributes refused.
std::string AttributesError(const std::string &text, const std::string &unknown_flag);

// Registry-format GUID text, upper-case.
std::string GuidText(const EFI_GUID &guid);
bool ParseGuidText(const std::string &text, EFI_GUID *guid);

// L"text" for bytes that are a NUL-terminated printable UCS-2 string of at
// least two characters; "" for any other bytes.
std::string Ucs2StringText(const std::vector<uint8_t> &bytes);

// A pointer value read as text: NUL-terminated printable ASCII (only NULs
// after it), or what Ucs2StringText accepts.
enum class TextEncoding { Ascii, Ucs2 };
struct DecodedText {
  std::string Text;   // UTF-8, without quotes or NUL
  size_t Length = 0;  // in characters
  TextEncoding Encoding = TextEncoding::Ascii;
};
std::optional<DecodedText> TextOfValue(const std::vector<uint8_t> &bytes);
const char *TextEncodingName(TextEncoding encoding);  // "ASCII", "UCS-2"
// The first `characters` characters of UTF-8 text.
std::string ClipText(const std::string &text, size_t characters);

// UCS-2 as UTF-8, for reports (formats::Ucs2ToUtf8).
std::string Ucs2ToUtf8(const std::u16string &text);

// A double-quoted string with JSON escapes, for values that may hold spaces.
std::string Quoted(const std::string &text);

}  // namespace efihost

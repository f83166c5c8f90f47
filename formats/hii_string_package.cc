// A string package's header and its string blocks, read into the strings
// each id stands for.
#include <algorithm>
#include <cstring>

#include "formats/bytes.h"
#include "formats/error.h"
#include "formats/hii_package_list.h"

namespace formats {
namespace {

// Ids are 16 bits wide but are counted in 32, so that passing this limit shows instead of wrapping
// to 0.
constexpr uint32_t kLargestStringId = 0xFFFF;

// RFC 4646 tags are letters, digits and '-'; anything else (';' above all,
// the separator of GetLanguages' list) would make the list name languages no
// package has.
bool IsLanguageTag(const std::string &language) {
  // An empty tag passes this loop; ParseHiiStringPackage refuses it beforehand.
  for (char c : language) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alpha && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  return true;
}

class StringBlockReader {
 public:
  StringBlockReader(const uint8_t *bytes, size_t size, HiiStringPackage *out, uint32_t *last_id)
      : p_(bytes), size_(size), out_(out), last_id_(last_id) {}

  // Reads blocks from `at` up to the end block.
  void Read(size_t at) {
    // `at` must not exceed size_, since Take subtracts at_ from it; ParseHiiStringPackage checks
    // this.
    at_ = at;
    for (;;) {
      const uint8_t type = Take(1, "string blocks run past the package");
      switch (type) {
        case EFI_HII_SIBT_END: return;
        case EFI_HII_SIBT_STRING_SCSU:
        case EFI_HII_SIBT_STRING_SCSU_FONT:
          // The flags tell Strings what follows the block type: a font identifier, a string count,
          // and two-byte instead of one-byte units.
          Strings(type == EFI_HII_SIBT_STRING_SCSU_FONT, false, false);
          break;
        case EFI_HII_SIBT_STRINGS_SCSU:
        case EFI_HII_SIBT_STRINGS_SCSU_FONT:
          Strings(type == EFI_HII_SIBT_STRINGS_SCSU_FONT, true, false);
          break;
        case EFI_HII_SIBT_STRING_UCS2:
        case EFI_HII_SIBT_STRING_UCS2_FONT:
          Strings(type == EFI_HII_SIBT_STRING_UCS2_FONT, false, true);
          break;
        case EFI_HII_SIBT_STRINGS_UCS2:
        case EFI_HII_SIBT_STRINGS_UCS2_FONT:
          Strings(type == EFI_HII_SIBT_STRINGS_UCS2_FONT, true, true);
          break;
        case EFI_HII_SIBT_DUPLICATE: Duplicate(); break;
        case EFI_HII_SIBT_SKIP1:
        case EFI_HII_SIBT_SKIP2: Skip(type == EFI_HII_SIBT_SKIP2 ? 2 : 1); break;
        case EFI_HII_SIBT_EXT1: Extended(1); break;
        case EFI_HII_SIBT_EXT2: Extended(2); break;
        case EFI_HII_SIBT_EXT4: Extended(4); break;
        default: throw Error("unknown string block type " + std::to_string(type));
      }
    }
  }

 private:
  const uint8_t *p_;
  size_t size_;
  size_t at_ = 0;
  HiiStringPackage *out_;
  // Raised but not lowered here, so the caller can carry one maximum through several packages.
  uint32_t *last_id_;
  // The id the next string gets; it may stand at 0x10000 once 0xFFFF is used up.
  uint32_t next_id_ = 1;

  // Steps over `n` bytes and returns the first of them.
  uint8_t Take(size_t n, const char *fault) {
    if (size_ - at_ < n) throw Error(fault);
    const uint8_t first = p_[at_];
    at_ += n;
    return first;
  }
  // The little-endian number in the last `width` bytes taken.
  uint32_t Number(size_t width) { return static_cast<uint32_t>(LoadLeN(p_ + at_ - width, width)); }
  void Define(std::u16string text) {
    if (next_id_ > kLargestStringId) throw Error("string ids pass 0xFFFF");
    out_->Text[EFI_STRING_ID(next_id_)] = std::move(text);
    *last_id_ = std::max(*last_id_, next_id_);
    ++next_id_;
  }
  void OneString(bool ucs2) {
    std::u16string text;
    for (;;) {
      Take(ucs2 ? 2 : 1, "unterminated string in a string block");
      const char16_t unit = ucs2 ? char16_t(LoadLe16(p_ + at_ - 2)) : char16_t(p_[at_ - 1]);
      if (unit == 0) break;
      text.push_back(unit);
    }
    Define(std::move(text));
  }
  void Strings(bool font, bool several, bool ucs2) {
    if (font) Take(1, "truncated font identifier");
    uint32_t count = 1;
    if (several) {
      Take(2, "truncated string count");
      count = Number(2);
    }
    for (uint32_t i = 0; i < count; ++i) OneString(ucs2);
  }
  void Duplicate() {
    Take(2, "truncated duplicate block");
    auto it = out_->Text.find(EFI_STRING_ID(Number(2)));
    Define(it == out_->Text.end() ? std::u16string() : it->second);
  }
  void Skip(size_t width) {
    Take(width, "truncated skip block");
    next_id_ += Number(width);
    if (next_id_ > kLargestStringId + 1) throw Error("string ids pass 0xFFFF");
    *last_id_ = std::max(*last_id_, next_id_ - 1);
  }
  // Extended blocks are skipped by their length, which counts the whole block.
  void Extended(size_t width) {
    const size_t start = at_ - 1;
    Take(1 + width, "truncated extended block");
    const size_t length = Number(width);
    if (length < 2 + width || length > size_ - start)
      throw Error("extended block length out of range");
    at_ = start + length;
  }
};

}  // namespace

HiiStringPackage ParseHiiStringPackage(const uint8_t *p, size_t size, uint32_t *last_id) {
  const size_t language_at = EFI_HII_STRING_PACKAGE_LANGUAGE_OFFSET;
  // Leaves room for the fixed fields and at least one language byte, so the fixed-offset loads
  // that follow stay in bounds.
  if (size < language_at + 1) throw Error("string package shorter than its header");
  const uint32_t header_size = LoadLe32(p + EFI_HII_STRING_PACKAGE_HDR_SIZE_OFFSET);
  const uint32_t info_offset = LoadLe32(p + EFI_HII_STRING_PACKAGE_INFO_OFFSET);
  if (header_size < language_at + 1 || header_size > size)
    throw Error("string package HdrSize out of range");
  // The blocks must start behind the header and leave at least one byte, the end block, inside the
  // package.
  if (info_offset < header_size || info_offset >= size)
    throw Error("string package StringInfoOffset out of range");
  const uint8_t *language = p + language_at;
  // The search stops at the end of the header, so an unterminated language cannot run on into the
  // string blocks.
  const uint8_t *language_end =
      static_cast<const uint8_t *>(std::memchr(language, 0, header_size - language_at));
  if (language_end == nullptr) throw Error("string package language not terminated in its header");
  HiiStringPackage package;
  package.Language.assign(reinterpret_cast<const char *>(language), language_end - language);
  if (package.Language.empty()) throw Error("string package without a language");
  if (!IsLanguageTag(package.Language))
    throw Error("string package language \"" + package.Language + "\" is not a language tag");
  package.LanguageName = LoadLe16(p + EFI_HII_STRING_PACKAGE_LANGUAGE_NAME_OFFSET);
  // StringInfoOffset counts from the package's start, so the reader gets the whole package and not
  // just the blocks.
  StringBlockReader(p, size, &package, last_id).Read(info_offset);
  return package;
}

}  // namespace formats

/*
 * Compares an operation's result fields with what its script line expects and words the misses.
 * UnmetExpectation looks up each expected key and leaves it to Matches to decide whether two
 * spellings mean the same.
 */
#include "tools/efihost/expectation.h"

#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

const std::string *Field(const Fields &result, const std::string &key) {
  for (const auto &item : result.Items)
    if (item.first == key) return &item.second;
  return nullptr;
}

// The field "== VALUE" speaks of: what the operation answers.
std::string PrimaryKey(const Fields &result) {
  // The order decides: a result with both value and status answers with its value. If none of
  // these is there, "value" is named and the miss shows "(none)".
  for (const char *key : {"value", "size", "status", "token", "guid", "result"})
    if (Field(result, key) != nullptr) return key;
  return "value";
}

bool Matches(const std::string &wanted, const std::string &got) {
  if (wanted == got) return true;
  uint64_t a = 0, b = 0;
  // Both sides must parse as numbers for this test to decide, so 30 meets 0x1e.
  if (ParseUnsigned(wanted, &a) && ParseUnsigned(got, &b)) return a == b;
  EFI_STATUS s = 0, t = 0;
  if (ParseStatus(wanted, &s) && ParseStatus(got, &t)) return s == t;
  // A quoted text matches its unquoted form.
  return got.size() >= 2 && got.front() == '"' && got.back() == '"' &&
         got.substr(1, got.size() - 2) == wanted;
}

}  // namespace

std::optional<std::string> UnmetExpectation(const Operation &op, const Fields &result) {
  std::string wanted, got;
  for (const auto &expect : op.Expect) {
    std::string key = expect.first.empty() ? PrimaryKey(result) : expect.first;
    const std::string *field = Field(result, key);
    // A field the result lacks counts as a miss, whatever was wanted.
    if (field != nullptr && Matches(expect.second, *field)) continue;
    wanted += (wanted.empty() ? "" : " ") + key + "=" + expect.second;
    got += (got.empty() ? "" : " ") + key + "=" + (field == nullptr ? "(none)" : *field);
  }
  if (wanted.empty()) return std::nullopt;
  return wanted + " (got " + got + ")";
}

}  // namespace efihost

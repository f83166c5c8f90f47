/*
 * Translates between UEFI status codes and their names through one table that both directions
 * search from the top. StatusName falls back to a numeric form for codes the table lacks, and
 * ParseStatus falls back to reading a plain number. That numeric form, "EFI_STATUS(0x..)", is for
 * display only: ParseStatus does not accept it.
 */
#include "tools/efihost/status_names.h"

#include <cstdio>

#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

struct NamedStatus {
  const char *Name;
  EFI_STATUS Status;
};

// Error codes carry the high bit that EfiErrorCode sets, while warnings are small plain numbers,
// so warning 5 and error 5 are different entries.
const NamedStatus kStatuses[] = {
    {"EFI_SUCCESS", EFI_SUCCESS},
    {"EFI_LOAD_ERROR", EFI_LOAD_ERROR},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_VOLUME_CORRUPTED", EFI_VOLUME_CORRUPTED},
    {"EFI_VOLUME_FULL", EFI_VOLUME_FULL},
    {"EFI_NO_MEDIA", EFI_NO_MEDIA},
    {"EFI_MEDIA_CHANGED", EFI_MEDIA_CHANGED},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_NO_RESPONSE", EFI_NO_RESPONSE},
    {"EFI_NO_MAPPING", EFI_NO_MAPPING},
    {"EFI_TIMEOUT", EFI_TIMEOUT},
    {"EFI_NOT_STARTED", EFI_NOT_STARTED},
    {"EFI_ALREADY_STARTED", EFI_ALREADY_STARTED},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_ICMP_ERROR", EfiErrorCode(22)},
    {"EFI_TFTP_ERROR", EfiErrorCode(23)},
    {"EFI_PROTOCOL_ERROR", EfiErrorCode(24)},
    {"EFI_INCOMPATIBLE_VERSION", EFI_INCOMPATIBLE_VERSION},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION},
    {"EFI_CRC_ERROR", EfiErrorCode(27)},
    {"EFI_END_OF_MEDIA", EfiErrorCode(28)},
    {"EFI_END_OF_FILE", EfiErrorCode(31)},
    {"EFI_INVALID_LANGUAGE", EfiErrorCode(32)},
    {"EFI_COMPROMISED_DATA", EfiErrorCode(33)},
    {"EFI_WARN_UNKNOWN_GLYPH", 1},
    {"EFI_WARN_DELETE_FAILURE", 2},
    {"EFI_WARN_WRITE_FAILURE", 3},
    {"EFI_WARN_BUFFER_TOO_SMALL", EFI_WARN_BUFFER_TOO_SMALL},
    {"EFI_WARN_STALE_DATA", 5},
};

}  // namespace

std::string StatusName(EFI_STATUS status) {
  for (const NamedStatus &entry : kStatuses) {
    if (entry.Status == status) return entry.Name;
  }
  char text[40];
  // The longest result takes 13 characters of prefix, 16 digits, a parenthesis and the NUL, 31 of
  // the 40 bytes.
  std::snprintf(text, sizeof(text), "EFI_STATUS(0x%llx)", static_cast<unsigned long long>(status));
  return text;
}

bool ParseStatus(const std::string &text, EFI_STATUS *status) {
  for (const NamedStatus &entry : kStatuses) {
    std::string name = entry.Name;
    // Matching is case-sensitive; "NOT_FOUND" matches once the prefix is added.
    if (text == name || "EFI_" + text == name) {
      *status = entry.Status;
      return true;
    }
  }
  uint64_t number = 0;
  // The number is the raw status, high bit included: "5" gives EFI_WARN_STALE_DATA, not
  // EFI_BUFFER_TOO_SMALL. The limit matters where UINTN is 32 bits wide. On failure *status is
  // left untouched.
  if (!ParseUnsigned(text, &number) || number > static_cast<uint64_t>(~UINTN{0})) return false;
  *status = static_cast<EFI_STATUS>(number);
  return true;
}

}  // namespace efihost

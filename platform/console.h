// The console of the platform model: one text-output instance, given to
// images as the system table's ConOut and StdErr, that keeps everything
// written to it as UTF-8 text for tests and tools to read back.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/uefi/simple_text_output.h"

namespace platform {

class Platform;

class ConsoleModel {
 public:
  explicit ConsoleModel(Platform &owner);
  ConsoleModel(const ConsoleModel &) = delete;
  ConsoleModel &operator=(const ConsoleModel &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &protocol_; }
  // The handle the system table names for the console. It stands apart from
  // the handle database, which starts empty on every platform.
  EFI_HANDLE Handle() { return &handle_word_; }
  // Everything written so far, carriage returns dropped.
  const std::string &Text() const { return text_; }

  static constexpr UINTN kColumns = 80;
  static constexpr UINTN kRows = 25;

  // Typed implementations behind the EFIAPI members; `self` is the caller's
  // This, checked against the one instance.
  EFI_STATUS Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self);
  EFI_STATUS OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text);
  EFI_STATUS TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *text);
  EFI_STATUS QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode, UINTN *columns,
                       UINTN *rows);
  EFI_STATUS SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode);
  EFI_STATUS SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute);
  EFI_STATUS ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self);
  EFI_STATUS SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column, UINTN row);
  EFI_STATUS EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible);

 private:
  Platform &owner_;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol_{};
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  uint64_t handle_word_ = 0;
  std::string text_;

  // Records the call; false (misuse reported) when `self` is not this console.
  bool Enter(const char *member, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self);
};

}  // namespace platform

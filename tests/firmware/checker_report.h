// The checker's console lines: one line per check on ConOut, which the
// firmware also sends to the serial port that the host runner reads.
#pragma once

#include "runtime/uefi/base_types.h"
#include "runtime/uefi/simple_text_output.h"

// One console line, assembled from ASCII pieces and numbers before output.
class ReportLine {
 public:
  ReportLine &Text(const char *Ascii);
  ReportLine &Text(const CHAR16 *Wide);
  ReportLine &Hex(UINT64 Value);
  ReportLine &Decimal(UINTN Value);
  // The status name where it is a known code, and its value in hex.
  ReportLine &Status(EFI_STATUS Value);
  // Each byte as two hex digits; at most 32 bytes.
  ReportLine &Bytes(const VOID *Data, UINTN Size);
  void Emit();

 private:
  static constexpr UINTN Capacity = 200;
  void Put(CHAR16 Unit);
  CHAR16 Units[Capacity + 3];
  UINTN Length = 0;
};

// Binds the console the lines go to; lines before this, or without a
// console, are dropped.
void ReportBind(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console);

// Records one check and prints "PASS name" or "FAIL name" with the detail.
bool Check(bool Holds, const char *Group, const char *Name);
bool CheckStatus(EFI_STATUS Observed, EFI_STATUS Expected, const char *Group, const char *Name);

// "PASS name = 0x.." or "FAIL name = 0x.., expected 0x..".
bool CheckValue(UINT64 Observed, UINT64 Expected, const char *Group, const char *Name);
// Compares Size bytes; a failure shows the bytes observed.
bool CheckBytes(const VOID *Observed, const VOID *Expected, UINTN Size, const char *Group,
                const char *Name);

// "FIRMWARE-CHECK DONE: N passed, M failed", the line the runner waits for.
void ReportDone();
UINTN FailedChecks();

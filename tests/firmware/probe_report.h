// Console lines of the firmware probe: one line per check on ConOut, which
// the firmware also sends to the serial port that the host runner reads.
#pragma once

#include "runtime/uefi/base_types.h"
#include "tests/firmware/probe_uefi.h"

// One console line, assembled from ASCII pieces and numbers before output.
class ProbeLine {
 public:
  ProbeLine &Text(const char *Ascii);
  ProbeLine &Text(const CHAR16 *Wide);
  ProbeLine &Hex(UINT64 Value);
  ProbeLine &Decimal(UINTN Value);
  // The status name where it is a known code, and its value in hex.
  ProbeLine &Status(EFI_STATUS Value);
  // Each byte as two hex digits; at most Limit bytes.
  ProbeLine &Bytes(const VOID *Data, UINTN Size);
  void Emit();

 private:
  static constexpr UINTN Capacity = 200;
  void Put(CHAR16 Unit);
  CHAR16 Units[Capacity + 3];
  UINTN Length = 0;
};

// Binds the console the lines go to and the tag of the closing line; lines
// before this, or without a console, are dropped.
void ReportBind(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, const char *Tag);

// Records one check and prints "PASS name" or "FAIL name" with the detail.
bool Check(bool Holds, const char *Group, const char *Name);
bool CheckStatus(EFI_STATUS Observed, EFI_STATUS Expected, const char *Group, const char *Name);

// "PASS name = 0x.." or "FAIL name = 0x.., expected 0x..".
bool CheckValue(UINT64 Observed, UINT64 Expected, const char *Group, const char *Name);
// Compares Size bytes; a failure shows the bytes observed.
bool CheckBytes(const VOID *Observed, const VOID *Expected, UINTN Size, const char *Group,
                const char *Name);

// A line that is no check (what the firmware offered, what was predicted).
void Note(const char *Group, const char *Text);

// "<Tag> DONE: N passed, M failed", the line the runner waits for.
void ReportDone();
UINTN FailedChecks();

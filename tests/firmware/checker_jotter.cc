/*
 * Looks up the log buffer protocol record and checks that it is in its starting state, with zero
 * counter, flags and buffer and the cursor at the buffer's start. A missing record or a null
 * buffer pointer is recorded as a failure and ends the group, because the later checks read
 * through those pointers.
 */
#include "tests/firmware/checker.h"
#include "tests/firmware/checker_expected.h"
#include "tests/firmware/checker_report.h"

namespace {

bool AllZero(const UINT8 *Bytes, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

void CheckJotter() {
  const char *Group = "jotter";
  const EXPECTED_LOG_BUFFER_RECORD *Record =
      (const EXPECTED_LOG_BUFFER_RECORD *)FindProtocol(&EXPECTED_LOG_BUFFER_PROTOCOL_GUID);
  if (!Check(Record != nullptr, Group, "LocateProtocol finds LOG_BUFFER_PROTOCOL")) {
    return;
  }
  Check(Record->Counter == 0, Group, "record Counter is 0");
  Check(Record->Flags == 0 && AllZero(Record->Gap, sizeof(Record->Gap)), Group,
        "record Flags and the alignment gap are 0");
  if (!Check(Record->BufferStart != nullptr, Group, "record BufferStart is not null")) {
    return;
  }
  Check(Record->BufferCursor == Record->BufferStart, Group,
        "record BufferCursor equals BufferStart");
  Check(AllZero(Record->BufferStart, EXPECTED_LOG_BUFFER_SIZE), Group,
        "the 4096 bytes from BufferStart are zero");
}

// Secure Boot runs: the images the firmware had to refuse were refused, and
// nothing of theirs is installed. The refused images are Jotters and a
// Gazetteer, started at the prompt and tried by the test platform before the
// signed Jotter and Gazetteer ran, so the log buffer protocol and the package
// list are there exactly once when no refused image ran.
#include "runtime/bindings.h"
#include "runtime/pool.h"
#include "tests/firmware/checker.h"
#include "tests/firmware/checker_expected.h"
#include "tests/firmware/checker_report.h"
#include "tests/firmware/test_platform.h"
#include "tests/firmware/test_platform_uefi.h"

namespace {

const char *const Group = "secure-boot";

// "<Before><Name><After>", cut to the buffer.
class CheckName {
 public:
  CheckName(const char *Before, const CHAR8 *Name, const char *After) {
    Append(Before);
    Append(Name);
    Append(After);
  }
  const char *Text() const { return Buffer; }

 private:
  void Append(const char *Piece) {
    while (*Piece != 0 && Length + 1 < sizeof(Buffer)) {
      Buffer[Length++] = *Piece++;
    }
    Buffer[Length] = 0;
  }
  char Buffer[96] = {};
  UINTN Length = 0;
};

// The number of handles carrying Protocol (0 also when the search fails).
UINTN HandlesWith(const EFI_GUID *Protocol) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(LocateHandleBufferService(BootServices)(ByProtocol, Protocol, nullptr, &Count,
                                                        &Handles))) {
    return 0;
  }
  PoolFree(Handles);
  return Count;
}

}  // namespace

void CheckRefusals() {
  const FIRMWARE_TEST_RECORD_PROTOCOL *Record =
      (const FIRMWARE_TEST_RECORD_PROTOCOL *)FindProtocol(&FIRMWARE_TEST_RECORD_PROTOCOL_GUID);
  if (Record == nullptr || Record->RefusalCount == 0) {
    return;
  }
  for (UINT32 Index = 0; Index < Record->RefusalCount; Index++) {
    const FIRMWARE_TEST_REFUSAL *Refusal = &Record->Refusals[Index];
    ReportLine()
        .Text("NOTE secure-boot: ")
        .Text(Refusal->Name)
        .Text(": LoadImage ")
        .Status(Refusal->LoadStatus)
        .Text(", StartImage ")
        .Status(Refusal->StartStatus)
        .Emit();
    CheckStatus(Refusal->LoadStatus, EFI_SECURITY_VIOLATION, Group,
                CheckName("LoadImage of ", Refusal->Name, "").Text());
    Check(EFI_ERROR(Refusal->StartStatus), Group,
          CheckName("", Refusal->Name, " did not start").Text());
  }
  CheckValue(HandlesWith(&EXPECTED_LOG_BUFFER_PROTOCOL_GUID), 1, Group,
             "handles with LOG_BUFFER_PROTOCOL (the signed Jotter's alone)");
  CheckValue(Record->PackageListCount, 1, Group,
             "package lists registered (the signed Gazetteer's alone)");
}

// Tallyman checked on a database other than the checker's, one without
// token spaces (the runner's plain-token and empty databases): start-up
// served it, the plain tokens walk in order, each reads back a write of its
// own value, and each token's callbacks are called once per set. The lines
// do not depend on the database's content, so both databases share them.
#include "pcd/pcd_protocols.h"
#include "runtime/memory.h"
#include "tests/firmware/checker.h"
#include "tests/firmware/checker_report.h"

namespace {

const char *const Group = "tallyman";

// Far more than a database holds: a walk that goes on longer never ends.
constexpr UINTN WALK_LIMIT = 0x10000;
// Tokens whose values are checked, and the largest value checked.
constexpr UINTN MAX_CHECKED = 256;
constexpr UINTN MAX_VALUE = 64;

UINTN CallbackCalls;
UINTN CallbackToken;
UINTN CallbackSize;

VOID EFIAPI CountCall(const EFI_GUID *, UINTN Token, VOID *, UINTN Size) {
  CallbackCalls++;
  CallbackToken = Token;
  CallbackSize = Size;
}

// Stores the token's own value again through the member of its size.
EFI_STATUS WriteOwnValue(PCD_TOKEN_PROTOCOL *Token, UINTN Number, UINTN Size) {
  switch (Size) {
    case 1: return Token->TokenSet8(Number, Token->TokenGet8(Number));
    case 2: return Token->TokenSet16(Number, Token->TokenGet16(Number));
    case 4: return Token->TokenSet32(Number, Token->TokenGet32(Number));
    case 8: return Token->TokenSet64(Number, Token->TokenGet64(Number));
    default: {
      UINT8 Copy[MAX_VALUE];
      if (Size > sizeof(Copy)) {
        return EFI_BUFFER_TOO_SMALL;
      }
      MemCopy(Copy, Token->TokenGetPtr(Number), Size);
      return Token->TokenSetPtr(Number, &Size, Copy);
    }
  }
}

bool ReadsBackItsOwnValue(PCD_TOKEN_PROTOCOL *Token, UINTN Number) {
  UINTN Size = Token->TokenGetSize(Number);
  UINT8 Before[MAX_VALUE];
  const VOID *Value = Token->TokenGetPtr(Number);
  if (Size > sizeof(Before) || (Size != 0 && Value == nullptr)) {
    return false;
  }
  MemCopy(Before, Value, Size);
  if (WriteOwnValue(Token, Number, Size) != EFI_SUCCESS || Token->TokenGetSize(Number) != Size) {
    return false;
  }
  const UINT8 *After = (const UINT8 *)Token->TokenGetPtr(Number);
  for (UINTN Index = 0; Index < Size; Index++) {
    if (After[Index] != Before[Index]) {
      return false;
    }
  }
  return true;
}

bool CalledOncePerSet(PCD_TOKEN_PROTOCOL *Token, UINTN Number) {
  if (Token->CallbackOnSet(nullptr, Number, CountCall) != EFI_SUCCESS) {
    return false;
  }
  CallbackCalls = 0;
  UINTN Size = Token->TokenGetSize(Number);
  bool Stored = WriteOwnValue(Token, Number, Size) == EFI_SUCCESS;
  bool Called = CallbackCalls == 1 && CallbackToken == Number && CallbackSize == Size;
  return Token->CancelCallback(nullptr, Number, CountCall) == EFI_SUCCESS && Stored && Called;
}

}  // namespace

void CheckDatabaseWithoutSpaces(PCD_TOKEN_PROTOCOL *Token, EFI_PCD_PROTOCOL *Pcd) {
  UINTN Numbers[MAX_CHECKED];
  UINTN Count = 0;
  bool Ordered = true;
  UINTN Cursor = 0;
  UINTN Steps = 0;
  while (Steps++ < WALK_LIMIT && Pcd->GetNextToken(nullptr, &Cursor) == EFI_SUCCESS) {
    Ordered = Ordered && (Count == 0 || Cursor > Numbers[Count - 1]);
    if (Count < sizeof(Numbers) / sizeof(Numbers[0])) {
      Numbers[Count++] = Cursor;
    }
  }
  ReportLine()
      .Text("NOTE tallyman: a database without token spaces: ")
      .Decimal(Count)
      .Text(" plain tokens walked")
      .Emit();
  Check(Ordered && Steps <= WALK_LIMIT, Group,
        "GetNextToken walks the plain tokens in increasing order and ends");
  bool AllRead = true;
  bool AllCalled = true;
  for (UINTN Index = 0; Index < Count; Index++) {
    AllRead = ReadsBackItsOwnValue(Token, Numbers[Index]) && AllRead;
    AllCalled = CalledOncePerSet(Token, Numbers[Index]) && AllCalled;
  }
  Check(AllRead, Group, "every plain token reads back a write of its own value");
  Check(AllCalled, Group, "a callback on every plain token is called once per set");
}

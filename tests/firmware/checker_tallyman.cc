// Tallyman checked through its four protocols on the checker's database
// (checker_database.json): reads and writes of every kind and width, the
// HII kind through the platform's own variable services, set-callbacks,
// enumeration, token information and SKU switching. The checks run in this
// order because each group starts from the state the previous one left.
// Another database, one without token spaces, gets the checks of
// checker_any_database.cc instead.
#include "pcd/pcd_protocols.h"
#include "runtime/bindings.h"
#include "runtime/guid.h"
#include "tests/firmware/checker.h"
#include "tests/firmware/checker_expected.h"
#include "tests/firmware/checker_report.h"
#include "tests/firmware/test_platform.h"

namespace {

const char *const Group = "tallyman";

// The database's GUIDs, as its description names them.
constexpr EFI_GUID CheckSpace = {0x4B3C2D1E,
                                 0x0F9A,
                                 0x4E8B,
                                 {0x8C, 0x7D, 0x6E, 0x5F, 0x4A, 0x3B, 0x2C, 0x1D}};
constexpr EFI_GUID CheckOtherSpace = {0x9A8B7C6D,
                                      0x5E4F,
                                      0x4A3B,
                                      {0x9C, 0x2D, 0x1E, 0x0F, 0x2A, 0x3B, 0x4C, 0x5D}};
constexpr EFI_GUID CheckVariableGuid = {0xC0FFEE00,
                                        0x1234,
                                        0x4A5B,
                                        {0x8C, 0x6D, 0x7E, 0x8F, 0x9A, 0x0B, 0x1C, 0x2D}};
// The address TokenGetPtr must return for token 11. CheckReads compares the pointer itself, not
// only the value behind it.
constexpr UINTN VPD_32_ADDRESS = 0x04F00010;

// Used both for the variable the checker writes itself and as the expected attributes of the one
// that setting token 15 creates.
constexpr UINT32 VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// These four pointers are shared by the groups below, which call through them without a null
// check. LocateProtocols must therefore have returned true before a group runs.
PCD_TOKEN_PROTOCOL *Token;
EFI_PCD_PROTOCOL *Pcd;
PCD_TOKEN_INFO_PROTOCOL *TokenInfo;
EFI_GET_PCD_INFO_PROTOCOL *Info;

// ---- set-callbacks that log what they receive ----

struct CallbackCall {
  char Which;
  // Kept as the pointer received, not as a copy. CallIs reads through it after the set call has
  // returned, so the GUID has to outlive that call.
  const EFI_GUID *Guid;
  UINTN Token;
  UINTN Size;
  // Holds the first 8 bytes of the value; a shorter value is padded with zeros.
  UINT8 Data[8];
};

constexpr UINTN MAX_CALLS = 8;
CallbackCall Calls[MAX_CALLS];
// Set to 0 before a write whose callbacks are examined, so that index 0 is the first call caused
// by that write.
UINTN CallCount;

void Log(char Which, const EFI_GUID *Guid, UINTN CallBackToken, VOID *Data, UINTN Size) {
  // Further calls are dropped once the log is full, which leaves CallCount at 8 and the earlier
  // entries intact.
  if (CallCount == MAX_CALLS) {
    return;
  }
  CallbackCall *Call = &Calls[CallCount++];
  Call->Which = Which;
  Call->Guid = Guid;
  Call->Token = CallBackToken;
  Call->Size = Size;
  for (UINTN Index = 0; Index < sizeof(Call->Data); Index++) {
    // Data is read only below Size, so a 1-byte value isn't read past its end and no bytes of an
    // earlier call remain in the entry.
    Call->Data[Index] = Index < Size ? ((const UINT8 *)Data)[Index] : 0;
  }
}

// The three callbacks differ only in the letter they log, which lets a check tell which function
// ran and in what order.
VOID EFIAPI CallbackA(const EFI_GUID *Guid, UINTN CallBackToken, VOID *Data, UINTN Size) {
  Log('A', Guid, CallBackToken, Data, Size);
}
VOID EFIAPI CallbackB(const EFI_GUID *Guid, UINTN CallBackToken, VOID *Data, UINTN Size) {
  Log('B', Guid, CallBackToken, Data, Size);
}
VOID EFIAPI CallbackC(const EFI_GUID *Guid, UINTN CallBackToken, VOID *Data, UINTN Size) {
  Log('C', Guid, CallBackToken, Data, Size);
}

bool CallIs(UINTN Index, char Which, const EFI_GUID *Guid, UINTN CallBackToken, UINTN Size,
            UINT16 Value) {
  // Rejects entries not logged since CallCount was last reset, whose contents may be left over
  // from an earlier write.
  if (Index >= CallCount) {
    return false;
  }
  const CallbackCall &Call = Calls[Index];
  // An expected null GUID matches only a received null. Otherwise the contents are compared, so
  // the driver may pass its own copy of the GUID.
  bool GuidMatches =
      Guid == nullptr ? Call.Guid == nullptr : Call.Guid != nullptr && GuidEqual(Call.Guid, Guid);
  // Joins the value low byte first: logged bytes 02 01 with Size 2 give 0x02 | 0x01 << 8 = 0x0102.
  // With Size 1 only the first byte counts. Values wider than 16 bits can't be checked here.
  UINT16 Data = (UINT16)(Call.Data[0] | (Size > 1 ? Call.Data[1] << 8 : 0));
  return Call.Which == Which && GuidMatches && Call.Token == CallBackToken && Call.Size == Size &&
         Data == Value;
}

// ---- variables ----

struct VariableRead {
  EFI_STATUS Status;
  UINT32 Attributes;
  UINTN Size;
  UINT8 Data[32];
};

VariableRead ReadVariable(const CHAR16 *Name, const EFI_GUID *Vendor) {
  VariableRead Read = {};
  // Size goes in as the buffer's capacity and comes back as the variable's real size. A variable
  // above 32 bytes shows up as an error in Status, so callers check Status along with the data.
  Read.Size = sizeof(Read.Data);
  Read.Status = RuntimeServices->GetVariable(Name, Vendor, &Read.Attributes, &Read.Size, Read.Data);
  return Read;
}

// ---- the groups ----

bool LocateProtocols() {
  Token = (PCD_TOKEN_PROTOCOL *)FindProtocol(&EXPECTED_PCD_TOKEN_PROTOCOL_GUID);
  Pcd = (EFI_PCD_PROTOCOL *)FindProtocol(&EXPECTED_PCD_PROTOCOL_GUID);
  TokenInfo = (PCD_TOKEN_INFO_PROTOCOL *)FindProtocol(&EXPECTED_PCD_TOKEN_INFO_PROTOCOL_GUID);
  Info = (EFI_GET_PCD_INFO_PROTOCOL *)FindProtocol(&EXPECTED_GET_PCD_INFO_PROTOCOL_GUID);
  bool All = Check(Token != nullptr, Group, "LocateProtocol finds PCD_TOKEN_PROTOCOL");
  // Check stands to the left of && so that it runs, and prints its line, even when an earlier
  // protocol was missing.
  All = Check(Pcd != nullptr, Group, "LocateProtocol finds EFI_PCD_PROTOCOL") && All;
  All = Check(TokenInfo != nullptr, Group, "LocateProtocol finds PCD_TOKEN_INFO_PROTOCOL") && All;
  All = Check(Info != nullptr, Group, "LocateProtocol finds EFI_GET_PCD_INFO_PROTOCOL") && All;
  return All;
}

void CheckStartUp() {
  // SKU 2 is a precondition of CheckReads as well, which expects the SKU 2 elements of tokens 3,
  // 16 and 17.
  CheckValue(Info->GetSku(), 2, Group, "GetSku at start: the PEI image's active SKU");
  CheckValue(TokenInfo->GetSku(), 2, Group, "PCD_TOKEN_INFO_PROTOCOL.GetSku agrees");
}

void CheckReads() {
  CheckValue(Token->TokenGet32(1), 0x80000042, Group, "TokenGet32 1 (PEI, data)");
  CheckValue(Token->TokenGetBool(2), 1, Group, "TokenGetBool 2 (PEI, data)");
  CheckValue(Token->TokenGet8(3), 3, Group, "TokenGet8 3 (PEI, SKU 2 element)");
  CheckValue(Pcd->Get64(&CheckOtherSpace, 16), 0x123456789ULL, Group,
             "Get64 other-space/16 (PEI external)");
  CheckValue(Token->TokenGet8(5), 0x5A, Group, "TokenGet8 5");
  CheckValue(Token->TokenGet16(6), 0x1234, Group, "TokenGet16 6");
  // A read narrower than the token is expected to work and give the low byte, 0x34 of 0x1234.
  // CheckWrites shows that a write of the wrong width is refused instead.
  CheckValue(Token->TokenGet8(6), 0x34, Group, "TokenGet8 6 reads the 16-bit token's low byte");
  CheckValue(Token->TokenGet64(7), 0x0123456789ABCDEFULL, Group, "TokenGet64 7");
  CheckValue(Token->TokenGetBool(8), 0, Group, "TokenGetBool 8");
  const UINT8 Buffer[] = {1, 2, 3, 4};
  CheckBytes(Token->TokenGetPtr(9), Buffer, sizeof(Buffer), Group, "TokenGetPtr 9 (data)");
  CheckValue(Token->TokenGetSize(9), 4, Group, "TokenGetSize 9");
  // Size 6 is the five letters and the terminating null, so the comparison covers the terminator
  // too. The other string checks count the same way.
  CheckBytes(Token->TokenGetPtr(10), "Tally", 6, Group, "TokenGetPtr 10 (string)");
  CheckValue(Token->TokenGetSize(10), 6, Group, "TokenGetSize 10");
  CheckValue(Token->TokenGet32(11), 0x00C0FFEE, Group, "TokenGet32 11 (VPD)");
  CheckValue((UINTN)Token->TokenGetPtr(11), VPD_32_ADDRESS, Group,
             "TokenGetPtr 11 is its VPD address");
  CheckBytes(Token->TokenGetPtr(12), "SN-42", 6, Group, "TokenGetPtr 12 (VPD pointer)");
  // Tokens 13, 14 and 15 give their defaults only while their variables don't exist, so these
  // reads have to come before CheckVariableBacked creates CheckSetup and CheckCreated.
  CheckValue(Token->TokenGet16(13), 10, Group, "TokenGet16 13 (HII, no variable: default)");
  CheckBytes(Token->TokenGetPtr(14), "eng", 4, Group, "TokenGetPtr 14 (HII string, default)");
  CheckValue(Token->TokenGet32(15), 0x11223344, Group, "TokenGet32 15 (HII, no variable)");
  CheckValue(Token->TokenGet32(16), 200, Group, "TokenGet32 16 (SKU 2 element)");
  const UINT8 SkuBuffer[] = {2, 2, 2};
  CheckBytes(Token->TokenGetPtr(17), SkuBuffer, sizeof(SkuBuffer), Group,
             "TokenGetPtr 17 (SKU 2 element)");
  CheckValue(Token->TokenGetSize(17), 3, Group, "TokenGetSize 17 (SKU 2 size)");
  CheckValue(Pcd->Get8(&CheckSpace, 3), 0x77, Group, "Get8 space/3 (DXE external)");
  CheckValue(Token->Get8(&CheckSpace, 3), 0x77, Group, "PCD_TOKEN_PROTOCOL.Get8 space/3");
  CheckValue(Pcd->Get16(&CheckSpace, 4), 640, Group, "Get16 space/4");
  CheckBytes(Pcd->GetPtr(&CheckOtherSpace, 32), "Chip", 5, Group, "GetPtr other-space/32");
  CheckValue(Pcd->GetSize(&CheckOtherSpace, 32), 5, Group, "GetSize other-space/32");
#if defined(EFI_WIDTH64)
  // Token numbers are 64-bit here: one that differs from a token's only
  // above bit 31 names no token, in either protocol.
  const UINTN Wide = (UINTN)1 << 32;
  // Wide | 6 is 0x100000006. A driver that cut the number to 32 bits would find token 6 and return
  // 0x1234 instead of 0.
  CheckValue(Token->TokenGet16(Wide | 6), 0, Group, "TokenGet16 2^32+6 names no token");
  CheckValue(Token->TokenGetSize(Wide | 9), 0, Group, "TokenGetSize 2^32+9 names no token");
  CheckValue(Pcd->Get8(&CheckSpace, Wide | 3), 0, Group, "Get8 space/2^32+3 names no token");
#endif
}

void CheckVariableBacked() {
  // Token 13 reads 16 bits at offset 4, here 0x001E, and token 14 reads the 4-byte string at
  // offset 8. Both values differ from the defaults seen in CheckReads, so a default returned by
  // mistake would show.
  const UINT8 Setup[12] = {0, 0, 0, 0, 0x1E, 0, 0, 0, 'f', 'r', 'a', 0};
  CheckStatus(RuntimeServices->SetVariable((const CHAR16 *)u"CheckSetup", &CheckVariableGuid,
                                           VARIABLE_ATTRIBUTES, sizeof(Setup), Setup),
              EFI_SUCCESS, Group, "SetVariable CheckSetup (12 bytes)");
  CheckValue(Token->TokenGet16(13), 0x1E, Group, "TokenGet16 13 reads the variable");
  CheckBytes(Token->TokenGetPtr(14), "fra", 4, Group, "TokenGetPtr 14 reads the variable");

  CheckStatus(Token->TokenSet16(13, 0x2A), EFI_SUCCESS, Group, "TokenSet16 13 0x2A");
  VariableRead Read = ReadVariable((const CHAR16 *)u"CheckSetup", &CheckVariableGuid);
  UINT8 Rewritten[12];
  // The expected content is Setup with byte 4 alone changed; byte 5 is the high byte of 0x002A and
  // stays 0. Comparing all 12 bytes exposes a write that disturbs the rest of the variable.
  for (UINTN Index = 0; Index < sizeof(Setup); Index++) {
    Rewritten[Index] = Setup[Index];
  }
  Rewritten[4] = 0x2A;
  CheckStatus(Read.Status, EFI_SUCCESS, Group, "GetVariable CheckSetup after the write");
  CheckValue(Read.Size, sizeof(Rewritten), Group, "its size is unchanged");
  CheckValue(Read.Attributes, VARIABLE_ATTRIBUTES, Group, "its attributes are kept");
  CheckBytes(Read.Data, Rewritten, sizeof(Rewritten), Group,
             "only the token's bytes at offset 4 changed");
  CheckValue(Token->TokenGet16(13), 0x2A, Group, "TokenGet16 13 after the write");

  UINTN Size = 4;
  CheckStatus(Token->TokenSetPtr(14, &Size, (VOID *)"deu"), EFI_SUCCESS, Group,
              "TokenSetPtr 14 \"deu\"");
  // Read again because the earlier copy predates the write. The data starts at offset 8, and the 4
  // bytes include the terminator.
  Read = ReadVariable((const CHAR16 *)u"CheckSetup", &CheckVariableGuid);
  CheckBytes(Read.Data + 8, "deu", 4, Group, "the variable holds it at offset 8");

  CheckStatus(Token->TokenSet32(15, 0xCAFEF00D), EFI_SUCCESS, Group,
              "TokenSet32 15 creates its variable");
  Read = ReadVariable((const CHAR16 *)u"CheckCreated", &CheckSpace);
  // The value sits at offset 2: two zero bytes, then 0xCAFEF00D low byte first as 0D F0 FE CA.
  // That makes 2 + 4 = 6 bytes for the new variable.
  const UINT8 Created[6] = {0, 0, 0x0D, 0xF0, 0xFE, 0xCA};
  CheckStatus(Read.Status, EFI_SUCCESS, Group, "GetVariable CheckCreated");
  CheckValue(Read.Size, sizeof(Created), Group, "the new variable is value offset + 4 bytes");
  CheckValue(Read.Attributes, VARIABLE_ATTRIBUTES, Group, "the new variable is NV|BS|RT");
  CheckBytes(Read.Data, Created, sizeof(Created), Group,
             "the new variable is zero up to the value offset, then the value");
  CheckValue(Token->TokenGet32(15), 0xCAFEF00D, Group, "TokenGet32 15 reads it back");
}

void CheckWrites() {
  CheckStatus(Token->TokenSet8(5, 0xA5), EFI_SUCCESS, Group, "TokenSet8 5");
  CheckValue(Token->TokenGet8(5), 0xA5, Group, "TokenGet8 5 after the write");
  CheckStatus(Token->TokenSet16(6, 0xBEEF), EFI_SUCCESS, Group, "TokenSet16 6");
  CheckValue(Token->TokenGet16(6), 0xBEEF, Group, "TokenGet16 6 after the write");
  CheckStatus(Token->TokenSet32(1, 0x12345678), EFI_SUCCESS, Group, "TokenSet32 1 (PEI)");
  CheckValue(Token->TokenGet32(1), 0x12345678, Group, "TokenGet32 1 after the write");
  CheckStatus(Token->TokenSet64(7, 0xFEDCBA9876543210ULL), EFI_SUCCESS, Group, "TokenSet64 7");
  CheckValue(Token->TokenGet64(7), 0xFEDCBA9876543210ULL, Group, "TokenGet64 7 after the write");
  // Writes 2 instead of 1 so that a driver which reduced every nonzero boolean to 1 would be
  // noticed in the next read.
  CheckStatus(Token->TokenSetBool(8, 2), EFI_SUCCESS, Group, "TokenSetBool 8 2");
  CheckValue(Token->TokenGetBool(8), 2, Group, "TokenGetBool 8 returns the byte unchanged");
  // The value 1 would fit in 8 bits, so the refusal must come from the width of the call and not
  // from the value.
  CheckStatus(Token->TokenSet16(5, 1), EFI_INVALID_PARAMETER, Group,
              "TokenSet16 on the 8-bit token 5");
  // Size is both input and output. The call with 9 must fail and set it to 8, and the second call
  // passes that same variable on unchanged, so the two calls can't be swapped or given separate
  // sizes without changing what is tested.
  UINTN Size = 9;
  const UINT8 Eight[9] = {8, 7, 6, 5, 4, 3, 2, 1, 0};
  CheckStatus(Token->TokenSetPtr(9, &Size, (VOID *)Eight), EFI_INVALID_PARAMETER, Group,
              "TokenSetPtr 9 one byte above its maximum");
  CheckValue(Size, 8, Group, "the size handed back is the maximum");
  CheckStatus(Token->TokenSetPtr(9, &Size, (VOID *)Eight), EFI_SUCCESS, Group,
              "TokenSetPtr 9 with the maximum");
  CheckValue(Token->TokenGetSize(9), 8, Group, "TokenGetSize 9 after the write");
  CheckBytes(Token->TokenGetPtr(9), Eight, 8, Group, "TokenGetPtr 9 after the write");
  // Six letters and the null make 7 bytes, one more than the old "Tally". CheckInformation later
  // expects this size for token 10.
  Size = 7;
  CheckStatus(Token->TokenSetPtr(10, &Size, (VOID *)"Ledger"), EFI_SUCCESS, Group,
              "TokenSetPtr 10 (string)");
  CheckBytes(Token->TokenGetPtr(10), "Ledger", 7, Group, "TokenGetPtr 10 after the write");
  // The width matches this time, so what is refused is writing to a VPD token at all. The read
  // that follows confirms that the failed call left the value alone.
  CheckStatus(Token->TokenSet32(11, 1), EFI_INVALID_PARAMETER, Group, "TokenSet32 11 (VPD)");
  CheckValue(Token->TokenGet32(11), 0x00C0FFEE, Group, "the VPD value is unchanged");
  CheckStatus(Pcd->Set8(&CheckSpace, 3, 0x78), EFI_SUCCESS, Group, "Set8 space/3");
  CheckValue(Pcd->Get8(&CheckSpace, 3), 0x78, Group, "Get8 space/3 after the write");
  CheckStatus(Pcd->Set16(&CheckSpace, 4, 800), EFI_SUCCESS, Group, "Set16 space/4");
  CheckValue(Pcd->Get16(&CheckSpace, 4), 800, Group, "Get16 space/4 after the write");
  CheckStatus(Pcd->Set64(&CheckOtherSpace, 16, 0x42), EFI_SUCCESS, Group,
              "Set64 other-space/16 (PEI)");
  CheckValue(Pcd->Get64(&CheckOtherSpace, 16), 0x42, Group, "Get64 other-space/16 after it");
  Size = 5;
  CheckStatus(Pcd->SetPtr(&CheckOtherSpace, 32, &Size, (VOID *)"Dies"), EFI_SUCCESS, Group,
              "SetPtr other-space/32");
  CheckBytes(Pcd->GetPtr(&CheckOtherSpace, 32), "Dies", 5, Group,
             "GetPtr other-space/32 after the write");
  CheckStatus(Pcd->Set16(&CheckSpace, 3, 1), EFI_INVALID_PARAMETER, Group,
              "Set16 on the 8-bit space/3");
}

void CheckCallbacks() {
  CheckStatus(Pcd->CallbackOnSet(nullptr, 6, nullptr), EFI_INVALID_PARAMETER, Group,
              "CallbackOnSet with a null function");
  CheckStatus(Pcd->CallbackOnSet(nullptr, 6, CallbackA), EFI_SUCCESS, Group, "CallbackOnSet 6 A");
  CheckStatus(Token->CallbackOnSet(nullptr, 6, CallbackB), EFI_SUCCESS, Group, "CallbackOnSet 6 B");
  // A repeated registration must succeed without adding a second entry. The next write shows this
  // by expecting exactly two calls, and a single cancel is later enough to remove A.
  CheckStatus(Pcd->CallbackOnSet(nullptr, 6, CallbackA), EFI_SUCCESS, Group,
              "CallbackOnSet 6 A again");
  CallCount = 0;
  // The returned status is ignored because this check judges the logged calls; CheckWrites has
  // already tested the status of such a write.
  Token->TokenSet16(6, 0x0102);
  Check(CallCount == 2 && CallIs(0, 'A', nullptr, 6, 2, 0x0102) &&
            CallIs(1, 'B', nullptr, 6, 2, 0x0102),
        Group, "TokenSet16 6 calls A then B with (null, 6, the value, 2)");
  CheckStatus(Pcd->CancelCallback(nullptr, 6, CallbackA), EFI_SUCCESS, Group, "CancelCallback 6 A");
  CallCount = 0;
  Token->TokenSet16(6, 0x0304);
  Check(CallCount == 1 && CallIs(0, 'B', nullptr, 6, 2, 0x0304), Group,
        "after the cancel only B is called");
  // A is gone after the first cancel, so this must fail. It would succeed if registering A twice
  // had left two entries.
  CheckStatus(Pcd->CancelCallback(nullptr, 6, CallbackA), EFI_INVALID_PARAMETER, Group,
              "CancelCallback 6 A a second time");
  CheckStatus(Pcd->CancelCallback(nullptr, 6, CallbackB), EFI_SUCCESS, Group, "CancelCallback 6 B");

  // Callback C is registered by GUID and token 3, so the expected call carries that GUID and 3,
  // not the plain number 18 of the same token.
  CheckStatus(Pcd->CallbackOnSet(&CheckSpace, 3, CallbackC), EFI_SUCCESS, Group,
              "CallbackOnSet space/3 C");
  CallCount = 0;
  Pcd->Set8(&CheckSpace, 3, 0x11);
  Check(CallCount == 1 && CallIs(0, 'C', &CheckSpace, 3, 1, 0x11), Group,
        "Set8 space/3 calls C with (the space, 3, the value, 1)");
  CallCount = 0;
  // Writing through the plain number must not notify a callback registered by GUID, yet the cancel
  // below, which also uses 18 with a null GUID, must still find and remove it.
  Token->TokenSet8(18, 0x22);
  Check(CallCount == 0, Group, "TokenSet8 18 (the same token by number) calls nothing");
  CheckStatus(Pcd->CancelCallback(nullptr, 18, CallbackC), EFI_SUCCESS, Group,
              "CancelCallback 18 C removes the registration made by GUID");
}

// Walks from a zero cursor; true when the walk yields exactly Expected and
// then ends with a zero cursor and EFI_NOT_FOUND.
bool WalkIs(const EFI_GUID *Space, const UINTN *Expected, UINTN Count) {
  UINTN Cursor = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Cursor is input and output: the token just returned is the starting point of the next call.
    // A wrong token ends the walk at once, since continuing from it would prove nothing.
    if (Pcd->GetNextToken(Space, &Cursor) != EFI_SUCCESS || Cursor != Expected[Index]) {
      return false;
    }
  }
  // One call more than Count shows that no further token follows the expected ones, and that the
  // end resets the cursor to 0.
  return Pcd->GetNextToken(Space, &Cursor) == EFI_NOT_FOUND && Cursor == 0;
}

void CheckEnumeration() {
  // Numbers 4 and 18 are missing on purpose. Both work as token numbers, but they belong to
  // external tokens, which a walk with a null space is expected to pass over.
  const UINTN Plain[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  Check(WalkIs(nullptr, Plain, sizeof(Plain) / sizeof(Plain[0])), Group,
        "GetNextToken walks the plain tokens 1-3 and 5-17, then ends");
  const UINTN Space[] = {3, 4};
  Check(WalkIs(&CheckSpace, Space, 2), Group, "GetNextToken space walks 3, 4, then ends");
  const UINTN Other[] = {16, 32};
  Check(WalkIs(&CheckOtherSpace, Other, 2), Group,
        "GetNextToken other-space walks 16 (PEI), 32 (DXE), then ends");
  // Starts at a nonzero cursor so that a refusal, which leaves 4 in place, can be told from the
  // normal end of a walk, which sets the cursor to 0.
  UINTN Cursor = 4;
  Check(Pcd->GetNextToken(nullptr, &Cursor) == EFI_NOT_FOUND && Cursor == 4, Group,
        "GetNextToken from the PEI external token 4 is refused, the cursor kept");
  const EFI_GUID *Walk = nullptr;
  // The && chain is itself the walk. It runs left to right, so Walk is compared before the next
  // call replaces it, and a failed step stops the calls. Null starts the walk, and null must come
  // back with EFI_NOT_FOUND at its end.
  bool Spaces = Pcd->GetNextTokenSpace(&Walk) == EFI_SUCCESS && Walk != nullptr &&
                GuidEqual(Walk, &CheckOtherSpace) && Pcd->GetNextTokenSpace(&Walk) == EFI_SUCCESS &&
                Walk != nullptr && GuidEqual(Walk, &CheckSpace) &&
                Pcd->GetNextTokenSpace(&Walk) == EFI_NOT_FOUND && Walk == nullptr;
  Check(Spaces, Group, "GetNextTokenSpace yields other-space (PEI), space, then ends");
}

bool NameIs(const CHAR8 *Name, const char *Expected) {
  if (Name == nullptr) {
    return false;
  }
  UINTN Index = 0;
  for (; Expected[Index] != 0; Index++) {
    // A name shorter than Expected differs at its own null, which ends the loop before anything
    // past it is read.
    if (Name[Index] != Expected[Index]) {
      return false;
    }
  }
  // Rejects a longer name: for an expected "gCheckSpace", the name "gCheckSpace.PcdWord" still has
  // a dot at this position.
  return Name[Index] == 0;
}

void CheckInfo(EFI_STATUS Status, const EFI_PCD_INFO &Got, EFI_PCD_TYPE Type, UINTN Size,
               const char *Name, const char *What) {
  // A null Name means that no name may be returned, which is different from an empty one.
  bool Holds = Status == EFI_SUCCESS && Got.PcdType == Type && Got.PcdSize == Size &&
               (Name == nullptr ? Got.PcdName == nullptr : NameIs(Got.PcdName, Name));
  Check(Holds, Group, What);
  // The name arrives in pool memory that the caller has to free. This happens after the comparison
  // and whether or not the check held, so the caller must not use Got.PcdName afterwards.
  if (Got.PcdName != nullptr) {
    BootServices->FreePool(Got.PcdName);
  }
}

void CheckInformation() {
  EFI_PCD_INFO Got = {};
  EFI_STATUS Status = TokenInfo->TokenGetInfo(6, &Got);
  CheckInfo(Status, Got, EFI_PCD_TYPE_16, 2, "gCheckSpace.PcdWord",
            "TokenGetInfo 6: 16-bit, 2 bytes, gCheckSpace.PcdWord");
  // Got still holds the name pointer that CheckInfo has just freed. Clearing it first means a call
  // that fails without filling Got can't lead to a second free of that pointer.
  Got = {};
  Status = TokenInfo->TokenGetInfo(2, &Got);
  CheckInfo(Status, Got, EFI_PCD_TYPE_BOOL, 1, "gCheckSpace.PcdPeiFlag",
            "TokenGetInfo 2: boolean, 1 byte, gCheckSpace.PcdPeiFlag");
  Got = {};
  Status = Info->GetInfo(nullptr, 10, &Got);
  // The 7 bytes are the "Ledger" that CheckWrites stored, not the 6 of the initial "Tally", so
  // this check depends on that group having run.
  CheckInfo(Status, Got, EFI_PCD_TYPE_PTR, 7, "gCheckSpace.PcdText",
            "GetInfo - 10: pointer, its current 7 bytes, gCheckSpace.PcdText");
  Got = {};
  Status = Info->GetInfo(nullptr, 16, &Got);
  CheckInfo(Status, Got, EFI_PCD_TYPE_32, 4, "gCheckSpace.PcdSku32",
            "GetInfo - 16: a SKU token reports its width");
  Got = {};
  Status = Info->GetInfo(&CheckOtherSpace, 16, &Got);
  CheckInfo(Status, Got, EFI_PCD_TYPE_64, 8, "gCheckOtherSpace.PcdPei64",
            "GetInfo other-space/16: 64-bit, 8 bytes, gCheckOtherSpace.PcdPei64");
  Got = {};
  Status = TokenInfo->GetInfo(&CheckSpace, 0, &Got);
  // Token 0 stands for the space itself, so a success with size 0 and the bare space name is
  // expected. Without a space, as in the next check, there is no name either.
  CheckInfo(Status, Got, EFI_PCD_TYPE_8, 0, "gCheckSpace",
            "PCD_TOKEN_INFO_PROTOCOL.GetInfo space/0 names the space");
  Got = {};
  Status = TokenInfo->TokenGetInfo(0, &Got);
  CheckInfo(Status, Got, EFI_PCD_TYPE_8, 0, nullptr, "TokenGetInfo 0: nothing, no name");
  CheckStatus(TokenInfo->TokenGetInfo(4, &Got), EFI_NOT_FOUND, Group,
              "TokenGetInfo of the PEI external token 4");
}

void CheckSkus() {
  // The active SKU is state of the driver that affects later reads of SKU tokens. CheckReads
  // relies on SKU 2, which is why switching is left to the last group.
  Pcd->SetSku(0);
  CheckValue(Info->GetSku(), 0, Group, "GetSku after SetSku 0");
  CheckValue(Token->TokenGet8(3), 1, Group, "TokenGet8 3 (PEI, SKU 0 element)");
  CheckValue(Token->TokenGet32(16), 100, Group, "TokenGet32 16 (SKU 0 element)");
  CheckValue(Token->TokenGetSize(17), 2, Group, "TokenGetSize 17 (SKU 0 size)");
  const UINT8 SkuZero[] = {0, 1};
  CheckBytes(Token->TokenGetPtr(17), SkuZero, sizeof(SkuZero), Group,
             "TokenGetPtr 17 (SKU 0 element)");
  // SKU 5 has an element for token 3 but none for token 16, so the two reads below cover both the
  // direct hit and the fallback to SKU 0. SetSku goes through one protocol and GetSku through
  // another, which shows that they share the setting.
  Token->SetSku(5);
  CheckValue(TokenInfo->GetSku(), 5, Group, "GetSku after PCD_TOKEN_PROTOCOL.SetSku 5");
  CheckValue(Token->TokenGet8(3), 7, Group, "TokenGet8 3 (SKU 5 element)");
  CheckValue(Token->TokenGet32(16), 100, Group,
             "TokenGet32 16 without a SKU 5 element reads SKU 0's");
  // 0x102 cut to 8 bits is 0x02, so SKU 2 becomes active and the write below goes to its element.
  Pcd->SetSku(0x102);
  CheckValue(Info->GetSku(), 2, Group, "SetSku 0x102 keeps the low byte");
  CheckStatus(Token->TokenSet32(16, 222), EFI_SUCCESS, Group, "TokenSet32 16 under SKU 2");
  // Switching to 0 and back to 2 reads both elements after the write: 100 must remain in one and
  // 222 be found in the other. The driver is left on SKU 2, the one active at the start.
  Pcd->SetSku(0);
  CheckValue(Token->TokenGet32(16), 100, Group, "SKU 0's element is untouched");
  Pcd->SetSku(2);
  CheckValue(Token->TokenGet32(16), 222, Group, "SKU 2's element holds the write");
}

// Under firmware without a PI core the test platform started Tallyman.
void NoteStart() {
  const FIRMWARE_TEST_RECORD_PROTOCOL *Record =
      (const FIRMWARE_TEST_RECORD_PROTOCOL *)FindProtocol(&FIRMWARE_TEST_RECORD_PROTOCOL_GUID);
  // Nothing is printed without a record or when the test platform didn't start the driver. The
  // line is a note only and adds to neither count.
  if (Record == nullptr || Record->TallymanStarted == 0) {
    return;
  }
  ReportLine()
      .Text("NOTE tallyman: the test platform started it: LoadImage ")
      .Status(Record->TallymanLoadStatus)
      .Text(", StartImage ")
      .Status(Record->TallymanStartStatus)
      .Text(Record->TallymanDeviceIsVolumeDevice != 0
                ? "; its device handle is the one given in LoadImage's device path"
                : "; its device handle is another than the one of LoadImage's device path")
      .Emit();
}

// The checker's database has token spaces. A Tallyman that did not start
// has no protocol either: then the full checks run and report it.
bool OnAnotherDatabase() {
  // Does its own lookup because Token and Pcd aren't set yet when CheckTallyman asks this
  // question.
  EFI_PCD_PROTOCOL *Found = (EFI_PCD_PROTOCOL *)FindProtocol(&EXPECTED_PCD_PROTOCOL_GUID);
  const EFI_GUID *Space = nullptr;
  // From a null start, EFI_NOT_FOUND on the first call means there isn't a single token space. A
  // missing protocol gives false, which sends CheckTallyman on to LocateProtocols, where the
  // failure is counted.
  return Found != nullptr && Found->GetNextTokenSpace(&Space) == EFI_NOT_FOUND;
}

}  // namespace

void CheckTallyman() {
  NoteStart();
  if (OnAnotherDatabase()) {
    Token = (PCD_TOKEN_PROTOCOL *)FindProtocol(&EXPECTED_PCD_TOKEN_PROTOCOL_GUID);
    Pcd = (EFI_PCD_PROTOCOL *)FindProtocol(&EXPECTED_PCD_PROTOCOL_GUID);
    // Only Token needs a check: OnAnotherDatabase returned true, so the lookup of the other
    // protocol has already succeeded once.
    if (Check(Token != nullptr, Group, "LocateProtocol finds PCD_TOKEN_PROTOCOL")) {
      CheckDatabaseWithoutSpaces(Token, Pcd);
    }
    return;
  }
  // One missing protocol skips all the groups, since they mix calls through the four pointers. The
  // failure has been counted by then.
  if (!LocateProtocols()) {
    return;
  }
  // Moving a group breaks expected values further down: CheckReads needs the initial values and no
  // variables, CheckInformation needs the string from CheckWrites, and CheckSkus changes the
  // active SKU.
  CheckStartUp();
  CheckReads();
  CheckVariableBacked();
  CheckWrites();
  CheckCallbacks();
  CheckEnumeration();
  CheckInformation();
  CheckSkus();
}

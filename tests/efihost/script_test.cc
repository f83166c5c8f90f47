// The session language: what a line means, and how a bad line is reported.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/error.h"
#include "tools/efihost/script.h"

namespace efihost {
namespace {

// In text form this is 6F1E3C52-8A04-4D7B-9C35-2B7F1D0E4A91. That text is spelled out again in the
// ExternalNames key below and in a SetPtr line further down, so a new value has to go into all
// three places.
const EFI_GUID kSpace = {0x6F1E3C52,
                         0x8A04,
                         0x4D7B,
                         {0x9C, 0x35, 0x2B, 0x7F, 0x1D, 0x0E, 0x4A, 0x91}};

// Plain tokens are entered under both the bare and the qualified name, external ones under the
// space's GUID text, a slash and the name. PcdBootTimeout has no external entry, which
// TokensByName relies on for its refusal. The numbers 12 and 0x12 (18) differ, so a lookup in the
// wrong map shows.
ScriptContext Context() {
  ScriptContext context;
  context.GuidNames["PlatformTokenSpace"] = kSpace;
  context.TokenNames["PlatformTokenSpace.PcdBootTimeout"] = 12;
  context.TokenNames["PcdBootTimeout"] = 12;
  context.ExternalNames["6F1E3C52-8A04-4D7B-9C35-2B7F1D0E4A91/PcdDebugMask"] = 0x12;
  return context;
}

// ADD_FAILURE records the failure without stopping the test, and the caller gets an empty vector.
// Callers therefore assert the size before they index the result.
std::vector<Operation> Parse(const std::string &text) {
  try {
    return ParseScript(text, "s", Context());
  } catch (const formats::Error &e) {
    ADD_FAILURE() << e.what();
    return {};
  }
}

// The parser's message for a script it refuses; "" when it takes it.
std::string Refusal(const std::string &text, const std::string &source = "s",
                    const ScriptContext &context = Context()) {
  try {
    ParseScript(text, source, context);
    // An accepted script gives "", in which a search for any message text finds nothing, so the
    // tests that expect a refusal fail.
    return "";
  } catch (const formats::Error &e) {
    return e.what();
  }
}

TEST(Script, CommentsBlankLinesAndLineNumbers) {
  std::vector<Operation> ops =
      Parse("# heading\n\n  TokenGet32 5   # trailing comment\r\n\t\nGetSku\n");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Line, 3u);
  EXPECT_EQ(ops[0].Text, "TokenGet32 5");
  EXPECT_EQ(ops[0].Token, 5u);
  EXPECT_EQ(ops[1].Line, 5u);
  EXPECT_EQ(ops[1].Table, PcdTable::GetPcdInfo);
}

TEST(Script, TokensByName) {
  std::vector<Operation> ops = Parse(
      "TokenGet16 PcdBootTimeout\nTokenGet16 PlatformTokenSpace.PcdBootTimeout\n"
      "Get32 PlatformTokenSpace PcdDebugMask\nGetInfo - PcdBootTimeout\n");
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].Token, 12u);
  EXPECT_EQ(ops[1].Token, 12u);
  EXPECT_EQ(ops[2].Token, 0x12u);
  EXPECT_EQ(ops[3].Token, 12u);
  // The same name is accepted as a plain token above. After a space, Get32 looks among that
  // space's external tokens, and this name has none.
  std::string error = Refusal("Get32 PlatformTokenSpace PcdBootTimeout\n");
  EXPECT_NE(error.find("an external token of that space"), std::string::npos) << error;
}

TEST(Script, ExpectationsAndEveryBadLineAtOnce) {
  std::vector<Operation> ops =
      Parse("TokenGet16 12 == 0x1e\nTokenSet8 3 7 -> status=EFI_SUCCESS size=1 # note\n");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Token, 12u);
  ASSERT_EQ(ops[0].Expect.size(), 1u);
  // A bare == is stored as a pair with an empty key, and the value stays as written: "0x1e", not
  // 30.
  EXPECT_EQ(ops[0].Expect[0], (std::pair<std::string, std::string>{"", "0x1e"}));
  ASSERT_EQ(ops[1].Expect.size(), 2u);
  EXPECT_EQ(ops[1].Expect[1], (std::pair<std::string, std::string>{"size", "1"}));
  EXPECT_EQ(Refusal("TokenGet8 one\nGetSku\nTokenGet8 1 ==\nTokenGet8 1 -> value\n"),
            "s:1: TOKEN: \"one\" is neither a number nor the name of a token in the images' name "
            "tables\ns:3: nothing expected after ==\ns:4: expected field \"value\" is not "
            "key=value");
}

TEST(Script, CallbackActionsAndTheNullFunction) {
  std::vector<Operation> ops =
      Parse("CallbackOnSet - 5 cb do TokenSet16 6 1\nCancelCallback - 5 null\n");
  ASSERT_EQ(ops.size(), 2u);
  // This must be an ASSERT: the next lines dereference Action, the operation parsed from the words
  // after "do", with a Text of its own.
  ASSERT_NE(ops[0].Action, nullptr);
  EXPECT_EQ(ops[0].Action->Code, OpCode::TokenSet16);
  EXPECT_EQ(ops[0].Action->Text, "TokenSet16 6 1");
  EXPECT_EQ(ops[1].Callback, kNullCallback);
  EXPECT_NE(Refusal("TokenGet8 1 do Pool\n").find("only CallbackOnSet takes"), std::string::npos);
  EXPECT_NE(Refusal("CallbackOnSet - 5 cb do TokenGet8 one\n").find("do: TOKEN:"),
            std::string::npos);
}

TEST(Script, ArgumentsTakeTheirForms) {
  std::vector<Operation> ops = Parse(
      "Get32 PlatformTokenSpace 0x10\n"
      "SetPtr 6F1E3C52-8A04-4D7B-9C35-2B7F1D0E4A91 3 hex:01020304 8\n"
      "TokenSetPtr 4 ascii:\"a \\\"b\\\"\"\n"
      "TokenSetPtr 4 utf16:Hi\n"
      "CallbackOnSet - 4 cb_1\n"
      "TokenSetBool 7 FALSE\n"
      "SetVariable \"Boot Name\" PlatformTokenSpace NV|BS|RT hex:\n"
      "FailCall SetVariable 2 DEVICE_ERROR\n");
  ASSERT_EQ(ops.size(), 8u);
  // Comparing raw memory is exact here, as the fields of an EFI_GUID (4 + 2 + 2 + 8 bytes) leave
  // no padding.
  EXPECT_EQ(std::memcmp(&ops[0].Guid, &kSpace, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(ops[0].Token, 0x10u);
  EXPECT_EQ(ops[1].Buffer, (std::vector<uint8_t>{1, 2, 3, 4}));
  // The size is kept as written, even though 8 is more than the four bytes given.
  EXPECT_EQ(ops[1].Size, 8u);
  // The ascii form unescapes \" inside a quoted word and appends a zero byte, so five characters
  // give six bytes.
  EXPECT_EQ(ops[2].Buffer, (std::vector<uint8_t>{'a', ' ', '"', 'b', '"', 0}));
  EXPECT_FALSE(ops[2].Size.has_value());
  // The utf16 form stores the low byte first and ends with a two-byte zero: two letters give six
  // bytes.
  EXPECT_EQ(ops[3].Buffer, (std::vector<uint8_t>{'H', 0, 'i', 0, 0, 0}));
  EXPECT_TRUE(ops[4].GuidNull);
  EXPECT_EQ(ops[4].Callback, "cb_1");
  EXPECT_EQ(ops[5].Value, 0u);
  EXPECT_EQ(ops[6].VariableName, u"Boot Name");
  // NV is 1, BS is 2 and RT is 4, which together make 7.
  EXPECT_EQ(ops[6].Attributes, 7u);
  // "hex:" with no digits is a valid empty value.
  EXPECT_TRUE(ops[6].Buffer.empty());
  EXPECT_EQ(ops[7].Service, "SetVariable");
  // The script line leaves out the EFI_ prefix, so the short status name is accepted too.
  EXPECT_EQ(ops[7].Status, EFI_DEVICE_ERROR);
}

// Get8 exists in two protocols and goes to Pcd unless a qualifier says otherwise. Names such as
// TokenGetInfo find their table without one.
TEST(Script, ProtocolQualifierChoosesTheTable) {
  std::vector<Operation> ops = Parse(
      "Get8 PlatformTokenSpace 1\n"
      "PCD_TOKEN_PROTOCOL.Get8 PlatformTokenSpace 1\n"
      "PCD_TOKEN_INFO_PROTOCOL.GetInfo - 1\n"
      "EFI_GET_PCD_INFO_PROTOCOL.GetSku\n"
      "TokenGetInfo 1\n");
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops[0].Table, PcdTable::Pcd);
  EXPECT_EQ(ops[1].Table, PcdTable::Token);
  EXPECT_EQ(ops[2].Table, PcdTable::TokenInfo);
  EXPECT_EQ(ops[3].Table, PcdTable::GetPcdInfo);
  EXPECT_EQ(ops[4].Table, PcdTable::TokenInfo);
}

TEST(Script, BadLinesNameTheLineAndTheProblem) {
  struct Case {
    const char *Line;
    const char *Message;
  };
  // Message need only occur somewhere in the error, so a row can stop before text that may grow,
  // such as the list of known names. Numeric rows sit just past a limit: 0x100 is one more than a
  // byte holds.
  const Case cases[] = {
      {"Frobnicate 1", "unknown operation \"Frobnicate\""},
      {"TokenGet32", "too few arguments; usage: TokenGet32 TOKEN"},
      {"TokenGet32 1 2", "too many arguments"},
      {"TokenGet32 five", "TOKEN: \"five\" is neither a number nor the name"},
      {"TokenSet8 1 0x100", "VALUE: 0x100 is larger than 0xff"},
      {"TokenSet16 1 -1", "VALUE: \"-1\" is not a number"},
      {"Get32 NoSuchSpace 1",
       "\"NoSuchSpace\" is neither a GUID nor a known space or vendor name (known: "
       "PlatformTokenSpace"},
      {"Get32 - 1", "\"-\" is neither a GUID"},
      {"EFI_PCD_PROTOCOL.TokenGet8 1", "EFI_PCD_PROTOCOL has no member TokenGet8"},
      {"PCD_PROTOCOL.Get8 PlatformTokenSpace 1", "unknown protocol \"PCD_PROTOCOL\""},
      {"TokenSetPtr 1 0102", "must start with hex:, ascii: or utf16:"},
      {"TokenSetPtr 1 hex:123", "needs pairs of hex digits"},
      {"TokenSetPtr 1 ascii:\"open", "a double-quoted word is not closed"},
      {"TokenSetBool 1 yes", "is not TRUE or FALSE"},
      {"CallbackOnSet - 1 9lives", "CALLBACK: \"9lives\" is not a name"},
      {"FailAllocation 0", "calls are counted from 1"},
      {"FailAllocation 1 EFI_MAYBE", "STATUS: \"EFI_MAYBE\" is not a status name"},
      {"SetVariable A PlatformTokenSpace NV|XX hex:00",
       "ATTRIBUTES: \"NV|XX\": \"XX\" is not a variable attribute flag"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Line);
    std::vector<Operation> ops;
    // GetSku and a blank line come first, so the line under test is number 3.
    std::string error = Refusal(std::string("GetSku\n\n") + c.Line + "\n", "t.script");
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(error.rfind("t.script:3: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.Message), std::string::npos) << error;
  }
}

TEST(Script, TokenNumbersFollowTheWorkerWidth) {
  ScriptContext narrow = Context();
  narrow.UintnBits = 32;
  std::vector<Operation> ops;
  // 0x100000000 is one more than 32 bits can hold: refused with UintnBits at 32, accepted at 64
  // below.
  std::string error = Refusal("TokenGet8 0x100000000\n", "s", narrow);
  EXPECT_NE(error.find("larger than 0xffffffff"), std::string::npos) << error;
  ScriptContext wide = Context();
  wide.UintnBits = 64;
  EXPECT_EQ(Refusal("TokenGet8 0x100000000\n", "s", wide), "");
}

TEST(Script, CallbackNamesAreBounded) {
  std::string text;
  // The <= writes one name more than allowed. Lines count from 1, so the last one, on line
  // kMaxCallbacks + 1, is the first refused. All use token 1, so it is names that run out, not
  // tokens.
  for (size_t i = 0; i <= kMaxCallbacks; ++i)
    text += "CallbackOnSet - 1 cb" + std::to_string(i) + "\n";
  std::vector<Operation> ops;
  std::string error = Refusal(text);
  EXPECT_NE(error.find("s:" + std::to_string(kMaxCallbacks + 1) + ": a script may name at most"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace efihost

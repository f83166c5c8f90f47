/*
 * Turns script text into a list of Operation records, or throws one error that holds the problems
 * of all bad lines. ParseScript cuts the text into lines, SplitWords cuts a line into words, and a
 * LineParser fills one Operation from them. The parser first takes off the expectation, then a
 * callback's action, and then looks the operation up in kMembers. That table's argument letters
 * drive the rest: each letter consumes a word and stores it in a field of the Operation. The same
 * tables supply the help text and the protocol names used in messages.
 */
#include "tools/efihost/script.h"

#include "tools/efihost/guid_names.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "formats/error.h"
#include "formats/text_encoding.h"
#include "tools/efihost/service_names.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

// Argument letters:
//   T token number (UINTN)     G token-space GUID        g GUID or '-' (null)
//   1 2 4 8 value of that many bytes                     B boolean
//   P buffer, then an optional SIZE                      C callback name
//   N UINTN number             n variable name           V vendor GUID
//   A variable attributes      D data buffer             K call count (1 = next)
//   S optional status          s service name
struct Member {
  const char *Name;
  OpCode Code;
  // The table called when the line gives no protocol before the name.
  PcdTable Default;
  unsigned Tables;  // bit per PcdTable the member sits in
  // One letter per argument, read from left to right. An absent S ends the reading, so it has to
  // be the last letter, and P has to be last too because it also takes a following word as its
  // SIZE.
  const char *Args;
  const char *Usage;
};

// Pcd is enumerator 1 and Token is 2, so their bits are 2 and 4 and kPcdBoth is 6.
constexpr unsigned Bit(PcdTable table) { return 1u << static_cast<unsigned>(table); }
constexpr unsigned kPcdBoth = Bit(PcdTable::Pcd) | Bit(PcdTable::Token);
constexpr unsigned kInfoBoth = Bit(PcdTable::GetPcdInfo) | Bit(PcdTable::TokenInfo);

// Names must be unique, since the lookup in Parse runs to the end and a later duplicate would win.
// A new entry also needs a handler in the session's kHandlers, or running it yields a result
// without fields. Platform operations have no table bits, which makes Parse refuse a protocol in
// front of them.
const Member kMembers[] = {
    {"TokenGet8", OpCode::TokenGet8, PcdTable::Token, Bit(PcdTable::Token), "T", "TOKEN"},
    {"TokenGet16", OpCode::TokenGet16, PcdTable::Token, Bit(PcdTable::Token), "T", "TOKEN"},
    {"TokenGet32", OpCode::TokenGet32, PcdTable::Token, Bit(PcdTable::Token), "T", "TOKEN"},
    {"TokenGet64", OpCode::TokenGet64, PcdTable::Token, Bit(PcdTable::Token), "T", "TOKEN"},
    {"TokenGetPtr", OpCode::TokenGetPtr, PcdTable::Token, Bit(PcdTable::Token), "T", "TOKEN"},
    {"TokenGetBool", OpCode::TokenGetBool, PcdTable::Token, Bit(PcdTable::Token), "T", "TOKEN"},
    {"TokenGetSize", OpCode::TokenGetSize, PcdTable::Token, Bit(PcdTable::Token), "T", "TOKEN"},
    {"TokenSet8", OpCode::TokenSet8, PcdTable::Token, Bit(PcdTable::Token), "T1", "TOKEN VALUE"},
    {"TokenSet16", OpCode::TokenSet16, PcdTable::Token, Bit(PcdTable::Token), "T2", "TOKEN VALUE"},
    {"TokenSet32", OpCode::TokenSet32, PcdTable::Token, Bit(PcdTable::Token), "T4", "TOKEN VALUE"},
    {"TokenSet64", OpCode::TokenSet64, PcdTable::Token, Bit(PcdTable::Token), "T8", "TOKEN VALUE"},
    {"TokenSetPtr", OpCode::TokenSetPtr, PcdTable::Token, Bit(PcdTable::Token), "TP",
     "TOKEN BUFFER [SIZE]"},
    {"TokenSetBool", OpCode::TokenSetBool, PcdTable::Token, Bit(PcdTable::Token), "TB",
     "TOKEN TRUE|FALSE"},
    {"Get8", OpCode::Get8, PcdTable::Pcd, kPcdBoth, "GT", "GUID TOKEN"},
    {"Get16", OpCode::Get16, PcdTable::Pcd, kPcdBoth, "GT", "GUID TOKEN"},
    {"Get32", OpCode::Get32, PcdTable::Pcd, kPcdBoth, "GT", "GUID TOKEN"},
    {"Get64", OpCode::Get64, PcdTable::Pcd, kPcdBoth, "GT", "GUID TOKEN"},
    {"GetPtr", OpCode::GetPtr, PcdTable::Pcd, kPcdBoth, "GT", "GUID TOKEN"},
    {"GetBool", OpCode::GetBool, PcdTable::Pcd, kPcdBoth, "GT", "GUID TOKEN"},
    {"GetSize", OpCode::GetSize, PcdTable::Pcd, kPcdBoth, "GT", "GUID TOKEN"},
    {"Set8", OpCode::Set8, PcdTable::Pcd, kPcdBoth, "GT1", "GUID TOKEN VALUE"},
    {"Set16", OpCode::Set16, PcdTable::Pcd, kPcdBoth, "GT2", "GUID TOKEN VALUE"},
    {"Set32", OpCode::Set32, PcdTable::Pcd, kPcdBoth, "GT4", "GUID TOKEN VALUE"},
    {"Set64", OpCode::Set64, PcdTable::Pcd, kPcdBoth, "GT8", "GUID TOKEN VALUE"},
    {"SetPtr", OpCode::SetPtr, PcdTable::Pcd, kPcdBoth, "GTP", "GUID TOKEN BUFFER [SIZE]"},
    {"SetBool", OpCode::SetBool, PcdTable::Pcd, kPcdBoth, "GTB", "GUID TOKEN TRUE|FALSE"},
    {"CallbackOnSet", OpCode::CallbackOnSet, PcdTable::Pcd, kPcdBoth, "gTC",
     "GUID|- TOKEN CALLBACK|null [do OPERATION]"},
    {"CancelCallback", OpCode::CancelCallback, PcdTable::Pcd, kPcdBoth, "gTC",
     "GUID|- TOKEN CALLBACK|null"},
    {"GetNextToken", OpCode::GetNextToken, PcdTable::Pcd, kPcdBoth, "gT", "GUID|- CURSOR"},
    {"GetNextTokenSpace", OpCode::GetNextTokenSpace, PcdTable::Pcd, kPcdBoth, "g", "GUID|-"},
    {"SetSku", OpCode::SetSku, PcdTable::Pcd, kPcdBoth, "N", "SKU"},
    {"GetInfo", OpCode::GetInfo, PcdTable::GetPcdInfo, kInfoBoth, "gT", "GUID|- TOKEN"},
    {"GetSku", OpCode::GetSku, PcdTable::GetPcdInfo, kInfoBoth, "", ""},
    {"TokenGetInfo", OpCode::TokenGetInfo, PcdTable::TokenInfo, Bit(PcdTable::TokenInfo), "T",
     "TOKEN"},
    {"SetVariable", OpCode::SetVariable, PcdTable::None, 0, "nVAD", "NAME VENDOR ATTRIBUTES DATA"},
    {"DeleteVariable", OpCode::DeleteVariable, PcdTable::None, 0, "nV", "NAME VENDOR"},
    {"GetVariable", OpCode::GetVariable, PcdTable::None, 0, "nV", "NAME VENDOR"},
    {"FailAllocation", OpCode::FailAllocation, PcdTable::None, 0, "KS", "N [STATUS]"},
    {"FailCall", OpCode::FailCall, PcdTable::None, 0, "sKS", "SERVICE N [STATUS]"},
    {"Pool", OpCode::Pool, PcdTable::None, 0, "", ""},
};

struct TableName {
  const char *Name;
  PcdTable Table;
};
// Read in both directions: from a line's qualifier to its table in Parse, and from a table to its
// name in PcdTableName.
const TableName kTables[] = {
    {"EFI_PCD_PROTOCOL", PcdTable::Pcd},
    {"PCD_TOKEN_PROTOCOL", PcdTable::Token},
    {"EFI_GET_PCD_INFO_PROTOCOL", PcdTable::GetPcdInfo},
    {"PCD_TOKEN_INFO_PROTOCOL", PcdTable::TokenInfo},
};

// Splits a line into words; returns the text before any comment.
// `starts` (may be null) receives where each word begins in the line.
std::vector<std::string> SplitWords(const std::string &line, std::string *code,
                                    std::vector<size_t> *starts = nullptr) {
  std::vector<std::string> words;
  std::string word;
  // in_word is kept apart from the word's text so that "" still counts as an empty word. Quotes
  // may also start or end inside a word: a"b c"d is the single word ab cd.
  bool in_word = false, quoted = false;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      // A backslash escapes only a quote or another backslash. Before any other character it is
      // kept, so "a\n" holds a backslash and an n.
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word.push_back(line[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
      continue;
    }
    // Outside quotes a # ends the line even in the middle of a word. The index stays on it, which
    // is how the code text below leaves the comment out.
    if (c == '#') break;
    // Noted before the character is handled, so a quoted word starts at its opening quote. Each
    // word gets exactly one entry, which keeps starts in step with the returned words.
    if (!in_word && c != ' ' && c != '\t' && c != '\r' && starts != nullptr) starts->push_back(i);
    if (c == '"') {
      quoted = in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  // Inside quotes a # is plain text, so an open quote has swallowed everything up to the end of
  // the line.
  if (quoted) throw formats::Error("a double-quoted word is not closed");
  if (in_word) words.push_back(word);
  std::string text = line.substr(0, i);
  size_t first = text.find_first_not_of(" \t\r");
  size_t last = text.find_last_not_of(" \t\r");
  *code = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  return words;
}

// Parses the words of one line into an Operation owned by the caller. It keeps references to that
// Operation and to the context, so both must outlive it. Use a new parser for each line, since
// guid_given_ is never reset.
class LineParser {
 public:
  LineParser(const ScriptContext &context, Operation *op) : context_(context), op_(*op) {}

  // Needs at least one word. The two steps that shorten the list keep this true: each throws if
  // nothing would be left in front of its mark.
  void Parse(std::vector<std::string> words) {
    // The expectation has to go first. In "CallbackOnSet - 5 cb do TokenSet16 6 1 == EFI_SUCCESS"
    // it then belongs to the CallbackOnSet, and the action is only "TokenSet16 6 1".
    TakeExpectation(&words);
    TakeAction(&words);
    std::string name = words[0];
    std::string qualifier;
    // "PCD_TOKEN_PROTOCOL.Get32" splits into the protocol and "Get32". The split is at the first
    // dot, and no member name contains one.
    size_t dot = name.find('.');
    if (dot != std::string::npos) {
      qualifier = name.substr(0, dot);
      name = name.substr(dot + 1);
    }
    const Member *member = nullptr;
    for (const Member &m : kMembers)
      if (name == m.Name) member = &m;
    if (member == nullptr) throw formats::Error("unknown operation \"" + name + "\"");
    op_.Name = member->Name;
    op_.Code = member->Code;
    op_.Table = member->Default;
    if (!qualifier.empty()) {
      PcdTable table = PcdTable::None;
      for (const TableName &t : kTables)
        if (qualifier == t.Name) table = t.Table;
      if (table == PcdTable::None)
        throw formats::Error("unknown protocol \"" + qualifier +
                             "\" (EFI_PCD_PROTOCOL, PCD_TOKEN_PROTOCOL, EFI_GET_PCD_INFO_PROTOCOL, "
                             "PCD_TOKEN_INFO_PROTOCOL)");
      // EFI_PCD_PROTOCOL.TokenGet8 fails here: the member has only the Token bit, 4, and the Pcd
      // bit is 2.
      if ((member->Tables & Bit(table)) == 0)
        throw formats::Error(qualifier + " has no member " + name);
      op_.Table = table;
    }
    usage_ = std::string(member->Name) + (member->Usage[0] ? " " : "") + member->Usage;
    std::vector<std::string> args(words.begin() + 1, words.end());
    size_t next = 0;
    // For "SetPtr SPACE 3 hex:0102 8" the letters are GTP. G takes the space, T takes 3, P takes
    // the buffer, and the extra word 8 becomes Size.
    for (const char *kind = member->Args; *kind != '\0'; ++kind) {
      bool optional = *kind == 'S';
      if (next >= args.size()) {
        // A missing status leaves the Operation's default, EFI_OUT_OF_RESOURCES, in place.
        if (optional) break;
        throw formats::Error("too few arguments; usage: " + usage_);
      }
      Argument(*kind, args[next++]);
      // SIZE is not compared with the buffer's length. It may be smaller or larger, and the
      // session pads the buffer where needed.
      if (*kind == 'P' && next < args.size()) op_.Size = Number(args[next++], "SIZE", UintnMax());
    }
    if (next < args.size()) throw formats::Error("too many arguments; usage: " + usage_);
  }

 private:
  const ScriptContext &context_;
  Operation &op_;
  std::string usage_;
  bool guid_given_ = false;  // the line names a space before its TOKEN

  // "CallbackOnSet GUID TOKEN CALLBACK do OPERATION ...": the operation the
  // callback runs when it is called.
  void TakeAction(std::vector<std::string> *words) {
    // Words arrive without their quotes, so a quoted "do" is a mark as well.
    auto mark = std::find(words->begin(), words->end(), "do");
    if (mark == words->end()) return;
    if (words->front() != "CallbackOnSet" &&
        words->front().find(".CallbackOnSet") == std::string::npos)
      throw formats::Error("only CallbackOnSet takes \"do OPERATION\"");
    // Copied before the erase, which removes these words and invalidates the mark.
    std::vector<std::string> action(mark + 1, words->end());
    words->erase(mark, words->end());
    if (action.empty()) throw formats::Error("do: nothing to do after it");
    // Checked before the nested parse, which would otherwise accept a further "do" after an inner
    // CallbackOnSet. This keeps the recursion to one level.
    if (std::find(action.begin(), action.end(), "do") != action.end())
      throw formats::Error("do: a callback's action cannot give an action of its own");
    auto op = std::make_shared<Operation>();
    // Rebuilt from the split words, so the action's text has single spaces and no quotes, whatever
    // the line looked like.
    for (size_t i = 0; i < action.size(); ++i) op->Text += (i ? " " : "") + action[i];
    // The action reports the line it was written on, which is why ParseScript sets Line before it
    // parses.
    op->Line = op_.Line;
    try {
      LineParser(context_, op.get()).Parse(action);
    } catch (const formats::Error &e) {
      throw formats::Error(std::string("do: ") + e.what());
    }
    if (!op->Expect.empty()) throw formats::Error("do: an action has no expectation");
    op_.Action = op;
  }

  // "OP ... == VALUE" or "OP ... -> key=value ...": what the result must be.
  void TakeExpectation(std::vector<std::string> *words) {
    // The first mark wins and everything after it is the expectation. A second mark in a field
    // list is refused below, as "==" has no key and "->" has no equals sign.
    auto mark = std::find_if(words->begin(), words->end(),
                             [](const std::string &w) { return w == "==" || w == "->"; });
    if (mark == words->end()) return;
    std::vector<std::string> wanted(mark + 1, words->end());
    // Must be read before the erase, because mark points into the list.
    bool primary = *mark == "==";
    words->erase(mark, words->end());
    if (words->empty()) throw formats::Error("an expectation needs an operation before it");
    if (wanted.empty())
      throw formats::Error("nothing expected after " + std::string(primary ? "==" : "->"));
    if (primary) {
      if (wanted.size() != 1)
        throw formats::Error("== takes one value (use -> key=value ... for several fields)");
      op_.Expect.push_back({"", wanted[0]});
      return;
    }
    for (const std::string &field : wanted) {
      // Split at the first equals sign, so "name=a=b" expects the value "a=b". An empty key is
      // refused because in Expect it stands for the "== VALUE" form.
      size_t equals = field.find('=');
      if (equals == std::string::npos || equals == 0)
        throw formats::Error("expected field \"" + field + "\" is not key=value");
      op_.Expect.push_back({field.substr(0, equals), field.substr(equals + 1)});
    }
  }

  // The limit follows the context's UINTN width, so a token too wide for a 32-bit UINTN is refused
  // here and not cut short later.
  uint64_t UintnMax() const { return context_.UintnBits == 64 ? UINT64_MAX : 0xFFFFFFFFull; }

  // Refuses what does not fit instead of truncating it: 0x100 for an 8-bit value is an error. The
  // session's handlers rely on this when they cast Value to the member's width.
  uint64_t Number(const std::string &word, const char *what, uint64_t max) {
    uint64_t value = 0;
    if (!ParseUnsigned(word, &value))
      throw formats::Error(std::string(what) + ": \"" + word +
                           "\" is not a number (decimal or 0x hex)");
    if (value > max)
      throw formats::Error(std::string(what) + ": " + word + " is larger than " + Hex(max));
    return value;
  }

  // A number, or a token name: of a token number, or of an external number
  // in the space the line names.
  uint64_t Token(const std::string &word) {
    uint64_t value = 0;
    // A word that reads as a number is never looked up as a name. Number parses it again for the
    // range check, so a number that is too large gets that message and not the one about unknown
    // names.
    if (ParseUnsigned(word, &value)) return Number(word, "TOKEN", UintnMax());
    // After a real GUID the name is looked up as "SPACE-GUID/Name" among the external names. After
    // '-' or with no GUID argument it is looked up as it stands among the token names. The GUID
    // letter must therefore come before T in a member's letters.
    bool external = guid_given_ && !op_.GuidNull;
    const auto &names = external ? context_.ExternalNames : context_.TokenNames;
    auto named = names.find(external ? GuidText(op_.Guid) + "/" + word : word);
    if (named != names.end()) return named->second;
    throw formats::Error("TOKEN: \"" + word + "\" is neither a number nor the name of " +
                         (external ? "an external token of that space" : "a token") +
                         " in the images' name tables");
  }

  EFI_GUID Guid(const std::string &word, const char *what) {
    EFI_GUID guid{};
    // GUID text is tried first, so a name spelt like a GUID could never be reached.
    if (ParseGuidText(word, &guid)) return guid;
    auto named = context_.GuidNames.find(word);
    if (named != context_.GuidNames.end()) return named->second;
    throw formats::Error(std::string(what) + ": " + UnknownGuidText(word, context_.GuidNames));
  }

  // The prefix decides how the rest is read. Text forms get a terminating zero, and it counts in
  // the length: ascii:ab gives the three bytes 61 62 00, while hex:6162 gives just two.
  std::vector<uint8_t> Buffer(const std::string &word) {
    std::vector<uint8_t> bytes;
    if (word.rfind("hex:", 0) == 0) {
      std::string digits = word.substr(4);
      if (digits.size() % 2 != 0 || digits.find(' ') != std::string::npos ||
          !ParseHexBytes(digits, &bytes))
        throw formats::Error("BUFFER: \"" + word + "\" needs pairs of hex digits after hex:");
      return bytes;
    }
    if (word.rfind("ascii:", 0) == 0) {
      for (char c : word.substr(6)) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the comparison
        // without the cast.
        if (static_cast<unsigned char>(c) >= 0x80)
          throw formats::Error("BUFFER: ascii: text must be ASCII");
        bytes.push_back(static_cast<uint8_t>(c));
      }
      bytes.push_back(0);
      return bytes;
    }
    if (word.rfind("utf16:", 0) == 0) {
      std::u16string units;
      try {
        units = formats::Utf8ToUcs2(word.substr(6));
      } catch (const formats::Error &) {
        throw formats::Error("BUFFER: utf16: text has no UCS-2 form");
      }
      units.push_back(0);
      return formats::Ucs2Bytes(units);
    }
    throw formats::Error("BUFFER: \"" + word + "\" must start with hex:, ascii: or utf16:");
  }

  uint32_t Attributes(const std::string &word) {
    uint32_t attributes = 0;
    std::string unknown;
    if (!ParseVariableAttributes(word, &attributes, &unknown))
      throw formats::Error("ATTRIBUTES: " + AttributesError(word, unknown));
    return attributes;
  }

  // Several letters share a field: the widths, B, N and K all write Value, G, g and V write Guid,
  // and P and D write Buffer. No member may use two letters of the same group. A letter without a
  // case here would consume its word and store nothing.
  void Argument(char kind, const std::string &word) {
    switch (kind) {
      case 'T': op_.Token = Token(word); break;
      case 'G':
        op_.Guid = Guid(word, "GUID");
        guid_given_ = true;
        break;
      case 'g':
        // A null GUID still counts as given, but Token checks GuidNull and stays with the token
        // names.
        if (word == "-")
          op_.GuidNull = true;
        else
          op_.Guid = Guid(word, "GUID");
        guid_given_ = true;
        break;
      case '1': op_.Value = Number(word, "VALUE", 0xFF); break;
      case '2': op_.Value = Number(word, "VALUE", 0xFFFF); break;
      case '4': op_.Value = Number(word, "VALUE", 0xFFFFFFFF); break;
      case '8': op_.Value = Number(word, "VALUE", UINT64_MAX); break;
      case 'B':
        if (word == "TRUE" || word == "true" || word == "1")
          op_.Value = 1;
        else if (word == "FALSE" || word == "false" || word == "0")
          op_.Value = 0;
        else
          throw formats::Error("VALUE: \"" + word + "\" is not TRUE or FALSE");
        break;
      case 'P':
      case 'D': op_.Buffer = Buffer(word); break;
      case 'C':
        // "null" is reserved: it is stored like a name, and the session turns it into a null
        // function pointer. It takes none of the callback slots.
        if (word == kNullCallback) {
          op_.Callback = word;
          break;
        }
        // The casts matter because isalpha and isalnum are undefined for negative values, which a
        // signed char holds for non-ASCII bytes.
        if (word.empty() || !(std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_'))
          throw formats::Error("CALLBACK: \"" + word + "\" is not a name (letters, digits, _)");
        for (char c : word)
          if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            throw formats::Error("CALLBACK: \"" + word + "\" is not a name (letters, digits, _)");
        op_.Callback = word;
        break;
      case 'N': op_.Value = Number(word, "SKU", UintnMax()); break;
      case 'n': try { op_.VariableName = formats::Utf8ToUcs2(word);
        } catch (const formats::Error &) {
          // A failed conversion is made to look like an empty name, so both end in the same
          // message below.
          op_.VariableName.clear();
        }
        if (op_.VariableName.empty())
          throw formats::Error("NAME: \"" + word + "\" is not a variable name");
        break;
      case 'V': op_.Guid = Guid(word, "VENDOR"); break;
      case 'A': op_.Attributes = Attributes(word); break;
      case 'K':
        op_.Value = Number(word, "N", UINT64_MAX);
        if (op_.Value == 0) throw formats::Error("N: calls are counted from 1 (the next call)");
        break;
      case 'S':
        if (!ParseStatus(word, &op_.Status))
          throw formats::Error("STATUS: \"" + word + "\" is not a status name");
        break;
      case 's':
        if (!IsFaultableService(word))
          throw formats::Error("SERVICE: \"" + word +
                               "\" is not a service the platform can fail; one of:\n" +
                               FaultableServiceList());
        op_.Service = word;
        break;
    }
  }
};

}  // namespace

// Built from the table the parser uses, so an operation added there shows up in the help in the
// same order.
std::string ScriptOperationsHelp() {
  std::string text;
  for (const Member &member : kMembers)
    text += std::string("  ") + member.Name + (member.Usage[0] ? " " : "") + member.Usage + "\n";
  return text;
}

const char *PcdTableName(PcdTable table) {
  for (const TableName &t : kTables)
    if (t.Table == table) return t.Name;
  return "platform";
}

// Lines count from 1, and blank and comment lines count too. Each line is parsed on its own, but
// the set of callback names spans the whole script. A carriage return before the newline does no
// harm, as SplitWords treats it as a space.
std::vector<Operation> ParseScript(const std::string &text, const std::string &source,
                                   const ScriptContext &context) {
  std::vector<Operation> operations;
  std::vector<std::string> problems;
  std::set<std::string> callbacks;
  size_t line_number = 0;
  size_t start = 0;
  // Equality is allowed so that empty text still passes through once. The loop ends at the break,
  // after the piece that has no newline behind it.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    ++line_number;
    try {
      Operation op;
      std::vector<size_t> starts;
      std::vector<std::string> words = SplitWords(line, &op.Text, &starts);
      op.CallText = op.Text;
      // Cuts the line at the first mark, the same one the parser uses. "  Get8 G 3 == 5  # x"
      // gives the call text "Get8 G 3" and the expectation text "== 5".
      for (size_t w = 0; w < words.size(); ++w) {
        if (words[w] != "==" && words[w] != "->") continue;
        // The start is an offset into the raw line, not the trimmed text. Cutting from the line
        // keeps the call's own quotes and spacing.
        std::string call = line.substr(0, starts[w]);
        // With nothing before the mark the search returns npos, and adding 1 wraps it to 0, so the
        // call text is empty.
        op.CallText = call.substr(0, call.find_last_not_of(" \t\r") + 1);
        size_t first = op.CallText.find_first_not_of(" \t\r");
        op.CallText = first == std::string::npos ? "" : op.CallText.substr(first);
        for (size_t e = w; e < words.size(); ++e) op.ExpectText += (e == w ? "" : " ") + words[e];
        break;
      }
      if (!words.empty()) {
        op.Line = line_number;
        LineParser(context, &op).Parse(words);
        // An action can itself be a CallbackOnSet or CancelCallback, so its callback name counts
        // as well. The cast gives both list elements the same pointer type.
        for (const Operation *named : {static_cast<const Operation *>(&op), op.Action.get()})
          if (named != nullptr && !named->Callback.empty() && named->Callback != kNullCallback)
            callbacks.insert(named->Callback);
        {
          // The session has one function per distinct name, kMaxCallbacks in all, and takes them
          // without a check of its own.
          if (callbacks.size() > kMaxCallbacks)
            throw formats::Error("a script may name at most " + std::to_string(kMaxCallbacks) +
                                 " callbacks");
        }
        operations.push_back(std::move(op));
      }
    } catch (const formats::Error &e) {
      // Every bad line is reported, not just the first.
      problems.push_back(source + ":" + std::to_string(line_number) + ": " + e.what());
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!problems.empty()) {
    std::string message = problems[0];
    for (size_t i = 1; i < problems.size(); ++i) message += "\n" + problems[i];
    throw formats::Error(message);
  }
  return operations;
}

}  // namespace efihost

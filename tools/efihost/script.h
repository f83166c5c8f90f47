// The Tallyman session language: one operation a line.
//
//   # comment (also after an operation); blank lines are ignored
//   TokenGet32 5
//   Get32 PlatformSpace 0x10          # a GUID, or a space or GUID name of --pcd
//   SetPtr 3C7D193C-682C-4C14-A68F-552DEA4F437E 3 hex:01020304 [SIZE]
//   CallbackOnSet - 4 cb1             # '-' passes a null GUID
//   PCD_TOKEN_PROTOCOL.Get32 G 0x10   # choose the table explicitly
//   TokenGet16 PcdBootTimeout == 0x1e # an expectation: the session fails
//   TokenSet8 3 7 -> status=EFI_SUCCESS    # unless the result matches
//   CallbackOnSet - 5 cb do TokenSet16 6 1  # a callback that acts when called
//
// Every member of the four protocols is an operation of its own name; the
// platform operations change the world between calls. Arguments are words;
// double quotes group a word with spaces ("a b", \" and \\ escape).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/uefi/base_types.h"

namespace efihost {

enum class PcdTable { None, Pcd, Token, GetPcdInfo, TokenInfo };

enum class OpCode {
  // Token-number forms (PCD_TOKEN_PROTOCOL).
  TokenGet8,
  TokenGet16,
  TokenGet32,
  TokenGet64,
  TokenGetPtr,
  TokenGetBool,
  TokenGetSize,
  TokenSet8,
  TokenSet16,
  TokenSet32,
  TokenSet64,
  TokenSetPtr,
  TokenSetBool,
  // GUID forms (EFI_PCD_PROTOCOL and PCD_TOKEN_PROTOCOL).
  Get8,
  Get16,
  Get32,
  Get64,
  GetPtr,
  GetBool,
  GetSize,
  Set8,
  Set16,
  Set32,
  Set64,
  SetPtr,
  SetBool,
  CallbackOnSet,
  CancelCallback,
  GetNextToken,
  GetNextTokenSpace,
  SetSku,
  // Information (EFI_GET_PCD_INFO_PROTOCOL and PCD_TOKEN_INFO_PROTOCOL).
  GetInfo,
  GetSku,
  TokenGetInfo,
  // Platform operations.
  SetVariable,
  DeleteVariable,
  GetVariable,
  FailAllocation,
  FailCall,
  Pool,
};

struct Operation {
  size_t Line = 0;
  std::string Text;        // the line without its comment, trimmed
  std::string CallText;    // Text without its expectation
  std::string ExpectText;  // "== VALUE" or "-> key=value ...", empty without one
  std::string Name;        // the member or platform operation
  OpCode Code = OpCode::Pool;
  PcdTable Table = PcdTable::None;
  bool GuidNull = false;
  EFI_GUID Guid{};
  uint64_t Token = 0;  // token number, external number or cursor
  uint64_t Value = 0;  // fixed-width value, SKU id, call count
  std::vector<uint8_t> Buffer;
  std::optional<uint64_t> Size;  // SetPtr's SizeOfBuffer when given
  std::string Callback;
  std::u16string VariableName;
  uint32_t Attributes = 0;
  std::string Service;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  // What the result must be: ("", VALUE) for "== VALUE" (the value, size or
  // status field), (key, value) for each "-> key=value".
  std::vector<std::pair<std::string, std::string>> Expect;
  // CallbackOnSet ... CALLBACK do OPERATION: what the callback runs when called.
  std::shared_ptr<const Operation> Action;
};

// The CALLBACK word that passes a null function pointer.
constexpr const char *kNullCallback = "null";

struct ScriptContext {
  // Space and GUID names: the --pcd description's, and the images' own.
  std::map<std::string, EFI_GUID> GuidNames;
  // Token names ("Space.Token" or a unique "Token") for a TOKEN that is a
  // token number, and "SPACE-GUID/Name" for one that is an external number.
  std::map<std::string, uint64_t> TokenNames;
  std::map<std::string, uint64_t> ExternalNames;
  unsigned UintnBits = sizeof(UINTN) * 8;
};

// Parses a whole script; nothing runs before every line is known good.
// Throws formats::Error listing every bad line, one a line, each
// "<source>:<line>: <what>".
std::vector<Operation> ParseScript(const std::string &text, const std::string &source,
                                   const ScriptContext &context);

// Distinct callback names a script may use.
constexpr size_t kMaxCallbacks = 16;

const char *PcdTableName(PcdTable table);

// Every operation with its arguments, one a line, for --help.
std::string ScriptOperationsHelp();

}  // namespace efihost

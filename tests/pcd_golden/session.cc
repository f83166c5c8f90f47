/*
 * Replays a JSON list of operations against the rig's protocol tables and writes the results as
 * text. RunSession splits each operation's name into member and table, looks the member up in
 * Handlers and lets the handler decode the remaining arguments, call the driver and collect its
 * result fields in the OpContext. The operation's line is written once the handler has returned,
 * followed by the callbacks that CallbackRecorder gathered meanwhile. Operations share one rig, so
 * a set, registration or SKU change can affect the results of later ones and their order matters.
 * Pointers coming back from the driver are classified through Places before their bytes are read.
 */
#include "formats/text_encoding.h"
#include "tests/pcd_golden/session.h"

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pcd_rig/callback_recorder.h"
#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"

namespace pcd_golden {
namespace {

using efihost::Hex;
using efihost::HexBytes;
using pcd_test::CallbackRecorder;

// A walk that runs longer than this is reported as not ending.
constexpr int WALK_LIMIT = 1000;

// Lives for one operation. It only borrows the rig, the places and the JSON, while Line buffers
// the result so that nothing reaches the output before the handler returns.
struct OpContext {
  pcd_test::Rig &Rig;
  const Places &Where;
  const nlohmann::json &Op;
  std::ostringstream Line;  // the result fields
};

// The value must be a JSON string, since get throws on null. Arguments that may be null go through
// GuidHolder instead.
EFI_GUID GuidArg(const nlohmann::json &value) {
  EFI_GUID guid{};
  efihost::ParseGuidText(value.get<std::string>(), &guid);
  return guid;
}

// Holds a GUID argument for the call; null for JSON null.
struct GuidHolder {
  explicit GuidHolder(const nlohmann::json &value) : null(value.is_null()) {
    if (!null) guid = GuidArg(value);
  }
  // The pointer refers into this holder, so the holder has to outlive the driver call and any
  // later comparison with the returned cursor.
  const EFI_GUID *Get() const { return null ? nullptr : &guid; }
  EFI_GUID guid{};
  bool null;
};

std::vector<uint8_t> HexArg(const nlohmann::json &value) {
  std::vector<uint8_t> bytes;
  efihost::ParseHexBytes(value.get<std::string>(), &bytes);
  return bytes;
}

std::u16string Name16(const nlohmann::json &value) {
  return formats::Utf8ToUcs2(value.get<std::string>());
}

// Rebuilds the operation from its JSON, so a line can be read without the case file. Null
// arguments become "-", strings are copied as they are, and anything else must be a number.
std::string OpText(const nlohmann::json &op) {
  std::string text = op[0].get<std::string>();
  for (size_t i = 1; i < op.size(); ++i) {
    const auto &arg = op[i];
    text += " ";
    if (arg.is_null()) {
      text += "-";
    } else if (arg.is_string()) {
      text += arg.get<std::string>();
    } else {
      text += Hex(arg.get<uint64_t>());
    }
  }
  return text;
}

// Reads no more than the place holds: with size 16 and 10 bytes of room, 10 bytes are shown and
// "(past the end)" is added. A null or unrecognised pointer is not dereferenced, because nothing
// is known about what can be read there.
std::string PointerText(const OpContext &c, const void *pointer, size_t size) {
  Place place = c.Where.Of(c.Rig.Plat(), pointer);
  std::string text = "ptr=" + Places::Text(place);
  if (place.Name == "null" || place.Name == "elsewhere") return text;
  size_t shown = size < place.Room ? size : place.Room;
  text += " bytes=hex:" + HexBytes(static_cast<const uint8_t *>(pointer), shown);
  if (shown < size) text += " (past the end)";
  return text;
}

std::string Status(EFI_STATUS status) { return "status=" + efihost::StatusName(status); }

// "-" passes no function at all.
EFI_PCD_PROTOCOL_CALLBACK CallbackNamed(const std::string &name) {
  if (name == "-") return nullptr;
  if (name == "A") return CallbackRecorder::A;
  if (name == "B") return CallbackRecorder::B;
  // Any name other than "-", "A" or "B" ends up here.
  return CallbackRecorder::C;
}

// The member table an operation names: "Get8" uses EFI_PCD_PROTOCOL,
// "Get8@token" PCD_TOKEN_PROTOCOL; "GetInfo@tokeninfo" PCD_TOKEN_INFO_PROTOCOL.
struct Member {
  std::string Name;
  // Empty when the operation has no "@". Handlers test only for the table names they know, so any
  // other text also selects their default table.
  std::string Table;
};

Member SplitMember(const std::string &text) {
  size_t at = text.find('@');
  if (at == std::string::npos) return {text, ""};
  return {text.substr(0, at), text.substr(at + 1)};
}

// Arguments are [name, number] for the TokenGet members and [name, GUID or null, number] for the
// others. The TokenGet members use the token table whatever the suffix says.
void Reader(OpContext &c, const Member &m) {
  const auto &op = c.Op;
  auto *t = c.Rig.Token;
  // Searching backwards from position 0 makes this a prefix test: "TokenGet8" matches and is cut
  // to "Get8", so both naming forms share the branches below.
  bool by_token = m.Name.rfind("Token", 0) == 0;
  std::string kind = by_token ? m.Name.substr(5) : m.Name;
  UINTN number = 0;
  // In the by-number form op[1] is the token number, which GuidArg would reject, so a null JSON
  // value stands in for the GUID.
  GuidHolder guid(by_token ? nlohmann::json() : op[1]);
  if (by_token) {
    number = op[1].get<UINTN>();
  } else {
    number = op[2].get<UINTN>();
  }
  bool token_table = m.Table == "token";
  const EFI_PCD_PROTOCOL *p = c.Rig.Pcd;
  // Asks through the same table and naming form as the value itself, so GetSize and GetPtr report
  // the size seen by that caller.
  auto get_size = [&]() -> UINTN {
    if (by_token) return t->TokenGetSize(number);
    return token_table ? t->GetSize(guid.Get(), number) : p->GetSize(guid.Get(), number);
  };
  if (kind == "Get8") {
    UINT8 v = by_token ? t->TokenGet8(number)
                       : (token_table ? t->Get8(guid.Get(), number) : p->Get8(guid.Get(), number));
    c.Line << "value=" << Hex(v);
  } else if (kind == "Get16") {
    UINT16 v = by_token
                   ? t->TokenGet16(number)
                   : (token_table ? t->Get16(guid.Get(), number) : p->Get16(guid.Get(), number));
    c.Line << "value=" << Hex(v);
  } else if (kind == "Get32") {
    UINT32 v = by_token
                   ? t->TokenGet32(number)
                   : (token_table ? t->Get32(guid.Get(), number) : p->Get32(guid.Get(), number));
    c.Line << "value=" << Hex(v);
  } else if (kind == "Get64") {
    UINT64 v = by_token
                   ? t->TokenGet64(number)
                   : (token_table ? t->Get64(guid.Get(), number) : p->Get64(guid.Get(), number));
    c.Line << "value=" << Hex(v);
  } else if (kind == "GetBool") {
    BOOLEAN v =
        by_token ? t->TokenGetBool(number)
                 : (token_table ? t->GetBool(guid.Get(), number) : p->GetBool(guid.Get(), number));
    c.Line << "value=" << Hex(v);
  } else if (kind == "GetSize") {
    c.Line << "size=" << Hex(get_size());
  } else if (kind == "GetPtr") {
    void *v = by_token
                  ? t->TokenGetPtr(number)
                  : (token_table ? t->GetPtr(guid.Get(), number) : p->GetPtr(guid.Get(), number));
    // The size is asked after the pointer, as a consumer of the value would.
    UINTN size = get_size();
    c.Line << "size=" << Hex(size) << " " << PointerText(c, v, size);
  }
}

void Writer(OpContext &c, const Member &m) {
  const auto &op = c.Op;
  auto *t = c.Rig.Token;
  const EFI_PCD_PROTOCOL *p = c.Rig.Pcd;
  bool by_token = m.Name.rfind("Token", 0) == 0;
  std::string kind = by_token ? m.Name.substr(5) : m.Name;
  bool token_table = m.Table == "token";
  // Index of the first value argument: 2 after [name, number], 3 after [name, GUID, number]. The
  // token number is therefore always the element before it, and SetPtr's size the one after.
  size_t arg = by_token ? 2 : 3;
  UINTN number = op[arg - 1].get<UINTN>();
  GuidHolder guid(by_token ? nlohmann::json() : op[1]);
  const EFI_GUID *g = guid.Get();
  EFI_STATUS status = EFI_SUCCESS;
  if (kind == "SetPtr") {
    std::vector<uint8_t> data = HexArg(op[arg]);
    UINTN size = op[arg + 1].get<UINTN>();
    std::vector<uint8_t> buffer(data);
    // The size passed to the driver may exceed the data given, so the buffer is padded with zeros
    // to keep the driver's read inside it: two data bytes with size 4 gain two zero bytes. A
    // smaller size leaves the buffer longer than announced.
    if (buffer.size() < size) buffer.resize(size, 0);
    // An empty vector may return a null data pointer. One spare byte keeps the buffer pointer
    // non-null while the announced size stays 0.
    if (buffer.empty()) buffer.push_back(0);
    if (by_token) {
      status = t->TokenSetPtr(number, &size, buffer.data());
    } else {
      status = token_table ? t->SetPtr(g, number, &size, buffer.data())
                           : p->SetPtr(g, number, &size, buffer.data());
    }
    // The size is passed by address, so this prints what the driver left in it, which need not be
    // the size requested.
    c.Line << Status(status) << " size=" << Hex(size);
    return;
  }
  // Read at full width and narrowed at each call: 0x1FF given to Set8 reaches the driver as 0xFF,
  // though the transcript still shows the operation's original argument.
  uint64_t value = op[arg].get<uint64_t>();
  if (kind == "Set8") {
    status = by_token ? t->TokenSet8(number, static_cast<UINT8>(value))
                      : (token_table ? t->Set8(g, number, static_cast<UINT8>(value))
                                     : p->Set8(g, number, static_cast<UINT8>(value)));
  } else if (kind == "Set16") {
    status = by_token ? t->TokenSet16(number, static_cast<UINT16>(value))
                      : (token_table ? t->Set16(g, number, static_cast<UINT16>(value))
                                     : p->Set16(g, number, static_cast<UINT16>(value)));
  } else if (kind == "Set32") {
    status = by_token ? t->TokenSet32(number, static_cast<UINT32>(value))
                      : (token_table ? t->Set32(g, number, static_cast<UINT32>(value))
                                     : p->Set32(g, number, static_cast<UINT32>(value)));
  } else if (kind == "Set64") {
    status = by_token ? t->TokenSet64(number, value)
                      : (token_table ? t->Set64(g, number, value) : p->Set64(g, number, value));
  } else if (kind == "SetBool") {
    status = by_token ? t->TokenSetBool(number, static_cast<BOOLEAN>(value))
                      : (token_table ? t->SetBool(g, number, static_cast<BOOLEAN>(value))
                                     : p->SetBool(g, number, static_cast<BOOLEAN>(value)));
  }
  c.Line << Status(status);
}

void Callbacks(OpContext &c, const Member &m) {
  GuidHolder guid(c.Op[1]);
  UINTN number = c.Op[2].get<UINTN>();
  EFI_PCD_PROTOCOL_CALLBACK fn = CallbackNamed(c.Op[3].get<std::string>());
  bool token_table = m.Table == "token";
  EFI_STATUS status;
  // Handlers routes just two names here, so the other branch is CancelCallback.
  if (m.Name == "CallbackOnSet") {
    status = token_table ? c.Rig.Token->CallbackOnSet(guid.Get(), number, fn)
                         : c.Rig.Pcd->CallbackOnSet(guid.Get(), number, fn);
  } else {
    status = token_table ? c.Rig.Token->CancelCallback(guid.Get(), number, fn)
                         : c.Rig.Pcd->CancelCallback(guid.Get(), number, fn);
  }
  c.Line << Status(status);
}

// Hands back the table's function pointer, so the single-step and walking operations in Enumerate
// share one choice of table.
PCD_GET_NEXT_TOKEN NextToken(OpContext &c, const Member &m) {
  return m.Table == "token" ? c.Rig.Token->GetNextToken : c.Rig.Pcd->GetNextToken;
}

PCD_GET_NEXT_TOKEN_SPACE NextSpace(OpContext &c, const Member &m) {
  return m.Table == "token" ? c.Rig.Token->GetNextTokenSpace : c.Rig.Pcd->GetNextTokenSpace;
}

// Compares addresses, not GUID contents: "unchanged" means the driver left the pointer itself
// alone. The GUID is printed only if all 16 bytes fit in the place; "elsewhere" has no room and so
// is never read.
std::string SpaceCursorText(OpContext &c, const EFI_GUID *cursor, const EFI_GUID *given) {
  if (cursor == nullptr) return "null";
  if (cursor == given) return "unchanged";
  Place place = c.Where.Of(c.Rig.Plat(), cursor);
  std::string text = Places::Text(place);
  if (place.Room >= sizeof(EFI_GUID)) text += ":" + efihost::GuidText(*cursor);
  return text;
}

void Enumerate(OpContext &c, const Member &m) {
  if (m.Name == "GetNextToken") {
    GuidHolder guid(c.Op[1]);
    UINTN cursor = c.Op[2].get<UINTN>();
    EFI_STATUS status = NextToken(c, m)(guid.Get(), &cursor);
    c.Line << Status(status) << " token=" << Hex(cursor);
  } else if (m.Name == "WalkTokens") {
    GuidHolder guid(c.Op[1]);
    UINTN cursor = 0;
    EFI_STATUS status = EFI_SUCCESS;
    c.Line << "tokens=";
    // Each step feeds the previous token back in. The walk ends on a status other than success, on
    // token 0 or at the limit, and the last status and cursor are printed in each case.
    for (int step = 0; step < WALK_LIMIT; ++step) {
      status = NextToken(c, m)(guid.Get(), &cursor);
      if (status != EFI_SUCCESS) break;
      c.Line << Hex(cursor) << ",";
      // External number 0 is a token, but also where a walk starts again.
      if (cursor == 0) break;
      // Reached on the last permitted step only if that step also succeeded with a non-zero token,
      // so a walk that ends exactly there is not marked.
      if (step + 1 == WALK_LIMIT) c.Line << "(no end)";
    }
    c.Line << " " << Status(status) << " token=" << Hex(cursor);
  } else if (m.Name == "GetNextTokenSpace") {
    GuidHolder guid(c.Op[1]);
    // The cursor starts at the holder's own GUID, which lets SpaceCursorText recognise a call that
    // did not move it.
    const EFI_GUID *cursor = guid.Get();
    EFI_STATUS status = NextSpace(c, m)(&cursor);
    c.Line << Status(status) << " guid=" << SpaceCursorText(c, cursor, guid.Get());
  } else if (m.Name == "WalkSpaces") {
    const EFI_GUID *cursor = nullptr;
    EFI_STATUS status = EFI_SUCCESS;
    c.Line << "spaces=";
    for (int step = 0; step < WALK_LIMIT; ++step) {
      // Kept so that a step which succeeds without moving the cursor shows as "unchanged" instead
      // of repeating the same GUID.
      const EFI_GUID *before = cursor;
      status = NextSpace(c, m)(&cursor);
      if (status != EFI_SUCCESS) break;
      // A null cursor is also the starting value, so going on would begin the walk again.
      if (cursor == nullptr) {
        c.Line << "null,";
        break;
      }
      c.Line << SpaceCursorText(c, cursor, before) << ",";
      if (step + 1 == WALK_LIMIT) c.Line << "(no end)";
    }
    c.Line << " " << Status(status) << " guid=" << (cursor == nullptr ? "null" : "set");
  }
}

// The name's bytes up to its NUL, within the pool block or image it lies in.
std::string NameText(OpContext &c, const CHAR8 *name) {
  Place place = c.Where.Of(c.Rig.Plat(), name);
  if (place.Name == "null") return "null";
  if (place.Name == "elsewhere") return "elsewhere";
  size_t n = 0;
  while (n < place.Room && name[n] != 0) ++n;
  std::string text = efihost::Quoted(std::string(name, n));
  // The scan stopped at the end of the place, not at a NUL: four non-zero bytes with a room of 4
  // give this mark.
  if (n == place.Room) text += "(no NUL)";
  if (place.Name != "pool") text += "@" + Places::Text(place);
  return text;
}

// GetSku is handled first because it fills no EFI_PCD_INFO. The information tables may be missing
// from the rig, and each path checks its own pointer and reports "absent" before calling through
// it.
void Info(OpContext &c, const Member &m) {
  if (m.Name == "GetSku") {
    UINTN sku = 0;
    if (m.Table == "tokeninfo") {
      if (c.Rig.TokenInfo == nullptr) return void(c.Line << "absent");
      sku = c.Rig.TokenInfo->GetSku();
    } else {
      if (c.Rig.PcdInfo == nullptr) return void(c.Line << "absent");
      sku = c.Rig.PcdInfo->GetSku();
    }
    c.Line << "sku=" << Hex(sku);
    return;
  }
  EFI_PCD_INFO info;
  std::memset(&info, 0xA5, sizeof info);  // shows which fields were left alone
  // Keeps the fill pattern for comparison, both for the whole structure and for the name pointer
  // alone.
  EFI_PCD_INFO untouched = info;
  EFI_STATUS status;
  if (m.Name == "TokenGetInfo") {
    if (c.Rig.TokenInfo == nullptr) return void(c.Line << "absent");
    status = c.Rig.TokenInfo->TokenGetInfo(c.Op[1].get<UINTN>(), &info);
  } else {
    GuidHolder guid(c.Op[1]);
    UINTN number = c.Op[2].get<UINTN>();
    if (m.Table == "tokeninfo") {
      if (c.Rig.TokenInfo == nullptr) return void(c.Line << "absent");
      status = c.Rig.TokenInfo->GetInfo(guid.Get(), number, &info);
    } else {
      if (c.Rig.PcdInfo == nullptr) return void(c.Line << "absent");
      status = c.Rig.PcdInfo->GetInfo(guid.Get(), number, &info);
    }
  }
  c.Line << Status(status);
  if (std::memcmp(&info, &untouched, sizeof info) == 0) {
    c.Line << " info=untouched";
    return;
  }
  c.Line << " type=" << Hex(info.PcdType) << " size=" << Hex(info.PcdSize) << " name=";
  // A name pointer still holding the fill pattern was not set by the driver, so it is reported
  // without being looked up.
  if (info.PcdName == untouched.PcdName) {
    c.Line << "untouched";
  } else {
    c.Line << NameText(c, info.PcdName);
    Place place = c.Where.Of(c.Rig.Plat(), info.PcdName);
    // A name in the pool is released here, after NameText has read it, so repeated queries do not
    // accumulate blocks. Names inside an image or the VPD region are not pool allocations and must
    // not be passed to FreePool.
    if (place.Name == "pool") c.Rig.Plat().SystemTable()->BootServices->FreePool(info.PcdName);
  }
}

void SetSku(OpContext &c, const Member &m) {
  UINTN sku = c.Op[1].get<UINTN>();
  if (m.Table == "token") {
    c.Rig.Token->SetSku(sku);
  } else {
    c.Rig.Pcd->SetSku(sku);
  }
  // SetSku returns no status, so its effect shows only in later operations such as GetSku.
  c.Line << "done";
}

// Another party's variable services, as the firmware offers them.
void Variables(OpContext &c, const Member &m) {
  EFI_RUNTIME_SERVICES *rt = c.Rig.Plat().SystemTable()->RuntimeServices;
  std::u16string name = Name16(c.Op[1]);
  EFI_GUID vendor = GuidArg(c.Op[2]);
  // The string's storage ends in a NUL, which the variable services rely on to find the end of the
  // name. It must outlive the calls below.
  auto *name16 = reinterpret_cast<CHAR16 *>(name.data());
  if (m.Name == "SetVariable") {
    std::vector<uint8_t> data = HexArg(c.Op[4]);
    c.Line << Status(
        rt->SetVariable(name16, &vendor, c.Op[3].get<UINT32>(), data.size(), data.data()));
  } else if (m.Name == "DeleteVariable") {
    // Zero attributes and zero size are the UEFI way to delete a variable.
    c.Line << Status(rt->SetVariable(name16, &vendor, 0, 0, nullptr));
  } else {
    UINTN size = 0;
    UINT32 attributes = 0;
    // The first call offers no buffer and learns the needed size from EFI_BUFFER_TOO_SMALL; only
    // then is the value fetched. Any other status, such as not found, is reported as it is.
    EFI_STATUS status = rt->GetVariable(name16, &vendor, &attributes, &size, nullptr);
    std::vector<uint8_t> data(size + 1);
    if (status == EFI_BUFFER_TOO_SMALL) {
      status = rt->GetVariable(name16, &vendor, &attributes, &size, data.data());
    }
    c.Line << Status(status);
    if (status == EFI_SUCCESS) {
      c.Line << " attributes=" << Hex(attributes) << " data=hex:" << HexBytes(data.data(), size);
    }
  }
}

using Handler = void (*)(OpContext &, const Member &);

// Built on first use and keyed by the bare member name, so "Get8" and "Get8@token" find the same
// handler. A new name also needs a branch in its handler: Reader would leave the result empty,
// while Callbacks and Variables would treat it as their last case.
const std::map<std::string, Handler> &Handlers() {
  static const std::map<std::string, Handler> handlers = [] {
    std::map<std::string, Handler> h;
    for (const char *width : {"8", "16", "32", "64", "Bool", "Ptr", "Size"}) {
      h[std::string("Get") + width] = Reader;
      h[std::string("TokenGet") + width] = Reader;
    }
    for (const char *width : {"8", "16", "32", "64", "Bool", "Ptr"}) {
      h[std::string("Set") + width] = Writer;
      h[std::string("TokenSet") + width] = Writer;
    }
    h["CallbackOnSet"] = h["CancelCallback"] = Callbacks;
    h["GetNextToken"] = h["WalkTokens"] = h["GetNextTokenSpace"] = h["WalkSpaces"] = Enumerate;
    h["GetInfo"] = h["TokenGetInfo"] = h["GetSku"] = Info;
    h["SetSku"] = SetSku;
    h["SetVariable"] = h["DeleteVariable"] = h["GetVariable"] = Variables;
    return h;
  }();
  return handlers;
}

void PrintCallbacks(std::ostream &out) {
  for (const auto &call : CallbackRecorder::Calls) {
    out << "  callback " << call.Which
        << " guid=" << (call.Guid ? efihost::GuidText(*call.Guid) : std::string("-"))
        << " token=" << Hex(call.Token) << " size=" << Hex(call.Size)
        << " data=hex:" << HexBytes(call.Data) << " tpl=" << Hex(call.Tpl) << "\n";
  }
  // Emptied after each operation, so the next one lists only the calls it caused itself.
  CallbackRecorder::Calls.clear();
}

}  // namespace

// The places must already have learned this rig's images, or pointers into them are reported as
// "pool" or "elsewhere". Each operation must be an array starting with a string; a malformed
// argument throws out of the session before that operation's line is written.
void RunSession(pcd_test::Rig &rig, const Places &places, const nlohmann::json &ops,
                std::ostream &out) {
  CallbackRecorder::Reset(&rig.Plat());
  size_t index = 0;
  for (const auto &op : ops) {
    OpContext c{rig, places, op, {}};
    Member m = SplitMember(op[0].get<std::string>());
    auto found = Handlers().find(m.Name);
    // An unknown name is recorded as a result, and the session carries on with the next operation.
    if (found == Handlers().end()) {
      c.Line << "unknown operation";
    } else {
      found->second(c, m);
    }
    out << index++ << " " << OpText(op) << " -> " << c.Line.str() << "\n";
    PrintCallbacks(out);
  }
}

// Reads the platform's store directly instead of calling GetVariable, so it lists every stored
// variable without needing their names.
void PrintVariables(platform::Platform &plat, std::ostream &out) {
  for (const platform::Variable &v : plat.Variables().All()) {
    out << "variable " << efihost::Ucs2ToUtf8(v.Name) << " " << efihost::GuidText(v.Vendor)
        << " attributes=" << Hex(v.Attributes) << " data=hex:" << HexBytes(v.Data) << "\n";
  }
}

}  // namespace pcd_golden

/*
 * Runs parsed operations against the installed PCD protocols and the platform model, and records
 * what came back. Run opens a ResultRecord and Call finds the operation's handler, which makes the
 * firmware call through a SessionCall and writes the answer into Fields. When the driver calls a
 * registered callback, a thunk leads back to OnCallback, which adds to the record in progress and
 * may enter Call again for the callback's action. The handlers use the protocol pointers
 * unchecked, so MissingTable has to pass a script before its operations run.
 */
#include "tools/efihost/session.h"

#include <algorithm>
#include <array>

#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

// The callback signature has no room for a context pointer, so the thunks find their session here.
// One session at a time receives callbacks: the one constructed last.
Session *active_session = nullptr;

// No token's value is larger: its maximum size is a 16-bit field.
constexpr size_t kMaxTokenSize = 0xFFFF;
// Callback actions that set the watched token call themselves again.
constexpr unsigned kMaxActionDepth = 4;

// Each slot gives a separate function with its slot number built in. That is how OnCallback learns
// which name was called, and how the driver can tell two callbacks apart by address.
template <size_t Slot>
VOID EFIAPI CallbackThunk(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
  if (active_session != nullptr) active_session->OnCallback(Slot, guid, token, data, size);
}

template <size_t... Slots>
constexpr std::array<EFI_PCD_PROTOCOL_CALLBACK, sizeof...(Slots)> MakeThunks(
    std::index_sequence<Slots...>) {
  return {&CallbackThunk<Slots>...};
}

// The index is the slot: entry 3 reports to OnCallback as slot 3, which is the fourth name the
// session has seen.
const std::array<EFI_PCD_PROTOCOL_CALLBACK, kMaxCallbacks> kThunks =
    MakeThunks(std::make_index_sequence<kMaxCallbacks>());

// '-' is also how a script writes a null GUID, and the JSON form turns it into null.
std::string GuidOrDash(const EFI_GUID *guid) { return guid == nullptr ? "-" : GuidText(*guid); }

// A GUID field, and its name beside it when the session knows one.
void AddGuid(Fields *fields, const EFI_GUID *guid,
             const std::map<std::string, std::string> &names) {
  fields->Add("guid", GuidOrDash(guid));
  if (guid == nullptr) return;
  auto name = names.find(GuidText(*guid));
  if (name != names.end()) fields->Add("guid_name", name->second);
}

bool NeedsPcd(PcdTable table) { return table == PcdTable::Pcd || table == PcdTable::Token; }

}  // namespace

Session::Session(platform::Platform &plat, const PcdProtocols &protocols, ReadableFn readable)
    : plat_(plat), protocols_(protocols), readable_(std::move(readable)) {
  active_session = this;
}

// Turns the map around, from GUID text to name. When several names share a GUID the first one
// stays: names from an earlier call, then the first in map order.
void Session::NameGuids(const std::map<std::string, EFI_GUID> &names) {
  for (const auto &[name, guid] : names) guid_names_.emplace(GuidText(guid), name);
}

Session::~Session() {
  // An older session that ends after a newer one has started must not cut off the newer one's
  // callbacks.
  if (active_session == this) active_session = nullptr;
}

// Reports the first operation whose table is absent, or nothing when the whole script can run.
// Platform operations need no table and pass.
std::optional<std::string> Session::MissingTable(const std::vector<Operation> &script,
                                                 const std::string &source) const {
  auto present = [this](PcdTable table) {
    switch (table) {
      case PcdTable::None: return true;
      case PcdTable::Pcd: return protocols_.Pcd != nullptr;
      case PcdTable::Token: return protocols_.Token != nullptr;
      case PcdTable::GetPcdInfo: return protocols_.GetPcdInfo != nullptr;
      case PcdTable::TokenInfo: return protocols_.TokenInfo != nullptr;
    }
    return false;
  };
  for (const Operation &line : script) {
    // A callback's action counts too, since otherwise its missing table would only come up in the
    // middle of a call.
    for (const Operation *op : {&line, line.Action.get()}) {
      if (op == nullptr || present(op->Table)) continue;
      std::string why =
          NeedsPcd(op->Table)
              ? "no image installed it (is Tallyman among the images, and did it start?)"
              : "Tallyman installs the information protocols only when the DXE image has a name "
                "table";
      return source + ":" + std::to_string(line.Line) + ": " + op->Name + " needs " +
             PcdTableName(op->Table) + ", which is not installed: " + why;
    }
  }
  return std::nullopt;
}

// Shows no more bytes than can be read at the address. With a size of 8 and 6 readable bytes, it
// prints those 6 and reports 2 in past_end. A null pointer prints as null, whatever the size.
void Session::AddBytes(Fields *out, const char *key, const void *data, uint64_t size) const {
  if (data == nullptr) {
    out->Add(key, "null");
    return;
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  size_t readable = readable_ ? readable_(data) : 0;
  // During a pointer write the driver may hand a callback this session's own buffer. What is left
  // of it from data onwards counts as readable: 6 bytes at offset 2 of an 8-byte buffer.
  if (bytes >= buffer_ && bytes < buffer_ + buffer_size_)
    readable = std::max<size_t>(readable, buffer_size_ - (bytes - buffer_));
  uint64_t shown = std::min<uint64_t>(size, readable);
  out->Add(key, "hex:" + HexBytes(bytes, static_cast<size_t>(shown)));
  if (shown < size) out->Add("past_end", Hex(size - shown));
}

// Gives a callback name its function. A name keeps its slot for the session's life, so a later
// CancelCallback passes the same pointer that CallbackOnSet registered.
EFI_PCD_PROTOCOL_CALLBACK Session::CallbackFor(const Operation &op) {
  if (op.Callback == kNullCallback) return nullptr;
  // The action belongs to the name, not to the token, and a new action for the same name replaces
  // the old one.
  if (op.Action && op.Code == OpCode::CallbackOnSet) actions_[op.Callback] = op.Action;
  const std::string &name = op.Callback;
  for (size_t slot = 0; slot < callback_names_.size(); ++slot)
    if (callback_names_[slot] == name) return kThunks[slot];
  // The parser allows no more names than there are thunks.
  callback_names_.push_back(name);
  return kThunks[callback_names_.size() - 1];
}

// Called from inside the driver while a member call is still in progress. Without a running
// operation there is no record to add to, and the call is ignored.
void Session::OnCallback(size_t slot, const EFI_GUID *guid, UINTN token, const void *data,
                         UINTN size) {
  if (current_ == nullptr || slot >= callback_names_.size()) return;
  CallbackRecord record;
  record.Name = callback_names_[slot];
  AddGuid(&record.Received, guid, guid_names_);
  record.Received.Add("token", Hex(token)).Add("size", Hex(size));
  AddBytes(&record.Received, "data", data, size);
  // A callback given an action runs it on every call, so that a set from
  // inside a callback can be tried; nesting is bounded in case it recurses.
  auto action = actions_.find(record.Name);
  // Counting from depth 0, an action that sets its own watched token runs four times. The fifth
  // callback is recorded without an action, and that ends the chain.
  if (action != actions_.end() && depth_ < kMaxActionDepth) {
    record.Action = action->second->Text;
    ++depth_;
    // The record goes in before its action runs, so the outer callback is listed ahead of the
    // nested ones. It is kept by index because nested callbacks grow the vector and can move its
    // elements.
    size_t at = current_->Callbacks.size();
    current_->Callbacks.push_back(std::move(record));
    // A local for the same reason: a pointer to the stored record's ActionResult could dangle once
    // a nested callback is added.
    Fields result;
    Call(*action->second, &result);
    current_->Callbacks[at].ActionResult = result;
    --depth_;
    return;
  }
  current_->Callbacks.push_back(std::move(record));
}

// One operation in progress: its arguments as the members take them, the
// tables, and the result being built.
struct SessionCall {
  Session &session;
  const Operation &op;
  Fields *out;
  // A copy that g points to. The struct is passed by reference and must not be copied, or the
  // copy's g would still point into the first one. It must also stay declared before g, which
  // takes its address.
  EFI_GUID guid;
  const EFI_GUID *g;  // null for '-'
  UINTN token;

  // A GUID result, with its name when the session knows one.
  void Guid(const EFI_GUID *value) const { AddGuid(out, value, session.guid_names_); }

  // The narrowing to UINTN relies on the parser, which has checked token numbers against the
  // context's UINTN width.
  SessionCall(Session &s, const Operation &o, Fields *f)
      : session(s),
        op(o),
        out(f),
        guid(o.Guid),
        g(o.GuidNull ? nullptr : &guid),
        token(static_cast<UINTN>(o.Token)) {}

  PCD_TOKEN_PROTOCOL *Token() const { return session.protocols_.Token; }
  PCD_TOKEN_INFO_PROTOCOL *TokenInfo() const { return session.protocols_.TokenInfo; }
  // The GUID-form members stand in both tables; call through the chosen one.
  template <typename Body>
  auto Pcd(Body body) const {
    // The body is a generic lambda compiled for both protocol types, so a member used here must
    // exist in both and return the same type. Any table other than Token goes to the
    // EFI_PCD_PROTOCOL.
    if (op.Table == PcdTable::Token) return body(session.protocols_.Token);
    return body(session.protocols_.Pcd);
  }
  template <typename Body>
  auto Info(Body body) const {
    if (op.Table == PcdTable::TokenInfo) return body(session.protocols_.TokenInfo);
    return body(session.protocols_.GetPcdInfo);
  }
  // A fixed-width reader's answer; the JSON form adds its little-endian
  // bytes beside it.
  template <typename Number>
  void Value(Number value) const {
    // The width comes from the member's return type. A 16-bit 0x1234 gives the bytes 34 12 and the
    // length 2, even if the upper byte is zero.
    out->Add("value", Hex(value));
    uint8_t bytes[sizeof(Number)];
    // Shifting gives little-endian order on any host. The value is widened first so that the
    // shifts also work for narrow types.
    for (size_t i = 0; i < sizeof(Number); ++i)
      bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    out->JsonExtra["bytes"] = SpacedHexBytes(bytes, sizeof bytes);
    out->JsonExtra["length"] = sizeof bytes;
  }
  void Size(uint64_t size) const { out->Add("size", Hex(size)); }
  void Status(EFI_STATUS status) const { out->Add("status", StatusName(status)); }
  void Pointer(void *value, UINTN size) const {
    session.AddBytes(out, "value", value, size);
    // A pointer value that is an ASCII or UCS-2 string is shown as one too.
    if (value != nullptr) {
      const uint8_t *bytes = static_cast<const uint8_t *>(value);
      // The size is the driver's own claim, so only the part known to be readable is copied for
      // the text check.
      size_t shown = std::min<size_t>(size, session.readable_ ? session.readable_(value) : 0);
      std::optional<DecodedText> text = TextOfValue(std::vector<uint8_t>(bytes, bytes + shown));
      // The L prefix is what the JSON form later reads as UCS-2.
      if (text)
        out->Add("text", (text->Encoding == TextEncoding::Ucs2 ? "L" : "") + Quoted(text->Text));
    }
    Size(size);
  }
  void PcdInfo(EFI_STATUS status, const EFI_PCD_INFO &info) const {
    Status(status);
    // On an error the info is not reported, and only the status is printed.
    if (EFI_ERROR(status)) return;
    out->Add("type", PcdTypeName(info.PcdType)).Add("size", Hex(info.PcdSize));
    // The name is put into the result before the next line gives its buffer back.
    out->Add("name", info.PcdName == nullptr ? "null" : Quoted(info.PcdName));
    FreeHandedBuffer(session.plat_, info.PcdName);
  }
  // A pointer write: a larger SIZE pads with zeros, but only as far as any
  // token could take, since the driver refuses a size beyond the token's
  // maximum before it reads the buffer, and that refusal is the answer.
  template <typename Member>
  void SetPtr(Member member) const {
    // A copy, because the member takes a writable buffer and the operation is const. hex:01020304
    // with SIZE 8 becomes those four bytes and four zeros. With SIZE 2 all four bytes stay and
    // only the size passed is 2. SIZE 0x20000 is passed unchanged over a buffer of 0xFFFF bytes.
    std::vector<uint8_t> buffer = op.Buffer;
    UINTN size = static_cast<UINTN>(op.Size.value_or(buffer.size()));
    buffer.resize(std::max<size_t>(buffer.size(), std::min<UINTN>(size, kMaxTokenSize)), 0);
    if (buffer.empty()) buffer.push_back(0);  // a valid address even for size 0
    // A callback's action can be a pointer write of its own. The outer buffer is saved and put
    // back, so that later callbacks of the outer write can still be shown.
    const uint8_t *outer = session.buffer_;
    size_t outer_size = session.buffer_size_;
    session.buffer_ = buffer.data();
    session.buffer_size_ = buffer.size();
    // The member gets the size by address and may change it, so the size printed below is the one
    // it left behind.
    EFI_STATUS status = member(&size, buffer.data());
    session.buffer_ = outer;
    session.buffer_size_ = outer_size;
    Status(status);
    Size(size);
  }
  EFI_PCD_PROTOCOL_CALLBACK Callback() const { return session.CallbackFor(op); }
  EFI_RUNTIME_SERVICES *Runtime() const { return session.plat_.SystemTable()->RuntimeServices; }
  platform::BootServicesModel &Boot() const { return session.plat_.Boot(); }
  // The characters as CHAR16 with a terminating zero. The caller must keep the vector alive for as
  // long as the service uses the pointer.
  std::vector<CHAR16> VariableName() const {
    std::vector<CHAR16> name(op.VariableName.begin(), op.VariableName.end());
    name.push_back(0);
    return name;
  }
};

namespace {

using Handler = void (*)(const SessionCall &);
// Run is a plain function pointer, so a handler lambda cannot capture anything. All it needs comes
// through the SessionCall.
struct MemberHandler {
  OpCode Code;
  Handler Run;
};

// Every operation, as a firmware component calls it.
const MemberHandler kHandlers[] = {
    {OpCode::TokenGet8, [](const SessionCall &c) { c.Value(c.Token()->TokenGet8(c.token)); }},
    {OpCode::TokenGet16, [](const SessionCall &c) { c.Value(c.Token()->TokenGet16(c.token)); }},
    {OpCode::TokenGet32, [](const SessionCall &c) { c.Value(c.Token()->TokenGet32(c.token)); }},
    {OpCode::TokenGet64, [](const SessionCall &c) { c.Value(c.Token()->TokenGet64(c.token)); }},
    {OpCode::TokenGetBool, [](const SessionCall &c) { c.Value(c.Token()->TokenGetBool(c.token)); }},
    {OpCode::TokenGetSize, [](const SessionCall &c) { c.Size(c.Token()->TokenGetSize(c.token)); }},
    {OpCode::TokenGetPtr,
     [](const SessionCall &c) {
       // The pointer comes without a length, so the size is asked for in a second call.
       void *value = c.Token()->TokenGetPtr(c.token);
       c.Pointer(value, c.Token()->TokenGetSize(c.token));
     }},
    {OpCode::TokenSet8,
     [](const SessionCall &c) {
       // The cast loses nothing, as the parser refused values above 0xFF for this member.
       c.Status(c.Token()->TokenSet8(c.token, static_cast<UINT8>(c.op.Value)));
     }},
    {OpCode::TokenSet16,
     [](const SessionCall &c) {
       c.Status(c.Token()->TokenSet16(c.token, static_cast<UINT16>(c.op.Value)));
     }},
    {OpCode::TokenSet32,
     [](const SessionCall &c) {
       c.Status(c.Token()->TokenSet32(c.token, static_cast<UINT32>(c.op.Value)));
     }},
    {OpCode::TokenSet64,
     [](const SessionCall &c) { c.Status(c.Token()->TokenSet64(c.token, c.op.Value)); }},
    {OpCode::TokenSetBool,
     [](const SessionCall &c) {
       c.Status(c.Token()->TokenSetBool(c.token, static_cast<BOOLEAN>(c.op.Value)));
     }},
    {OpCode::TokenSetPtr,
     [](const SessionCall &c) {
       c.SetPtr([&](UINTN *size, void *buffer) {
         return c.Token()->TokenSetPtr(c.token, size, buffer);
       });
     }},
    {OpCode::Get8,
     [](const SessionCall &c) { c.Value(c.Pcd([&](auto *t) { return t->Get8(c.g, c.token); })); }},
    {OpCode::Get16,
     [](const SessionCall &c) { c.Value(c.Pcd([&](auto *t) { return t->Get16(c.g, c.token); })); }},
    {OpCode::Get32,
     [](const SessionCall &c) { c.Value(c.Pcd([&](auto *t) { return t->Get32(c.g, c.token); })); }},
    {OpCode::Get64,
     [](const SessionCall &c) { c.Value(c.Pcd([&](auto *t) { return t->Get64(c.g, c.token); })); }},
    {OpCode::GetBool,
     [](const SessionCall &c) {
       c.Value(c.Pcd([&](auto *t) { return t->GetBool(c.g, c.token); }));
     }},
    {OpCode::GetSize,
     [](const SessionCall &c) {
       c.Size(c.Pcd([&](auto *t) { return t->GetSize(c.g, c.token); }));
     }},
    {OpCode::GetPtr,
     [](const SessionCall &c) {
       void *value = c.Pcd([&](auto *t) { return t->GetPtr(c.g, c.token); });
       c.Pointer(value, c.Pcd([&](auto *t) { return t->GetSize(c.g, c.token); }));
     }},
    {OpCode::Set8,
     [](const SessionCall &c) {
       c.Status(
           c.Pcd([&](auto *t) { return t->Set8(c.g, c.token, static_cast<UINT8>(c.op.Value)); }));
     }},
    {OpCode::Set16,
     [](const SessionCall &c) {
       c.Status(
           c.Pcd([&](auto *t) { return t->Set16(c.g, c.token, static_cast<UINT16>(c.op.Value)); }));
     }},
    {OpCode::Set32,
     [](const SessionCall &c) {
       c.Status(
           c.Pcd([&](auto *t) { return t->Set32(c.g, c.token, static_cast<UINT32>(c.op.Value)); }));
     }},
    {OpCode::Set64,
     [](const SessionCall &c) {
       c.Status(c.Pcd([&](auto *t) { return t->Set64(c.g, c.token, c.op.Value); }));
     }},
    {OpCode::SetBool,
     [](const SessionCall &c) {
       c.Status(c.Pcd(
           [&](auto *t) { return t->SetBool(c.g, c.token, static_cast<BOOLEAN>(c.op.Value)); }));
     }},
    {OpCode::SetPtr,
     [](const SessionCall &c) {
       c.SetPtr([&](UINTN *size, void *buffer) {
         return c.Pcd([&](auto *t) { return t->SetPtr(c.g, c.token, size, buffer); });
       });
     }},
    {OpCode::CallbackOnSet,
     [](const SessionCall &c) {
       // This records the action and takes the slot before the driver is asked, so both stay even
       // if the registration fails.
       EFI_PCD_PROTOCOL_CALLBACK callback = c.Callback();
       c.Status(c.Pcd([&](auto *t) { return t->CallbackOnSet(c.g, c.token, callback); }));
     }},
    {OpCode::CancelCallback,
     [](const SessionCall &c) {
       EFI_PCD_PROTOCOL_CALLBACK callback = c.Callback();
       c.Status(c.Pcd([&](auto *t) { return t->CancelCallback(c.g, c.token, callback); }));
     }},
    {OpCode::GetNextToken,
     [](const SessionCall &c) {
       // The member moves the cursor, so it works on a copy. The new position is printed next to
       // the status, and a script can pass it as the CURSOR of its next call.
       UINTN cursor = c.token;
       c.Status(c.Pcd([&](auto *t) { return t->GetNextToken(c.g, &cursor); }));
       c.out->Add("token", Hex(cursor));
     }},
    {OpCode::GetNextTokenSpace,
     [](const SessionCall &c) {
       // Starts as null for '-'. The member replaces the pointer itself, and a null result prints
       // as '-'.
       const EFI_GUID *cursor = c.g;
       c.Status(c.Pcd([&](auto *t) { return t->GetNextTokenSpace(&cursor); }));
       c.Guid(cursor);
     }},
    {OpCode::SetSku,
     [](const SessionCall &c) {
       // SetSku has no status to report, so the body returns a dummy 0 and the result just says
       // done.
       c.Pcd([&](auto *t) {
         t->SetSku(static_cast<UINTN>(c.op.Value));
         return 0;
       });
       c.out->Add("result", "done");
     }},
    {OpCode::GetSku,
     [](const SessionCall &c) {
       c.out->Add("value", Hex(c.Info([](auto *t) { return t->GetSku(); })));
     }},
    {OpCode::GetInfo,
     [](const SessionCall &c) {
       EFI_PCD_INFO info{};
       // The info is passed by reference, so PcdInfo sees what the call stored, in whatever order
       // the arguments are evaluated.
       c.PcdInfo(c.Info([&](auto *t) { return t->GetInfo(c.g, c.token, &info); }), info);
     }},
    {OpCode::TokenGetInfo,
     [](const SessionCall &c) {
       EFI_PCD_INFO info{};
       c.PcdInfo(c.TokenInfo()->TokenGetInfo(c.token, &info), info);
     }},
    {OpCode::SetVariable,
     [](const SessionCall &c) {
       std::vector<CHAR16> name = c.VariableName();
       std::vector<uint8_t> data = c.op.Buffer;
       // Empty data goes as size 0 with a null pointer. The data is copied first because the
       // operation's buffer is const.
       c.Status(c.Runtime()->SetVariable(name.data(), &c.op.Guid, c.op.Attributes, data.size(),
                                         data.empty() ? nullptr : data.data()));
     }},
    {OpCode::DeleteVariable,
     [](const SessionCall &c) {
       std::vector<CHAR16> name = c.VariableName();
       // UEFI has no separate delete service: writing with size 0 and no attributes removes the
       // variable.
       c.Status(c.Runtime()->SetVariable(name.data(), &c.op.Guid, 0, 0, nullptr));
     }},
    {OpCode::GetVariable,
     [](const SessionCall &c) {
       std::vector<CHAR16> name = c.VariableName();
       UINT32 attributes = 0;
       UINTN size = 0;
       uint8_t probe = 0;
       // Asks with size 0 first to learn the length. For a 4-byte variable this returns
       // EFI_BUFFER_TOO_SMALL and sets size to 4, and the second call fetches the data. Any other
       // status is final and reported as it is.
       EFI_STATUS s = c.Runtime()->GetVariable(name.data(), &c.op.Guid, &attributes, &size, &probe);
       // At least one byte, so that data() is a usable address even for size 0.
       std::vector<uint8_t> data(size == 0 ? 1 : size);
       if (s == EFI_BUFFER_TOO_SMALL)
         s = c.Runtime()->GetVariable(name.data(), &c.op.Guid, &attributes, &size, data.data());
       c.Status(s);
       if (EFI_ERROR(s)) return;
       c.out->Add("attributes", Hex(attributes)).Add("size", Hex(size));
       c.out->Add("data", "hex:" + HexBytes(data.data(), size));
     }},
    {OpCode::FailAllocation,
     [](const SessionCall &c) {
       // The same as FailCall with the service fixed to AllocatePool. Value is the call to fail,
       // counted from 1 for the next one.
       c.Boot().AddFault(platform::FaultPlan{"AllocatePool", c.op.Value, false, c.op.Status, 0});
       c.out->Add("result", "armed");
     }},
    {OpCode::FailCall,
     [](const SessionCall &c) {
       c.Boot().AddFault(platform::FaultPlan{c.op.Service, c.op.Value, false, c.op.Status, 0});
       c.out->Add("result", "armed");
     }},
    {OpCode::Pool,
     [](const SessionCall &c) {
       c.out->Add("blocks", Hex(c.Boot().OutstandingBlocks()))
           .Add("bytes", Hex(c.Boot().OutstandingBytes()));
     }},
};

}  // namespace

// Entered from Run and again from OnCallback for an action, so it must not touch current_. An
// operation without a handler leaves out as it was.
void Session::Call(const Operation &op, Fields *out) {
  for (const MemberHandler &handler : kHandlers) {
    if (handler.Code == op.Code) {
      // The temporary lives until Run returns, which keeps the handler's GUID pointer valid.
      handler.Run(SessionCall(*this, op, out));
      return;
    }
  }
}

// Runs one operation and returns its record. The expectation is only copied as text: Unmet stays
// empty here, and comparing the result is left to the caller.
ResultRecord Session::Run(const Operation &op) {
  ResultRecord record;
  record.Line = op.Line;
  record.Text = op.CallText.empty() ? op.Text : op.CallText;
  record.Expect = op.ExpectText;
  // Callbacks during the call append to this local record. The pointer is cleared before
  // returning, so a callback that comes between operations finds no record and is dropped.
  current_ = &record;
  plat_.Activate();
  Call(op, &record.Result);
  current_ = nullptr;
  return record;
}

}  // namespace efihost

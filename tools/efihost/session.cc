#include "tools/efihost/session.h"

#include <algorithm>
#include <array>

#include "tools/efihost/status_names.h"
#include "tools/efihost/text_util.h"

namespace efihost {
namespace {

Session *active_session = nullptr;

// No token's value is larger: its maximum size is a 16-bit field.
constexpr size_t kMaxTokenSize = 0xFFFF;

template <size_t Slot>
VOID EFIAPI CallbackThunk(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
  if (active_session != nullptr) active_session->OnCallback(Slot, guid, token, data, size);
}

template <size_t... Slots>
constexpr std::array<EFI_PCD_PROTOCOL_CALLBACK, sizeof...(Slots)> MakeThunks(
    std::index_sequence<Slots...>) {
  return {&CallbackThunk<Slots>...};
}

const std::array<EFI_PCD_PROTOCOL_CALLBACK, kMaxCallbacks> kThunks =
    MakeThunks(std::make_index_sequence<kMaxCallbacks>());

std::string GuidOrDash(const EFI_GUID *guid) { return guid == nullptr ? "-" : GuidText(*guid); }

bool NeedsPcd(PcdTable table) { return table == PcdTable::Pcd || table == PcdTable::Token; }

}  // namespace

Session::Session(platform::Platform &plat, const PcdProtocols &protocols, ReadableFn readable)
    : plat_(plat), protocols_(protocols), readable_(std::move(readable)) {
  active_session = this;
}

Session::~Session() {
  if (active_session == this) active_session = nullptr;
}

bool Session::CheckTables(const std::vector<Operation> &script, const std::string &source,
                          std::string *error) const {
  for (const Operation &op : script) {
    bool present = true;
    switch (op.Table) {
      case PcdTable::None: break;
      case PcdTable::Pcd: present = protocols_.Pcd != nullptr; break;
      case PcdTable::Token: present = protocols_.Token != nullptr; break;
      case PcdTable::GetPcdInfo: present = protocols_.GetPcdInfo != nullptr; break;
      case PcdTable::TokenInfo: present = protocols_.TokenInfo != nullptr; break;
    }
    if (!present) {
      std::string why =
          NeedsPcd(op.Table)
              ? "no image installed it (is Tallyman among the images, and did it start?)"
              : "Tallyman installs the information protocols only when the DXE image has a name "
                "table";
      *error = source + ":" + std::to_string(op.Line) + ": " + op.Name + " needs " +
               PcdTableName(op.Table) + ", which is not installed: " + why;
      return false;
    }
  }
  return true;
}

void Session::AddBytes(Fields *out, const char *key, const void *data, uint64_t size) const {
  if (data == nullptr) {
    out->Add(key, "null");
    return;
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  size_t readable = readable_ ? readable_(data) : 0;
  if (bytes >= buffer_ && bytes < buffer_ + buffer_size_)
    readable = std::max<size_t>(readable, buffer_size_ - (bytes - buffer_));
  uint64_t shown = std::min<uint64_t>(size, readable);
  out->Add(key, "hex:" + HexBytes(bytes, static_cast<size_t>(shown)));
  if (shown < size) out->Add("past_end", Hex(size - shown));
}

EFI_PCD_PROTOCOL_CALLBACK Session::CallbackFor(const std::string &name) {
  for (size_t slot = 0; slot < callback_names_.size(); ++slot)
    if (callback_names_[slot] == name) return kThunks[slot];
  // The parser allows no more names than there are thunks.
  callback_names_.push_back(name);
  return kThunks[callback_names_.size() - 1];
}

void Session::OnCallback(size_t slot, const EFI_GUID *guid, UINTN token, const void *data,
                         UINTN size) {
  if (current_ == nullptr || slot >= callback_names_.size()) return;
  CallbackRecord record;
  record.Name = callback_names_[slot];
  record.Received.Add("guid", GuidOrDash(guid)).Add("token", Hex(token)).Add("size", Hex(size));
  AddBytes(&record.Received, "data", data, size);
  current_->Callbacks.push_back(std::move(record));
}

ResultRecord Session::Run(const Operation &op) {
  ResultRecord record;
  record.Line = op.Line;
  record.Text = op.Text;
  current_ = &record;
  plat_.Activate();
  if (op.Table == PcdTable::None)
    RunPlatform(op, &record.Result);
  else
    RunPcd(op, &record.Result);
  current_ = nullptr;
  return record;
}

void Session::RunPcd(const Operation &op, Fields *out) {
  EFI_GUID guid = op.Guid;
  const EFI_GUID *g = op.GuidNull ? nullptr : &guid;
  UINTN token = static_cast<UINTN>(op.Token);
  auto status = [&](EFI_STATUS s) { out->Add("status", StatusName(s)); };
  PCD_TOKEN_PROTOCOL *tp = protocols_.Token;

  // The GUID-form members stand in both tables; call through the chosen one.
  auto pcd = [&](auto body) {
    if (op.Table == PcdTable::Token) return body(protocols_.Token);
    return body(protocols_.Pcd);
  };
  auto info = [&](EFI_STATUS s, const EFI_PCD_INFO &pcd_info) {
    status(s);
    if (EFI_ERROR(s)) return;
    out->Add("type", PcdTypeName(pcd_info.PcdType)).Add("size", Hex(pcd_info.PcdSize));
    out->Add("name", pcd_info.PcdName == nullptr ? "null" : Quoted(pcd_info.PcdName));
    FreeHandedBuffer(plat_, pcd_info.PcdName);
  };

  switch (op.Code) {
    case OpCode::TokenGet8: out->Add("value", Hex(tp->TokenGet8(token))); break;
    case OpCode::TokenGet16: out->Add("value", Hex(tp->TokenGet16(token))); break;
    case OpCode::TokenGet32: out->Add("value", Hex(tp->TokenGet32(token))); break;
    case OpCode::TokenGet64: out->Add("value", Hex(tp->TokenGet64(token))); break;
    case OpCode::TokenGetBool: out->Add("value", Hex(tp->TokenGetBool(token))); break;
    case OpCode::TokenGetSize: out->Add("size", Hex(tp->TokenGetSize(token))); break;
    case OpCode::TokenGetPtr: {
      void *value = tp->TokenGetPtr(token);
      UINTN size = tp->TokenGetSize(token);
      AddBytes(out, "value", value, size);
      out->Add("size", Hex(size));
      break;
    }
    case OpCode::TokenSet8: status(tp->TokenSet8(token, static_cast<UINT8>(op.Value))); break;
    case OpCode::TokenSet16: status(tp->TokenSet16(token, static_cast<UINT16>(op.Value))); break;
    case OpCode::TokenSet32: status(tp->TokenSet32(token, static_cast<UINT32>(op.Value))); break;
    case OpCode::TokenSet64: status(tp->TokenSet64(token, op.Value)); break;
    case OpCode::TokenSetBool:
      status(tp->TokenSetBool(token, static_cast<BOOLEAN>(op.Value)));
      break;
    case OpCode::TokenSetPtr:
    case OpCode::SetPtr: {
      // A larger SIZE pads with zeros, but only as far as any token could
      // take: the driver refuses a size beyond the token's maximum before it
      // reads the buffer, and that refusal is what the line should show.
      std::vector<uint8_t> buffer = op.Buffer;
      UINTN size = static_cast<UINTN>(op.Size.value_or(buffer.size()));
      buffer.resize(std::max<size_t>(buffer.size(), std::min<UINTN>(size, kMaxTokenSize)), 0);
      if (buffer.empty()) buffer.push_back(0);  // a valid address even for size 0
      buffer_ = buffer.data();
      buffer_size_ = buffer.size();
      EFI_STATUS s = op.Code == OpCode::TokenSetPtr
                         ? tp->TokenSetPtr(token, &size, buffer.data())
                         : pcd([&](auto *t) { return t->SetPtr(g, token, &size, buffer.data()); });
      buffer_ = nullptr;
      buffer_size_ = 0;
      status(s);
      out->Add("size", Hex(size));
      break;
    }
    case OpCode::Get8:
      out->Add("value", Hex(pcd([&](auto *t) { return t->Get8(g, token); })));
      break;
    case OpCode::Get16:
      out->Add("value", Hex(pcd([&](auto *t) { return t->Get16(g, token); })));
      break;
    case OpCode::Get32:
      out->Add("value", Hex(pcd([&](auto *t) { return t->Get32(g, token); })));
      break;
    case OpCode::Get64:
      out->Add("value", Hex(pcd([&](auto *t) { return t->Get64(g, token); })));
      break;
    case OpCode::GetBool:
      out->Add("value", Hex(pcd([&](auto *t) { return t->GetBool(g, token); })));
      break;
    case OpCode::GetSize:
      out->Add("size", Hex(pcd([&](auto *t) { return t->GetSize(g, token); })));
      break;
    case OpCode::GetPtr: {
      void *value = pcd([&](auto *t) { return t->GetPtr(g, token); });
      UINTN size = pcd([&](auto *t) { return t->GetSize(g, token); });
      AddBytes(out, "value", value, size);
      out->Add("size", Hex(size));
      break;
    }
    case OpCode::Set8:
      status(pcd([&](auto *t) { return t->Set8(g, token, static_cast<UINT8>(op.Value)); }));
      break;
    case OpCode::Set16:
      status(pcd([&](auto *t) { return t->Set16(g, token, static_cast<UINT16>(op.Value)); }));
      break;
    case OpCode::Set32:
      status(pcd([&](auto *t) { return t->Set32(g, token, static_cast<UINT32>(op.Value)); }));
      break;
    case OpCode::Set64: status(pcd([&](auto *t) { return t->Set64(g, token, op.Value); })); break;
    case OpCode::SetBool:
      status(pcd([&](auto *t) { return t->SetBool(g, token, static_cast<BOOLEAN>(op.Value)); }));
      break;
    case OpCode::CallbackOnSet: {
      EFI_PCD_PROTOCOL_CALLBACK callback = CallbackFor(op.Callback);
      status(pcd([&](auto *t) { return t->CallbackOnSet(g, token, callback); }));
      break;
    }
    case OpCode::CancelCallback: {
      EFI_PCD_PROTOCOL_CALLBACK callback = CallbackFor(op.Callback);
      status(pcd([&](auto *t) { return t->CancelCallback(g, token, callback); }));
      break;
    }
    case OpCode::GetNextToken: {
      UINTN cursor = token;
      status(pcd([&](auto *t) { return t->GetNextToken(g, &cursor); }));
      out->Add("token", Hex(cursor));
      break;
    }
    case OpCode::GetNextTokenSpace: {
      const EFI_GUID *cursor = g;
      status(pcd([&](auto *t) { return t->GetNextTokenSpace(&cursor); }));
      out->Add("guid", GuidOrDash(cursor));
      break;
    }
    case OpCode::SetSku:
      pcd([&](auto *t) {
        t->SetSku(static_cast<UINTN>(op.Value));
        return 0;
      });
      out->Add("result", "done");
      break;
    case OpCode::GetSku: {
      UINTN sku = op.Table == PcdTable::TokenInfo ? protocols_.TokenInfo->GetSku()
                                                  : protocols_.GetPcdInfo->GetSku();
      out->Add("value", Hex(sku));
      break;
    }
    case OpCode::GetInfo: {
      EFI_PCD_INFO pcd_info{};
      EFI_STATUS s = op.Table == PcdTable::TokenInfo
                         ? protocols_.TokenInfo->GetInfo(g, token, &pcd_info)
                         : protocols_.GetPcdInfo->GetInfo(g, token, &pcd_info);
      info(s, pcd_info);
      break;
    }
    case OpCode::TokenGetInfo: {
      EFI_PCD_INFO pcd_info{};
      info(protocols_.TokenInfo->TokenGetInfo(token, &pcd_info), pcd_info);
      break;
    }
    default: break;
  }
}

void Session::RunPlatform(const Operation &op, Fields *out) {
  std::vector<CHAR16> name(op.VariableName.begin(), op.VariableName.end());
  name.push_back(0);
  EFI_RUNTIME_SERVICES *rt = plat_.SystemTable()->RuntimeServices;
  switch (op.Code) {
    case OpCode::SetVariable: {
      std::vector<uint8_t> data = op.Buffer;
      EFI_STATUS s = rt->SetVariable(name.data(), &op.Guid, op.Attributes, data.size(),
                                     data.empty() ? nullptr : data.data());
      out->Add("status", StatusName(s));
      break;
    }
    case OpCode::DeleteVariable:
      out->Add("status", StatusName(rt->SetVariable(name.data(), &op.Guid, 0, 0, nullptr)));
      break;
    case OpCode::GetVariable: {
      UINT32 attributes = 0;
      UINTN size = 0;
      uint8_t probe = 0;
      EFI_STATUS s = rt->GetVariable(name.data(), &op.Guid, &attributes, &size, &probe);
      std::vector<uint8_t> data(size == 0 ? 1 : size);
      if (s == EFI_BUFFER_TOO_SMALL)
        s = rt->GetVariable(name.data(), &op.Guid, &attributes, &size, data.data());
      out->Add("status", StatusName(s));
      if (!EFI_ERROR(s)) {
        out->Add("attributes", Hex(attributes)).Add("size", Hex(size));
        out->Add("data", "hex:" + HexBytes(data.data(), size));
      }
      break;
    }
    case OpCode::FailAllocation:
      plat_.Boot().AddFault(platform::FaultPlan{"AllocatePool", op.Value, false, op.Status, 0});
      out->Add("result", "armed");
      break;
    case OpCode::FailCall:
      plat_.Boot().AddFault(platform::FaultPlan{op.Service, op.Value, false, op.Status, 0});
      out->Add("result", "armed");
      break;
    case OpCode::Pool:
      out->Add("blocks", Hex(plat_.Boot().OutstandingBlocks()))
          .Add("bytes", Hex(plat_.Boot().OutstandingBytes()));
      break;
    default: break;
  }
}

}  // namespace efihost

// Records the set-callbacks that Tallyman calls. Callbacks carry no context,
// so the record is per program; each test clears it first.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "pcd/pcd_protocols.h"
#include "platform/platform.h"

namespace pcd_test {

struct CallbackCall {
  char Which;                    // 'A' or 'B'
  std::optional<EFI_GUID> Guid;  // unset for a null GUID
  UINTN Token;
  std::vector<uint8_t> Data;
  UINTN Size;
  EFI_TPL Tpl;
  uint64_t Observed;  // what Observe returned inside the callback
};

struct CallbackRecorder {
  static std::vector<CallbackCall> Calls;
  static platform::Platform *Plat;
  static std::function<uint64_t()> Observe;
  static void Reset(platform::Platform *plat) {
    Calls.clear();
    Plat = plat;
    Observe = nullptr;
  }
  static VOID EFIAPI A(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
    Record('A', guid, token, data, size);
  }
  static VOID EFIAPI B(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
    Record('B', guid, token, data, size);
  }
  static void Record(char which, const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
    CallbackCall call{which, std::nullopt, token, {}, size, Plat ? Plat->Boot().CurrentTpl() : 0, 0};
    if (guid != nullptr) call.Guid = *guid;
    if (data != nullptr) {
      const auto *bytes = static_cast<const uint8_t *>(data);
      call.Data.assign(bytes, bytes + size);
    }
    if (Observe) call.Observed = Observe();
    Calls.push_back(call);
  }
};

}  // namespace pcd_test

// Records the set-callbacks that Tallyman calls. Callbacks carry no context,
// so the record is per program; each test resets it first.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pcd/pcd_protocols.h"
#include "platform/platform.h"

namespace pcd_test {

struct CallbackCall {
  char Which;                    // 'A', 'B' or 'C'
  std::optional<EFI_GUID> Guid;  // unset for a null GUID
  UINTN Token;
  std::vector<uint8_t> Data;
  UINTN Size;
  EFI_TPL Tpl;
  uint64_t Observed;  // what Observe returned inside the callback

  // The first Size bytes (at most 8) of the data, little-endian.
  uint64_t Value() const;
};

struct CallbackRecorder {
  static std::vector<CallbackCall> Calls;
  static platform::Platform *Plat;  // whose TPL each call records
  static std::function<uint64_t()> Observe;
  // Run by each callback after its call is recorded, so they may change the
  // lists being walked or set tokens again.
  static std::function<void()> OnA, OnB, OnC;

  static void Reset(platform::Platform *plat);
  static VOID EFIAPI A(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size);
  static VOID EFIAPI B(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size);
  static VOID EFIAPI C(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size);
  // The callbacks called so far, in order ("AB").
  static std::string Order();

 private:
  static void Record(char which, const EFI_GUID *guid, UINTN token, VOID *data, UINTN size);
  static void Run(std::function<void()> action);
};

}  // namespace pcd_test

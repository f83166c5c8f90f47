/*
 * Three look-alike callbacks append what they receive to one static list, then run the hook a test
 * may have set for them. The record is made before the hook, so calls that the hook itself sets
 * off land after the one that caused them. The state is static and outlives a test, so a run
 * without Reset first would still see old calls and hooks.
 */
#include "tests/pcd_rig/callback_recorder.h"

namespace pcd_test {

std::vector<CallbackCall> CallbackRecorder::Calls;
platform::Platform *CallbackRecorder::Plat;
std::function<uint64_t()> CallbackRecorder::Observe;
std::function<void()> CallbackRecorder::OnA;
std::function<void()> CallbackRecorder::OnB;
std::function<void()> CallbackRecorder::OnC;

uint64_t CallbackCall::Value() const {
  uint64_t value = 0;
  // Bytes {0x34, 0x12} give 0x1234; with no data the result is 0.
  for (size_t i = 0; i < Data.size() && i < 8; ++i) value |= uint64_t{Data[i]} << (8 * i);
  return value;
}

void CallbackRecorder::Reset(platform::Platform *plat) {
  Calls.clear();
  Plat = plat;
  Observe = nullptr;
  OnA = OnB = OnC = nullptr;
}

// A copy runs, so that an action may replace or clear itself.
void CallbackRecorder::Run(std::function<void()> action) {
  if (action) action();
}

VOID EFIAPI CallbackRecorder::A(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
  Record('A', guid, token, data, size);
  Run(OnA);
}

VOID EFIAPI CallbackRecorder::B(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
  Record('B', guid, token, data, size);
  Run(OnB);
}

VOID EFIAPI CallbackRecorder::C(const EFI_GUID *guid, UINTN token, VOID *data, UINTN size) {
  Record('C', guid, token, data, size);
  Run(OnC);
}

void CallbackRecorder::Record(char which, const EFI_GUID *guid, UINTN token, VOID *data,
                              UINTN size) {
  CallbackCall call{which, std::nullopt, token, {}, size, Plat ? Plat->Boot().CurrentTpl() : 0, 0};
  if (guid != nullptr) call.Guid = *guid;
  if (data != nullptr) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    call.Data.assign(bytes, bytes + size);
  }
  // Observe runs before the push, so a callback it triggers is listed ahead of this one.
  if (Observe) call.Observed = Observe();
  Calls.push_back(call);
}

std::string CallbackRecorder::Order() {
  std::string order;
  for (const CallbackCall &call : Calls) order += call.Which;
  return order;
}

}  // namespace pcd_test

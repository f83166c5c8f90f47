/*
 * Supplies the hook tables, settings and module functions that the frame links against. The hooks
 * defined here append to the shared list Calls, so its order is the order in which the frame ran
 * them. A test picks EntryStatus or UnloadStatus, enters or unloads the driver, then reads Calls
 * or HookNames.
 */
#include "frame_module.h"

#include "runtime/bindings.h"
#include "runtime/driver_module.h"

namespace frame_test {

std::vector<HookCall> Calls;
EFI_STATUS EntryStatus = EFI_SUCCESS;
EFI_STATUS UnloadStatus = EFI_SUCCESS;

std::vector<std::string> HookNames() {
  std::vector<std::string> names;
  for (const HookCall &call : Calls) names.push_back(call.Hook);
  return names;
}

// Leaves the runtime's own bindings alone; the fixture clears those separately with ClearBindings.
void Reset() {
  Calls.clear();
  EntryStatus = EFI_SUCCESS;
  UnloadStatus = EFI_SUCCESS;
}

namespace {

EFI_STATUS Record(const char *hook, EFI_HANDLE image, EFI_SYSTEM_TABLE *table) {
  Calls.push_back(HookCall{hook, image, table});
  return EFI_SUCCESS;
}

// The first constructor fails: the frame must go on regardless.
EFI_STATUS FailingConstructor(EFI_HANDLE image, EFI_SYSTEM_TABLE *table) {
  // The call is recorded before the error is returned, so tests can see that this constructor ran.
  Record("failing constructor", image, table);
  return EFI_NOT_FOUND;
}
EFI_STATUS LastConstructor(EFI_HANDLE image, EFI_SYSTEM_TABLE *table) {
  return Record("last constructor", image, table);
}
EFI_STATUS FirstDestructor(EFI_HANDLE image, EFI_SYSTEM_TABLE *table) {
  return Record("first destructor", image, table);
}
EFI_STATUS SecondDestructor(EFI_HANDLE image, EFI_SYSTEM_TABLE *table) {
  return Record("second destructor", image, table);
}

}  // namespace
}  // namespace frame_test

// BindBootServices records nothing, so HookNames starts with the failing constructor. Both tables
// end in a null entry, and a new hook belongs before it.
const MODULE_HOOK ModuleConstructors[] = {BindBootServices, frame_test::FailingConstructor,
                                          frame_test::LastConstructor, nullptr};
const MODULE_HOOK ModuleDestructors[] = {frame_test::FirstDestructor, frame_test::SecondDestructor,
                                         nullptr};

const UINT32 RequiredRevision = FRAME_REQUIRED_REVISION;
const UINT8 UnloadEnabled = FRAME_UNLOAD_ENABLED;

EFI_STATUS ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  frame_test::Record("entry", ImageHandle, SystemTable);
  return frame_test::EntryStatus;
}

EFI_STATUS ModuleUnload(EFI_HANDLE ImageHandle) {
  frame_test::Record("unload", ImageHandle, nullptr);
  return frame_test::UnloadStatus;
}

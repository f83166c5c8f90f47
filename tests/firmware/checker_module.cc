// The firmware checker's entry: binds the firmware tables, runs the checks
// of the drivers of this width and prints the closing count.
#include "runtime/bindings.h"
#include "runtime/driver_module.h"
#include "runtime/protocol_lookup.h"
#include "runtime/uefi/simple_text_output.h"
#include "tests/firmware/checker.h"
#include "tests/firmware/checker_report.h"

const MODULE_HOOK ModuleConstructors[] = {BindBootServices, BindRuntimeServices, nullptr};
const MODULE_HOOK ModuleDestructors[] = {nullptr};
const UINT32 RequiredRevision = 0;
const UINT8 UnloadEnabled = 0;

// The runtime's lookup leaves the interface null on every failure.
VOID *FindProtocol(const EFI_GUID *Protocol) {
  VOID *Interface = nullptr;
  (void)LocateInterface(Protocol, &Interface);
  return Interface;
}

EFI_STATUS ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *Table) {
  ReportBind((EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)Table->ConOut);
#if defined(EFI_X64)
  ReportLine().Text("FIRMWARE-CHECK START: x64").Emit();
#elif defined(EFI_AARCH64)
  ReportLine().Text("FIRMWARE-CHECK START: aa64").Emit();
#elif defined(EFI_ARM)
  ReportLine().Text("FIRMWARE-CHECK START: arm").Emit();
#else
  ReportLine().Text("FIRMWARE-CHECK START: ia32").Emit();
#endif
#if !defined(EFI_IA32)
  // Jotter ships for every architecture but IA-32.
  CheckJotter();
#endif
  CheckGazetteer();
  CheckTallyman();
  CheckRefusals();
  ReportDone();
  return FailedChecks() == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS ModuleUnload(EFI_HANDLE) { return EFI_SUCCESS; }

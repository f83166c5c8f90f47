// The firmware probe: an EFI application that starts the real driver images
// under the firmware it was booted by and checks what they did, printing one
// line per check and a closing count, then powers the machine off.
#include "runtime/bindings.h"
#include "runtime/driver_module.h"
#include "tests/firmware/probe_drivers.h"
#include "tests/firmware/probe_firmware.h"
#include "tests/firmware/probe_report.h"

const MODULE_HOOK ModuleConstructors[] = {BindBootServices, BindRuntimeServices, nullptr};
const MODULE_HOOK ModuleDestructors[] = {nullptr};
const UINT32 RequiredRevision = 0;
const UINT8 UnloadEnabled = 0;

namespace {

#if defined(EFI_X64)
const char ProbeArchitecture[] = "x64";
#else
const char ProbeArchitecture[] = "ia32";
#endif

void ReportFirmware(EFI_SYSTEM_TABLE *Table) {
  ProbeLine Line;
  Line.Text("FIRMWARE-PROBE START: ").Text(ProbeArchitecture).Text(" probe under ");
  if (Table->FirmwareVendor != nullptr) {
    Line.Text(Table->FirmwareVendor);
  }
  Line.Text(" firmware revision ").Hex(Table->FirmwareRevision);
  Line.Text(", UEFI revision ").Hex(Table->Hdr.Revision).Emit();
}

}  // namespace

EFI_STATUS ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *Table) {
  ReportBind((EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)Table->ConOut);
  ProbeBind(Image, Table);
  // The boot manager's watchdog would reset the machine under a slow emulator.
  SetWatchdogTimerService(Table->BootServices)(0, 0, 0, nullptr);
  ReportFirmware(Table);
#if defined(EFI_X64)
  CheckJotter((const CHAR16 *)u"JotterX64.efi");
  CheckGazetteer((const CHAR16 *)u"GazetteerX64.efi");
#else
  CheckGazetteer((const CHAR16 *)u"GazetteerIa32.efi");
  CheckTallyman((const CHAR16 *)u"Tallyman.efi");
#endif
  ReportDone();
  EFI_STATUS Result = FailedChecks() == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  ResetSystemService(Table->RuntimeServices)(EfiResetShutdown, Result, 0, nullptr);
  return Result;
}

EFI_STATUS ModuleUnload(EFI_HANDLE) { return EFI_SUCCESS; }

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

// What the firmware left the processor in when it started the probe: whether
// SSE is enabled (CR4.OSFXSR) and how the stack is aligned. The drivers are
// started the same way, and must run either way.
UINTN ControlRegister4() {
  UINTN Value;
  __asm__ volatile("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

void ReportProcessor() {
  constexpr UINTN CR4_OSFXSR = 1u << 9;
  // Inside a function that calls others the compiler keeps the stack as
  // aligned as the convention promises (16 bytes on x86-64, 4 on IA-32), so
  // on x86-64 another remainder than 0 means a misaligned start.
  UINTN StackPointer;
  __asm__ volatile("mov %%esp, %k0" : "=r"(StackPointer));
  ProbeLine()
      .Text("NOTE processor: SSE enabled (CR4.OSFXSR) ")
      .Text((ControlRegister4() & CR4_OSFXSR) != 0 ? "yes" : "no")
      .Text(", stack pointer mod 16 in the probe ")
      .Decimal(StackPointer & 15)
      .Emit();
}

}  // namespace

EFI_STATUS ModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *Table) {
  ReportBind((EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)Table->ConOut, "FIRMWARE-PROBE");
  ProbeBind(Image, Table);
  // The boot manager's watchdog would reset the machine under a slow emulator.
  SetWatchdogTimerService(Table->BootServices)(0, 0, 0, nullptr);
  ReportFirmware(Table);
  ReportProcessor();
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

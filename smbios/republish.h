// The republishing flow: from the legacy table named by the SMBIOS GUID HOB
// to the platform's SMBIOS database, with three texts recorded as HII strings.
#pragma once

#include "runtime/uefi/hii.h"
#include "runtime/uefi/smbios.h"
#include "runtime/uefi/system_table.h"

extern EFI_SMBIOS_PROTOCOL *SmbiosProtocol;
// Null when the registration of DriverStrings failed.
extern EFI_HII_HANDLE PackageListHandle;

// The builds differ only in the BIOS version prefix (and so its sizes).
#if defined(EFI_X64)
constexpr char16_t BiosVersionPrefix[] = u"TROX(X64.UEFI)Beta: ";
#elif defined(EFI_AARCH64)
constexpr char16_t BiosVersionPrefix[] = u"TROX(AA64.UEFI)Beta: ";
#elif defined(EFI_ARM)
constexpr char16_t BiosVersionPrefix[] = u"TROX(ARM.UEFI)Beta: ";
#else
constexpr char16_t BiosVersionPrefix[] = u"TROX(IA32.UEFI)Beta: ";
#endif
constexpr char16_t ProductNamePrefix[] = u"TROX: ";

// Field offsets of the string numbers that are recorded.
constexpr UINTN BiosVersionField = 0x05;
constexpr UINTN ProductNameField = 0x05;
constexpr UINTN ProcessorVersionField = 0x10;

// Gazetteer's ModuleEntry; both arguments are unused.
[[nodiscard]] EFI_STATUS RepublishSmbios(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The entry point named by the first SMBIOS GUID HOB, or null.
const VOID *LocateSmbiosEntryPoint();
// Adds the processor, memory-array-mapped-address, BIOS and system
// structures, recording their strings; BIOS and system go in only once their
// prefixed strings are set, and without the BIOS structure (or its string)
// the system one is not looked for.
VOID PublishStructures(const VOID *EntryPoint);

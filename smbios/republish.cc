#include "smbios/republish.h"

#include "runtime/bindings.h"
#include "runtime/firmware_data.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/protocol_lookup.h"
#include "runtime/strings.h"
#include "runtime/unaligned.h"
#include "smbios/hii_strings.h"
#include "smbios/structure_access.h"

EFI_SMBIOS_PROTOCOL *SmbiosProtocol;
EFI_HII_HANDLE PackageListHandle;

namespace {

// One structure of the flow. A gated structure (which always has a string)
// goes in only once its string is set, and without it (or its string) the
// steps after it do not run; any other goes in first, whatever becomes of
// its string.
struct PublishStep {
  const char16_t *Prefix;  // null: the text alone
  UINT8 PrefixSize;        // bytes, NUL included; 0 without a prefix
  UINT8 Type;
  UINT8 StringField;  // 0: no string is recorded
  BOOLEAN Gated;
};

const PublishStep PublishSteps[] = {
    {nullptr, 0, SMBIOS_TYPE_PROCESSOR_INFORMATION, ProcessorVersionField, FALSE},
    {nullptr, 0, SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS, 0, FALSE},
    {BiosVersionPrefix, sizeof(BiosVersionPrefix), SMBIOS_TYPE_BIOS_INFORMATION, BiosVersionField,
     TRUE},
    {ProductNamePrefix, sizeof(ProductNamePrefix), SMBIOS_TYPE_SYSTEM_INFORMATION, ProductNameField,
     TRUE},
};

// A prefixed buffer holds the prefix with its NUL, then the widened text and
// its NUL written over the prefix's NUL, so it ends in two zero bytes; a
// buffer without prefix holds the widened text and its NUL. A buffer that
// cannot be had means the string is not set (id 0).
EFI_STRING_ID RecordString(const PublishStep &Step, const CHAR8 *Text) {
  UINTN TextOffset = Step.PrefixSize == 0 ? 0 : Step.PrefixSize - sizeof(CHAR16);
  UINTN Size = Step.PrefixSize + 2 * AsciiLength(Text) + sizeof(CHAR16);
  UINT8 *Buffer = (UINT8 *)PoolAllocateZeroed(Size);
  if (Buffer == nullptr) {
    return 0;
  }
  // The buffer is zeroed, so the prefix's NUL need not be copied.
  MemCopy(Buffer, Step.Prefix, TextOffset);
  AsciiToUcs2(Text, (CHAR16 *)(Buffer + TextOffset));
  EFI_STRING_ID Id = SetStringForAllLanguages(PackageListHandle, 0, (const CHAR16 *)Buffer);
  PoolFree(Buffer);
  return Id;
}

const CHAR8 *FieldString(const VOID *EntryPoint, const SMBIOS_STRUCTURE *Structure, UINTN Field) {
  return SmbiosGetString(Structure, SmbiosStringField(Structure, Field),
                         SmbiosTableLimit(EntryPoint));
}

// FALSE when the steps after this one are not to run.
BOOLEAN Publish(const VOID *EntryPoint, const PublishStep &Step) {
  const SMBIOS_STRUCTURE *Structure = SmbiosFindStructure(EntryPoint, Step.Type, 0);
  if (Structure == nullptr) {
    return !Step.Gated;
  }
  if (!Step.Gated) {
    (VOID) SmbiosAddStructure(SmbiosProtocol, Structure);
  }
  if (Step.StringField == 0) {
    return TRUE;
  }
  EFI_STRING_ID Id = RecordString(Step, FieldString(EntryPoint, Structure, Step.StringField));
  if (!Step.Gated) {
    return TRUE;
  }
  if (Id == 0) {
    return FALSE;
  }
  (VOID) SmbiosAddStructure(SmbiosProtocol, Structure);
  return TRUE;
}

}  // namespace

const VOID *LocateSmbiosEntryPoint() {
  const UINT8 *Hob = (const UINT8 *)FirstGuidHob(&SMBIOS_TABLE_GUID);
  if (Hob == nullptr) {
    return nullptr;
  }
  // The HOB holds a 64-bit address; IA-32 keeps the low half, its pointer width.
  if (GuidHobDataSize(Hob) < sizeof(UINT64)) {
    return nullptr;
  }
  return (const VOID *)(UINTN)LoadU64(GuidHobData(Hob));
}

// Processor, then Memory Array Mapped Address, then BIOS and System Information.
VOID PublishStructures(const VOID *EntryPoint) {
  for (const PublishStep &Step : PublishSteps) {
    if (!Publish(EntryPoint, Step)) {
      return;
    }
  }
}

EFI_STATUS RepublishSmbios(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const VOID *EntryPoint = LocateSmbiosEntryPoint();
  if (EntryPoint == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = LocateInterface(&EFI_SMBIOS_PROTOCOL_GUID, (VOID **)&SmbiosProtocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = LocateHiiDatabase();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  static const VOID *const Packages[] = {DriverStrings, nullptr};
  PackageListHandle = RegisterPackageList(&STRING_PACKAGE_LIST_GUID, nullptr, Packages);
  PublishStructures(EntryPoint);
  return EFI_SUCCESS;
}

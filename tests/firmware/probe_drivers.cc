#include "tests/firmware/probe_drivers.h"

#include "tests/firmware/probe_firmware.h"
#include "tests/firmware/probe_report.h"

namespace {

// Loads a driver and reports the load; null when it could not be loaded.
EFI_HANDLE LoadChecked(const char *Group, const CHAR16 *FileName) {
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = LoadDriverFile(FileName, &Image);
  if (!CheckStatus(Status, EFI_SUCCESS, Group, "LoadImage from the probe's file system")) {
    return nullptr;
  }
  return Image;
}

bool AllZero(const UINT8 *Bytes, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0) {
      return false;
    }
  }
  return true;
}

bool Inside(const VOID *Address, const EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  if (Loaded == nullptr) {
    return false;
  }
  UINTN Base = (UINTN)Loaded->ImageBase;
  UINTN At = (UINTN)Address;
  return At >= Base && At - Base < (UINTN)Loaded->ImageSize;
}

void CheckLogBufferRecord(const char *Group, const PROBE_LOG_BUFFER_RECORD *Record,
                          const EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  Check(Record->Counter == 0, Group, "record Counter is 0");
  Check(Record->Flags == 0 && AllZero(Record->Gap, sizeof(Record->Gap)), Group,
        "record Flags and the alignment gap are 0");
  Check(Record->BufferStart != nullptr, Group, "record BufferStart is not null");
  Check(Record->BufferCursor == Record->BufferStart, Group,
        "record BufferCursor equals BufferStart");
  if (Record->BufferStart != nullptr) {
    Check(AllZero(Record->BufferStart, PROBE_LOG_BUFFER_SIZE), Group,
          "the 4096 bytes from BufferStart are zero");
  }
  // The record is the driver's static data, so it lives in the loaded image.
  Check(Inside(Record, Loaded), Group, "the record lies inside the loaded driver image");
}

struct PcdHandleCounts {
  UINTN Counts[4];
};

const EFI_GUID *const PcdProtocols[4] = {
    &PROBE_PCD_TOKEN_PROTOCOL_GUID, &PROBE_PCD_PROTOCOL_GUID,
    &PROBE_PCD_TOKEN_INFO_PROTOCOL_GUID, &PROBE_GET_PCD_INFO_PROTOCOL_GUID};

PcdHandleCounts CountPcdHandles() {
  PcdHandleCounts Result;
  for (UINTN Index = 0; Index < 4; Index++) {
    Result.Counts[Index] = HandleCount(PcdProtocols[Index]);
  }
  return Result;
}

// What RepublishSmbios must answer here: EFI_NOT_FOUND without the entry
// point HOB, else the status of the first protocol that cannot be located.
EFI_STATUS PredictGazetteer() {
  const char *Group = "gazetteer";
  if (FirmwareHobList() == nullptr) {
    Note(Group, "the configuration table has no HOB list");
    return EFI_NOT_FOUND;
  }
  if (FirmwareGuidHob(&PROBE_SMBIOS_TABLE_GUID) == nullptr) {
    Note(Group, "the HOB list has no SMBIOS_TABLE_GUID HOB");
    return EFI_NOT_FOUND;
  }
  Note(Group, "the HOB list carries an SMBIOS_TABLE_GUID HOB");
  VOID *Interface = nullptr;
  EFI_BOOT_SERVICES *Services = ProbeBootServices();
  EFI_STATUS Status = Services->LocateProtocol(&PROBE_SMBIOS_PROTOCOL_GUID, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    Note(Group, "no EFI_SMBIOS_PROTOCOL is installed");
    return Status;
  }
  Status = Services->LocateProtocol(&PROBE_HII_DATABASE_PROTOCOL_GUID, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    Note(Group, "no EFI_HII_DATABASE_PROTOCOL is installed");
    return Status;
  }
  return EFI_SUCCESS;
}

}  // namespace

void CheckJotter(const CHAR16 *FileName) {
  const char *Group = "jotter";
  UINTN Before = HandleCount(&PROBE_LOG_BUFFER_PROTOCOL_GUID);
  Check(Before == 0, Group, "no handle carries LOG_BUFFER_PROTOCOL before the driver runs");
  EFI_HANDLE Image = LoadChecked(Group, FileName);
  if (Image == nullptr) {
    return;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImageOf(Image);
  if (!CheckStatus(StartDriver(Image), EFI_SUCCESS, Group, "StartImage (PublishLogBuffer)")) {
    return;
  }
  PROBE_LOG_BUFFER_RECORD *Record = nullptr;
  EFI_STATUS Status = ProbeBootServices()->LocateProtocol(&PROBE_LOG_BUFFER_PROTOCOL_GUID,
                                                          nullptr, (VOID **)&Record);
  if (!CheckStatus(Status, EFI_SUCCESS, Group, "LocateProtocol(LOG_BUFFER_PROTOCOL)") ||
      !Check(Record != nullptr, Group, "the interface is not null")) {
    return;
  }
  CheckLogBufferRecord(Group, Record, Loaded);
  Check(HandleCount(&PROBE_LOG_BUFFER_PROTOCOL_GUID) == Before + 1, Group,
        "exactly one new handle carries LOG_BUFFER_PROTOCOL");
  EFI_HANDLE Carrier = FirstHandleWith(&PROBE_LOG_BUFFER_PROTOCOL_GUID);
  Check(Carrier != nullptr && Carrier != Image, Group,
        "the protocol sits on a handle of its own, not the image handle");
}

void CheckGazetteer(const CHAR16 *FileName) {
  const char *Group = "gazetteer";
  EFI_STATUS Expected = PredictGazetteer();
  EFI_HANDLE Image = LoadChecked(Group, FileName);
  if (Image == nullptr) {
    return;
  }
  CheckStatus(StartDriver(Image), Expected, Group, "StartImage (RepublishSmbios)");
}

void CheckTallyman(const CHAR16 *FileName) {
  const char *Group = "tallyman";
  PcdHandleCounts Before = CountPcdHandles();
  // The firmware may carry PCD services of its own; only a change counts.
  ProbeLine Line;
  Line.Text("NOTE tallyman: handles with PCD_TOKEN, EFI_PCD, PCD_TOKEN_INFO, ");
  Line.Text("EFI_GET_PCD_INFO before the start:");
  for (UINTN Index = 0; Index < 4; Index++) {
    Line.Text(" ").Decimal(Before.Counts[Index]);
  }
  Line.Emit();
  EFI_HANDLE Image = LoadChecked(Group, FileName);
  if (Image == nullptr) {
    return;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImageOf(Image);
  bool Precondition =
      Check(Loaded != nullptr && Loaded->DeviceHandle != nullptr, Group,
            "the loaded image names a device handle") &&
      Check(!HandleHas(Loaded->DeviceHandle, &PROBE_FIRMWARE_VOLUME2_PROTOCOL_GUID), Group,
            "that device handle carries no firmware-volume protocol");
  if (!Precondition) {
    return;
  }
  CheckStatus(StartDriver(Image), EFI_NOT_FOUND, Group, "StartImage (DatabaseInit)");
  PcdHandleCounts After = CountPcdHandles();
  bool Unchanged = true;
  for (UINTN Index = 0; Index < 4; Index++) {
    Unchanged = Unchanged && After.Counts[Index] == Before.Counts[Index];
  }
  Check(Unchanged, Group, "no PCD protocol was installed on any handle");
}

/*
 * Keeps SMBIOS records in a fixed array and serves them through a protocol structure of function
 * pointers. Add measures and copies a record, gives it a handle and appends it; GetNext turns the
 * caller's handle back into an array position and goes on from there, and Remove frees the copy
 * but leaves the slot. The four share one static array, its count and the next handle to try, with
 * no lock. InstallRecordingSmbios fills the structure before it hands it to the firmware.
 */
#include "tests/firmware/test_platform_smbios.h"

#include "runtime/bindings.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

namespace {

constexpr UINTN MAX_RECORDS = 64;
// A record is read up to its string-set's double NUL, within this bound.
constexpr UINTN MAX_RECORD_SIZE = 0x10000;

struct StoredRecord {
  EFI_SMBIOS_HANDLE Handle;
  EFI_HANDLE Producer;
  EFI_SMBIOS_TABLE_HEADER *Copy;  // null: a removed record
};

// Slots are filled in order and not reused: a removed record still counts towards MAX_RECORDS.
// Keeping the slots in place is what keeps the walk in GetNext in order of addition.
StoredRecord Records[MAX_RECORDS];
UINTN RecordCount;
EFI_SMBIOS_HANDLE NextHandle = 0x1000;
EFI_SMBIOS_PROTOCOL Protocol;

// Formatted area plus string-set, its closing double NUL included; 0 when
// the record is malformed (too short, or no double NUL within the bound).
UINTN RecordSize(const EFI_SMBIOS_TABLE_HEADER *Record) {
  const UINT8 *Bytes = (const UINT8 *)Record;
  // The length byte covers the formatted area only. The search starts behind it, so zeros among
  // the fields are not taken for the closing NULs. With Length 26 and the string "A", the NULs lie
  // at 27 and 28 and the size is 29.
  UINTN Length = Bytes[SMBIOS_LENGTH_OFFSET];
  if (Length < SMBIOS_HEADER_SIZE) {
    return 0;
  }
  for (UINTN At = Length; At + 1 < MAX_RECORD_SIZE; At++) {
    if (Bytes[At] == 0 && Bytes[At + 1] == 0) {
      return At + 2;
    }
  }
  return 0;
}

StoredRecord *FindHandle(EFI_SMBIOS_HANDLE Handle) {
  for (UINTN Index = 0; Index < RecordCount; Index++) {
    if (Records[Index].Copy != nullptr && Records[Index].Handle == Handle) {
      return &Records[Index];
    }
  }
  return nullptr;
}

EFI_SMBIOS_HANDLE UnusedHandle() {
  // Skips handles a caller chose itself and wraps to 0x1000 before the reserved range. The loop
  // ends because at most MAX_RECORDS handles are in use.
  while (NextHandle >= SMBIOS_HANDLE_PI_RESERVED || FindHandle(NextHandle) != nullptr) {
    NextHandle = NextHandle >= SMBIOS_HANDLE_PI_RESERVED ? 0x1000 : NextHandle + 1;
  }
  return NextHandle++;
}

EFI_STATUS EFIAPI Add(const EFI_SMBIOS_PROTOCOL *, EFI_HANDLE ProducerHandle,
                      EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record) {
  if (SmbiosHandle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The reserved value asks for a handle to be assigned; another value is taken as given, unless a
  // live record holds it.
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED && FindHandle(*SmbiosHandle) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  UINTN Size = RecordSize(Record);
  if (Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (RecordCount == MAX_RECORDS) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Everything that can fail comes before a handle is drawn, so a refused Add leaves the array and
  // the caller's handle unchanged.
  EFI_SMBIOS_TABLE_HEADER *Copy = (EFI_SMBIOS_TABLE_HEADER *)PoolAllocateCopy(Size, Record);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SMBIOS_HANDLE Handle =
      *SmbiosHandle == SMBIOS_HANDLE_PI_RESERVED ? UnusedHandle() : *SmbiosHandle;
  // The database owns the handle: the copy carries it, the caller learns it.
  Copy->Handle = Handle;
  Records[RecordCount++] = {Handle, ProducerHandle, Copy};
  *SmbiosHandle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdateString(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *, UINTN *, CHAR8 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Remove(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE SmbiosHandle) {
  StoredRecord *Found = FindHandle(SmbiosHandle);
  if (Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolFree(Found->Copy);
  // Null marks the slot as removed, so FindHandle and GetNext pass over it and the handle can be
  // used again.
  Found->Copy = nullptr;
  return EFI_SUCCESS;
}

// Walks in the order of addition; 0xFFFE starts the walk and ends it.
EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *SmbiosHandle,
                          EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                          EFI_HANDLE *ProducerHandle) {
  if (SmbiosHandle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Start = 0;
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED) {
    // The walk resumes from a live record, so a handle removed since the last call gives
    // EFI_NOT_FOUND.
    StoredRecord *Current = FindHandle(*SmbiosHandle);
    if (Current == nullptr) {
      return EFI_NOT_FOUND;
    }
    Start = (UINTN)(Current - Records) + 1;
  }
  for (UINTN Index = Start; Index < RecordCount; Index++) {
    StoredRecord *Candidate = &Records[Index];
    // A null Type matches every live record.
    if (Candidate->Copy == nullptr || (Type != nullptr && Candidate->Copy->Type != *Type)) {
      continue;
    }
    *SmbiosHandle = Candidate->Handle;
    *Record = Candidate->Copy;
    if (ProducerHandle != nullptr) {
      *ProducerHandle = Candidate->Producer;
    }
    return EFI_SUCCESS;
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS InstallRecordingSmbios(const VOID *EntryPoint) {
  Protocol.Add = Add;
  Protocol.UpdateString = UpdateString;
  Protocol.Remove = Remove;
  Protocol.GetNext = GetNext;
  Protocol.MajorVersion = 2;
  Protocol.MinorVersion = 0;
  if (EntryPoint != nullptr) {
    const SMBIOS_TABLE_ENTRY_POINT *Fields = (const SMBIOS_TABLE_ENTRY_POINT *)EntryPoint;
    Protocol.MajorVersion = Fields->MajorVersion;
    Protocol.MinorVersion = Fields->MinorVersion;
  }
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, &EFI_SMBIOS_PROTOCOL_GUID,
                                                EFI_NATIVE_INTERFACE, &Protocol);
}

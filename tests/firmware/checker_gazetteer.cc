// Gazetteer's results checked against the SMBIOS table its HOB names: the
// records the platform's SMBIOS protocol received and the strings of the
// package list it registered, read back through the platform's HII string
// protocol.
#include "runtime/bindings.h"
#include "runtime/firmware_data.h"
#include "runtime/guid.h"
#include "runtime/uefi/hii.h"
#include "runtime/uefi/hob.h"
#include "runtime/uefi/smbios.h"
#include "runtime/unaligned.h"
#include "tests/firmware/checker.h"
#include "tests/firmware/checker_expected.h"
#include "tests/firmware/checker_report.h"
#include "tests/firmware/test_platform.h"

namespace {

const char *const Group = "gazetteer";

// The list as the driver must register it: header, its string package
// ("en-US", string 1 "English"), end package.
constexpr UINTN EXPECTED_LIST_SIZE = 94;
// The list header is left out because its parts are compared elsewhere: the GUID when the list is
// looked up, the length in ListAsExpected. With a 20-byte header, 74 of the 94 bytes remain.
const UINT8 ExpectedListBody[EXPECTED_LIST_SIZE - EFI_HII_PACKAGE_LIST_HEADER_SIZE] = {
    0x46, 0x00, 0x00, 0x04, 0x34, 0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0,    0,   0, 0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,  // LanguageWindow
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   0, 0,
    0x01, 0x00, 'e',  'n',  '-',  'U',  'S',  0x00, 0x14, 'E',  0,    'n',  0,    'g', 0, 'l',
    0,    'i',  0,    's',  0,    'h',  0,    0,    0,    0x00, 0x04, 0x00, 0x00, 0xDF};

#if defined(EFI_X64)
// The prefix follows the architecture the checker is compiled for, with IA32 as the case left
// over.
const char BiosVersionPrefix[] = "TROX(X64.UEFI)Beta: ";
#elif defined(EFI_AARCH64)
const char BiosVersionPrefix[] = "TROX(AA64.UEFI)Beta: ";
#elif defined(EFI_ARM)
const char BiosVersionPrefix[] = "TROX(ARM.UEFI)Beta: ";
#else
const char BiosVersionPrefix[] = "TROX(IA32.UEFI)Beta: ";
#endif
const char ProductNamePrefix[] = "TROX: ";

// The string fields the driver records, written out apart from its own.
constexpr UINTN PROCESSOR_VERSION_FIELD = 0x10;
// These are offsets of the byte that holds a string's number, not of the text. This one and the
// next are equal but index structures of different types.
constexpr UINTN BIOS_VERSION_FIELD = 0x05;
constexpr UINTN PRODUCT_NAME_FIELD = 0x05;

// Bounds both the SMBIOS records collected and the HII handles listed.
constexpr UINTN MAX_RECORDS = 16;
// Counted in CHAR16 units, the terminator included.
constexpr UINTN MAX_TEXT = 256;
// A HOB list that runs on without an end marker is cut off here.
constexpr UINTN HOB_WALK_LIMIT = 4096;

// ---- the legacy table, walked within the length its entry point states ----

struct Table {
  const UINT8 *Start;
  UINTN Length;
};

// A structure is its formatted area, whose length it states, and then its strings up to a double
// zero. With 24 formatted bytes and the strings "AB" and "C", the scan stops at offset 28, on the
// zero after C, and the result is 30. Without strings the two zeros follow at once and it is 26.
UINTN StructureLength(const Table &Source, const UINT8 *Structure) {
  const UINT8 *End = Source.Start + Source.Length;
  const UINT8 *Cursor = Structure + Structure[SMBIOS_LENGTH_OFFSET];
  while (Cursor + 1 < End && !(Cursor[0] == 0 && Cursor[1] == 0)) {
    Cursor++;
  }
  return (UINTN)(Cursor - Structure) + 2;
}

const UINT8 *FirstOfType(const Table &Source, UINT8 Type) {
  const UINT8 *Cursor = Source.Start;
  // A whole header must fit before the type and length bytes are read.
  while (Cursor + SMBIOS_HEADER_SIZE <= Source.Start + Source.Length) {
    if (Cursor[SMBIOS_TYPE_OFFSET] == Type) {
      return Cursor;
    }
    // The wanted type is tested first, so the end marker stops the walk only when it was not asked
    // for. A length shorter than the header cannot lead to the next structure.
    if (Cursor[SMBIOS_TYPE_OFFSET] == SMBIOS_TYPE_END_OF_TABLE ||
        Cursor[SMBIOS_LENGTH_OFFSET] < SMBIOS_HEADER_SIZE) {
      return nullptr;
    }
    Cursor += StructureLength(Source, Cursor);
  }
  return nullptr;
}

// String Number of a structure; the empty string for 0 or a missing one.
const CHAR8 *StructureString(const UINT8 *Structure, UINT8 Number) {
  // Strings are numbered from 1 and follow the formatted area. With "AB" and "C", number 2 skips
  // "AB" and its zero; number 3 lands on the closing zero and so reads as empty. The result points
  // into the table and is not a copy.
  const CHAR8 *Cursor = (const CHAR8 *)Structure + Structure[SMBIOS_LENGTH_OFFSET];
  for (UINT8 Index = 1; Index < Number && *Cursor != 0; Index++) {
    while (*Cursor != 0) {
      Cursor++;
    }
    Cursor++;
  }
  // Number 0 needs its own case, because the cursor is still on string 1 then.
  return Number == 0 ? "" : Cursor;
}

// ---- expectations ----

struct Expected {
  // Pointers into the table, filled from the front; entries from RecordCount on are null.
  const UINT8 *Records[4];
  UINTN RecordCount;
  const CHAR8 *Processor;  // null: no processor structure, no string
  // Null means that no string is expected at all. An empty text still stands for a string, made of
  // the prefix alone, and takes up a string number.
  const CHAR8 *Bios;
  const CHAR8 *Product;
};

Expected Predict(const Table &Source) {
  Expected Result = {};
  const UINT8 *Processor = FirstOfType(Source, SMBIOS_TYPE_PROCESSOR_INFORMATION);
  const UINT8 *Mapped = FirstOfType(Source, SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS);
  const UINT8 *Bios = FirstOfType(Source, SMBIOS_TYPE_BIOS_INFORMATION);
  // The system structure counts only beside a BIOS one: a table with types 4, 19 and 1 but no 0
  // predicts two records and no product name.
  const UINT8 *System =
      Bios != nullptr ? FirstOfType(Source, SMBIOS_TYPE_SYSTEM_INFORMATION) : nullptr;
  const UINT8 *InOrder[4] = {Processor, Mapped, Bios, System};
  // Missing structures leave no gap. With only types 4 and 0 present, they become records 0 and 1.
  for (const UINT8 *Structure : InOrder) {
    if (Structure != nullptr) {
      Result.Records[Result.RecordCount++] = Structure;
    }
  }
  if (Processor != nullptr) {
    Result.Processor = StructureString(Processor, Processor[PROCESSOR_VERSION_FIELD]);
  }
  if (Bios != nullptr) {
    Result.Bios = StructureString(Bios, Bios[BIOS_VERSION_FIELD]);
  }
  if (System != nullptr) {
    Result.Product = StructureString(System, System[PRODUCT_NAME_FIELD]);
  }
  return Result;
}

void NoteTable(const Table &Source, const Expected &Want) {
  ReportLine Line;
  Line.Text("NOTE gazetteer: the table holds ").Decimal(Want.RecordCount);
  Line.Text(" of the types 4, 19, 0, 1:");
  for (UINTN Index = 0; Index < Want.RecordCount; Index++) {
    Line.Text(" ").Decimal(Want.Records[Index][SMBIOS_TYPE_OFFSET]);
  }
  Line.Text(" (").Decimal(Source.Length).Text(" bytes)").Emit();
  const CHAR8 *Texts[3] = {Want.Processor, Want.Bios, Want.Product};
  const char *Names[3] = {"processor version", "BIOS version", "product name"};
  for (UINTN Index = 0; Index < 3; Index++) {
    // Null texts are skipped, while an empty one is printed as a pair of quotes.
    if (Texts[Index] != nullptr) {
      ReportLine()
          .Text("NOTE gazetteer: table ")
          .Text(Names[Index])
          .Text(" \"")
          .Text(Texts[Index])
          .Text("\"")
          .Emit();
    }
  }
}

// ---- what the platform received ----

UINTN AddedRecords(const EFI_SMBIOS_PROTOCOL *Smbios, EFI_SMBIOS_TABLE_HEADER **Records) {
  UINTN Count = 0;
  // The reserved handle starts the enumeration. GetNext then puts the found record's handle in the
  // same variable, which is how the next call knows where to go on.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  // Stopping at 16 cannot hide extra records, since Predict asks for four at most and the counts
  // then differ.
  while (Count < MAX_RECORDS) {
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    if (EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr)) ||
        Record == nullptr) {
      break;
    }
    Records[Count++] = Record;
  }
  return Count;
}

bool SameStructure(const Table &Source, const UINT8 *Structure,
                   const EFI_SMBIOS_TABLE_HEADER *Record) {
  const UINT8 *Bytes = (const UINT8 *)Record;
  UINTN Length = StructureLength(Source, Structure);
  for (UINTN Index = 0; Index < Length; Index++) {
    // The two handle bytes are left out because the protocol may assign a new handle when a record
    // is added. The strings after the formatted area are compared too, as Length covers them.
    bool Handle = Index == SMBIOS_HANDLE_OFFSET || Index == SMBIOS_HANDLE_OFFSET + 1;
    if (!Handle && Bytes[Index] != Structure[Index]) {
      return false;
    }
  }
  return true;
}

void CheckRecords(const Table &Source, const Expected &Want) {
  const EFI_SMBIOS_PROTOCOL *Smbios =
      (const EFI_SMBIOS_PROTOCOL *)FindProtocol(&EFI_SMBIOS_PROTOCOL_GUID);
  if (!Check(Smbios != nullptr, Group, "LocateProtocol finds EFI_SMBIOS_PROTOCOL")) {
    return;
  }
  EFI_SMBIOS_TABLE_HEADER *Records[MAX_RECORDS];
  UINTN Count = AddedRecords(Smbios, Records);
  // Whatever the protocol enumerates is counted, so a record that the platform added itself would
  // fail this check. Equal counts also keep the loop below within the filled part of Want.Records.
  bool TypesInOrder = Count == Want.RecordCount;
  for (UINTN Index = 0; TypesInOrder && Index < Count; Index++) {
    TypesInOrder = Records[Index]->Type == Want.Records[Index][SMBIOS_TYPE_OFFSET];
  }
  Check(TypesInOrder, Group,
        "the records added are the table's first structures of types 4, 19, 0 and 1 that "
        "it holds, in that order");
  // The comparisons below pair the two arrays by index, which means nothing once the order
  // differs.
  if (!TypesInOrder) {
    return;
  }
  bool Same = true;
  bool Distinct = true;
  for (UINTN Index = 0; Index < Count; Index++) {
    Same = Same && SameStructure(Source, Want.Records[Index], Records[Index]);
    // Looking back at earlier records compares each pair once.
    for (UINTN Other = 0; Other < Index; Other++) {
      Distinct = Distinct && Records[Other]->Handle != Records[Index]->Handle;
    }
  }
  Check(Same, Group, "each record holds its table structure byte for byte, the handle aside");
  Check(Distinct, Group, "each record has a handle of its own");
}

// ---- the package list and its strings ----

struct PackageList {
  EFI_HII_HANDLE Handle;
  // Borrowed from the platform's record or from ExportBuffer, so it is not to be freed.
  const UINT8 *Bytes;
  UINTN Size;
};

// Where the platform records registrations (firmware that keeps no list
// GUIDs), the record says; elsewhere the HII database itself.
bool FindRecorded(PackageList *Found) {
  const FIRMWARE_TEST_RECORD_PROTOCOL *Record =
      (const FIRMWARE_TEST_RECORD_PROTOCOL *)FindProtocol(&FIRMWARE_TEST_RECORD_PROTOCOL_GUID);
  if (Record == nullptr) {
    return false;
  }
  for (UINT32 Index = 0; Index < Record->PackageListCount; Index++) {
    const FIRMWARE_TEST_PACKAGE_LIST *Entry = &Record->PackageLists[Index];
    if (!GuidEqual(&Entry->Guid, &EXPECTED_PACKAGE_LIST_GUID)) {
      continue;
    }
    ReportLine Line;
    Line.Text("NOTE gazetteer: the test platform recorded the list; HII string-array remedy ");
    if (Entry->RemedyRefused != 0) {
      Line.Text("NOT applied (layout mismatch ").Decimal(Entry->RemedyRefused).Text(")");
    } else {
      Line.Text("applied to ").Decimal(Entry->RemedyTables).Text(" string table(s)");
    }
    Line.Emit();
    // The note is already out by now, so the remedy's outcome is shown for a failed registration
    // too. Returning false lets CheckStrings try the HII database instead.
    if (EFI_ERROR(Entry->Status)) {
      return false;
    }
    *Found = {Entry->Handle, Entry->Bytes, Entry->Size};
    return true;
  }
  return false;
}

// Static because the PackageList that FindExported hands back points into it. It holds one list at
// a time, and another export overwrites it.
UINT8 ExportBuffer[4096];

bool FindExported(PackageList *Found) {
  EFI_HII_DATABASE_PROTOCOL *Database =
      (EFI_HII_DATABASE_PROTOCOL *)FindProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID);
  if (Database == nullptr) {
    return false;
  }
  EFI_HII_HANDLE Handles[MAX_RECORDS];
  // Counted in bytes both ways: the call takes the array's size and returns the part used, so with
  // 8-byte handles 24 means three.
  UINTN Length = sizeof(Handles);
  if (EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_STRINGS, nullptr, &Length,
                                           Handles))) {
    return false;
  }
  for (UINTN Index = 0; Index < Length / sizeof(EFI_HII_HANDLE); Index++) {
    // Set again for each handle, because the export replaces it with the size of the list it
    // wrote.
    UINTN Size = sizeof(ExportBuffer);
    if (EFI_ERROR(Database->ExportPackageLists(Database, Handles[Index], &Size,
                                               (EFI_HII_PACKAGE_LIST_HEADER *)ExportBuffer)) ||
        !GuidEqual((const EFI_GUID *)ExportBuffer, &EXPECTED_PACKAGE_LIST_GUID)) {
      continue;
    }
    *Found = {Handles[Index], ExportBuffer, Size};
    return true;
  }
  return false;
}

bool ListAsExpected(const PackageList &List) {
  // The size is compared first, so the length field and the body are read only from a list of
  // exactly 94 bytes. The length stored inside the list must agree as well.
  if (List.Size != EXPECTED_LIST_SIZE ||
      LoadU32(List.Bytes + __builtin_offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength)) !=
          EXPECTED_LIST_SIZE) {
    return false;
  }
  for (UINTN Index = 0; Index < sizeof(ExpectedListBody); Index++) {
    if (List.Bytes[EFI_HII_PACKAGE_LIST_HEADER_SIZE + Index] != ExpectedListBody[Index]) {
      return false;
    }
  }
  return true;
}

// The string holds exactly Prefix followed by Text.
bool TextIs(const CHAR16 *String, const char *Prefix, const CHAR8 *Text) {
  // At runs on across both parts: with "TROX: " and "X1" the text starts at 6 and the terminator
  // must be at 8. A string that is too short fails at its own zero, before anything past it is
  // read.
  UINTN At = 0;
  const char *Parts[2] = {Prefix, (const char *)Text};
  for (const char *Part : Parts) {
    for (; *Part != 0; Part++, At++) {
      // Without the cast, a byte such as 0xE9 would be negative where char is signed and would not
      // equal the CHAR16 0x00E9.
      if (String[At] != (UINT8)*Part) {
        return false;
      }
    }
  }
  return String[At] == 0;
}

void CheckString(EFI_HII_STRING_PROTOCOL *Strings, EFI_HII_HANDLE List, EFI_STRING_ID Id,
                 const char *Prefix, const CHAR8 *Text, const char *Name) {
  CHAR16 String[MAX_TEXT];
  // GetString takes the size in bytes, 512 here, not in characters.
  UINTN Size = sizeof(String);
  EFI_STATUS Status = Strings->GetString(Strings, "en-US", List, Id, String, &Size, nullptr);
  // On failure the buffer holds no string to compare, so the status is reported under the same
  // name instead.
  if (Status != EFI_SUCCESS) {
    CheckStatus(Status, EFI_SUCCESS, Group, Name);
    return;
  }
  ReportLine()
      .Text("NOTE gazetteer: string ")
      .Decimal(Id)
      .Text(" \"")
      .Text(String)
      .Text("\"")
      .Emit();
  Check(TextIs(String, Prefix, Text), Group, Name);
}

void CheckStrings(const Expected &Want) {
  PackageList List = {};
  // The recorded list is preferred, and the database is asked only when there is none to use.
  bool Found = FindRecorded(&List) || FindExported(&List);
  if (!Check(Found, Group, "a package list STRING_PACKAGE_LIST_GUID was registered")) {
    return;
  }
  // A mismatch does not stop the run, because the string checks below need just the handle.
  Check(ListAsExpected(List), Group,
        "the list registered is the 94-byte list of the driver's string package");
  EFI_HII_STRING_PROTOCOL *Strings =
      (EFI_HII_STRING_PROTOCOL *)FindProtocol(&EFI_HII_STRING_PROTOCOL_GUID);
  if (!Check(Strings != nullptr, Group, "LocateProtocol finds EFI_HII_STRING_PROTOCOL")) {
    return;
  }
  CheckString(Strings, List.Handle, 1, "", "English", "string 1 in en-US is \"English\"");
  // The service numbers new strings after the list's own one, in creation order.
  EFI_STRING_ID Id = 2;
  // Id moves on only for strings that are expected. Without a processor structure, the BIOS
  // version is string 2 and the product name string 3.
  if (Want.Processor != nullptr) {
    CheckString(Strings, List.Handle, Id++, "", Want.Processor,
                "the next string in en-US is the table's processor version");
  }
  if (Want.Bios != nullptr) {
    CheckString(Strings, List.Handle, Id++, BiosVersionPrefix, Want.Bios,
                "the next string in en-US is the BIOS version prefix and the table's BIOS "
                "version");
  }
  if (Want.Product != nullptr) {
    CheckString(Strings, List.Handle, Id++, ProductNamePrefix, Want.Product,
                "the next string in en-US is the product name prefix and the table's product "
                "name");
  }
}

// The first GUID-extension HOB named Name, by a bounded walk of the
// platform's HOB list of our own: the driver's walk is under test.
const UINT8 *FirmwareGuidHob(const EFI_GUID *Name) {
  VOID *List = nullptr;
  if (EFI_ERROR(FindConfigurationTable(&EFI_HOB_LIST_GUID, &List))) {
    return nullptr;
  }
  const UINT8 *Hob = (const UINT8 *)List;
  // The step limit ends the walk on a list without an end marker.
  for (UINTN Step = 0; Hob != nullptr && Step < HOB_WALK_LIMIT; Step++) {
    UINT16 Type = LoadU16(Hob + __builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobType));
    UINT16 Length = LoadU16(Hob + __builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    // A length of zero would keep the walk on the same HOB.
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length == 0) {
      return nullptr;
    }
    // The type comes first, because other kinds of HOB have no GUID at this offset.
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION &&
        GuidEqual((const EFI_GUID *)(Hob + __builtin_offsetof(EFI_HOB_GUID_TYPE, Name)), Name)) {
      return Hob;
    }
    Hob += Length;
  }
  return nullptr;
}

// The entry point the SMBIOS table HOB names (pointer width of its 8 bytes).
const UINT8 *HobEntryPoint() {
  const UINT8 *Hob = FirmwareGuidHob(&SMBIOS_TABLE_GUID);
  // The address lies right behind the HOB's header and GUID. All 8 bytes are loaded, and on a
  // 32-bit build the cast keeps the low four.
  return Hob == nullptr ? nullptr : (const UINT8 *)(UINTN)LoadU64(Hob + sizeof(EFI_HOB_GUID_TYPE));
}

}  // namespace

void CheckGazetteer() {
  const UINT8 *EntryPoint = HobEntryPoint();
  // Check returns whether the condition held, so a missing entry point is reported once and not
  // dereferenced below.
  if (!Check(EntryPoint != nullptr, Group, "the HOB list names an SMBIOS entry point")) {
    return;
  }
  // The entry point holds a 32-bit address and a 16-bit length, so the table lies below 4 GB and
  // has at most 65535 bytes.
  Table Source = {(const UINT8 *)(UINTN)LoadU32(EntryPoint + SMBIOS_TABLE_ADDRESS_OFFSET),
                  LoadU16(EntryPoint + SMBIOS_TABLE_LENGTH_OFFSET)};
  if (!Check(Source.Start != nullptr && Source.Length != 0, Group,
             "the entry point names a structure table")) {
    return;
  }
  // Records and strings are checked against this one prediction, whose pointers lead into the
  // table, so the table must stay in place until both are done.
  Expected Want = Predict(Source);
  NoteTable(Source, Want);
  CheckRecords(Source, Want);
  CheckStrings(Want);
}

#include "tests/firmware/test_platform_hii.h"

#include "runtime/bindings.h"
#include "runtime/guid.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/protocol_lookup.h"
#include "runtime/unaligned.h"

namespace {

// Slots in each string table's own array: room for the strings a driver adds.
constexpr UINT32 REMEDY_SLOTS = 64;
// Bounds of the walks over the firmware's own lists.
constexpr UINTN MAX_STRING_TABLES = 16;

struct ListLink {
  ListLink *Next;
  ListLink *Previous;
};

// The firmware's private records, as it lays them out.
struct FirmwarePackageList {
  ListLink Link;
  EFI_HANDLE DriverHandle;
  UINT32 MaxStringId;
  ListLink StringTables;
};

struct FirmwareStringTable {
  ListLink Link;
  UINT16 LanguageName;
  CHAR8 *Language;
  UINT32 StringCount;
  VOID **Strings;  // one pointer per string id, id 1 first
};

EFI_HII_DATABASE_PROTOCOL *Database;
EFI_HII_DATABASE_NEW_PACK FirmwareNewPackageList;
FIRMWARE_TEST_RECORD_PROTOCOL *Record;

bool AsciiEqual(const CHAR8 *Left, const UINT8 *Right) {
  UINTN Index = 0;
  for (; Left[Index] != 0; Index++) {
    if ((UINT8)Left[Index] != Right[Index]) {
      return false;
    }
  }
  return Right[Index] == 0;
}

// What one string package of the registered list says: language, the id of
// its language name and the highest string id it defines.
struct StringPackageFacts {
  const UINT8 *Language;
  UINT16 LanguageName;
  UINT32 Strings;
};

// Counts the ids of the blocks this wrapper can tell apart: single UCS-2
// strings (with or without font); any other block makes the facts unknown.
bool CountStrings(const UINT8 *Package, UINTN Length, StringPackageFacts *Facts) {
  UINT32 HeaderSize = LoadU32(Package + EFI_HII_STRING_PACKAGE_HDR_SIZE_OFFSET);
  UINT32 BlockStart = LoadU32(Package + EFI_HII_STRING_PACKAGE_INFO_OFFSET);
  if (HeaderSize < sizeof(EFI_HII_STRING_PACKAGE_HDR) || BlockStart < HeaderSize ||
      BlockStart > Length) {
    return false;
  }
  Facts->Language = Package + EFI_HII_STRING_PACKAGE_LANGUAGE_OFFSET;
  Facts->LanguageName = LoadU16(Package + EFI_HII_STRING_PACKAGE_LANGUAGE_NAME_OFFSET);
  Facts->Strings = 0;
  UINTN At = BlockStart;
  while (At < Length) {
    UINT8 Type = Package[At];
    if (Type == EFI_HII_SIBT_END) {
      return true;
    }
    if (Type != EFI_HII_SIBT_STRING_UCS2) {
      return false;
    }
    At++;
    while (At + 1 < Length && LoadU16(Package + At) != 0) {
      At += 2;
    }
    At += 2;
    Facts->Strings++;
  }
  return false;
}

// The string packages of a list, in order; false for one this wrapper cannot read.
bool ReadStringPackages(const UINT8 *List, UINTN Size, StringPackageFacts *Facts, UINTN *Count) {
  *Count = 0;
  for (UINTN At = EFI_HII_PACKAGE_LIST_HEADER_SIZE; At + EFI_HII_PACKAGE_HEADER_SIZE <= Size;) {
    // A package header is a 24-bit length and the type in the top byte.
    UINT32 Header = LoadU32(List + At);
    UINTN Length = Header & 0xFFFFFF;
    UINT8 Type = (UINT8)(Header >> 24);
    if (Length < EFI_HII_PACKAGE_HEADER_SIZE || At + Length > Size) {
      return false;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      return true;
    }
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      if (*Count == MAX_STRING_TABLES || !CountStrings(List + At, Length, &Facts[*Count])) {
        return false;
      }
      (*Count)++;
    }
    At += Length;
  }
  return false;
}

bool LinkSound(const ListLink *Link) {
  return Link->Next != nullptr && Link->Previous != nullptr && Link->Next->Previous == Link &&
         Link->Previous->Next == Link;
}

// 0 when the firmware's record of the new list matches the list just
// registered in every field the remedy relies on, else the first mismatch.
UINT32 LayoutMismatch(const FirmwarePackageList *List, EFI_HANDLE DriverHandle,
                      const StringPackageFacts *Facts, UINTN PackageCount) {
  if (!LinkSound(&List->Link) || !LinkSound(&List->StringTables)) {
    return REMEDY_REFUSED_LINKS;
  }
  if (List->DriverHandle != DriverHandle) {
    return REMEDY_REFUSED_DRIVER_HANDLE;
  }
  UINT32 HighestId = 0;
  const ListLink *Node = List->StringTables.Next;
  for (UINTN Index = 0; Index < PackageCount; Index++, Node = Node->Next) {
    if (Node == &List->StringTables || !LinkSound(Node)) {
      return REMEDY_REFUSED_TABLE_COUNT;
    }
    const FirmwareStringTable *Table = (const FirmwareStringTable *)Node;
    if (Table->Language == nullptr || !AsciiEqual(Table->Language, Facts[Index].Language)) {
      return REMEDY_REFUSED_LANGUAGE;
    }
    if (Table->LanguageName != Facts[Index].LanguageName) {
      return REMEDY_REFUSED_LANGUAGE_NAME;
    }
    if (Table->StringCount != Facts[Index].Strings ||
        (Table->StringCount != 0 && Table->Strings == nullptr)) {
      return REMEDY_REFUSED_STRING_COUNT;
    }
    if (Facts[Index].Strings > HighestId) {
      HighestId = Facts[Index].Strings;
    }
  }
  if (Node != &List->StringTables) {
    return REMEDY_REFUSED_TABLE_COUNT;
  }
  return List->MaxStringId == HighestId ? 0 : REMEDY_REFUSED_MAX_STRING_ID;
}

// Gives every string table of the list an array of REMEDY_SLOTS entries.
UINT32 EnlargeStringArrays(FirmwarePackageList *List) {
  UINT32 Enlarged = 0;
  for (ListLink *Node = List->StringTables.Next; Node != &List->StringTables; Node = Node->Next) {
    FirmwareStringTable *Table = (FirmwareStringTable *)Node;
    if (Table->StringCount >= REMEDY_SLOTS) {
      continue;
    }
    VOID **Slots = (VOID **)PoolAllocateZeroed(REMEDY_SLOTS * sizeof(VOID *));
    if (Slots == nullptr) {
      continue;
    }
    MemCopy(Slots, Table->Strings, Table->StringCount * sizeof(VOID *));
    // The old array stays allocated: the firmware's allocator is not ours.
    Table->Strings = Slots;
    Table->StringCount = REMEDY_SLOTS;
    Enlarged++;
  }
  return Enlarged;
}

void ApplyRemedy(FIRMWARE_TEST_PACKAGE_LIST *Entry, EFI_HANDLE DriverHandle) {
  StringPackageFacts Facts[MAX_STRING_TABLES];
  UINTN PackageCount = 0;
  if (!ReadStringPackages(Entry->Bytes, Entry->Size, Facts, &PackageCount)) {
    Entry->RemedyRefused = REMEDY_REFUSED_PACKAGES;
    return;
  }
  FirmwarePackageList *List = (FirmwarePackageList *)Entry->Handle;
  Entry->RemedyRefused = LayoutMismatch(List, DriverHandle, Facts, PackageCount);
  if (Entry->RemedyRefused != 0) {
    return;
  }
  Entry->RemedyTables = EnlargeStringArrays(List);
}

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                 const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  EFI_STATUS Status = FirmwareNewPackageList(This, PackageList, DriverHandle, Handle);
  if (PackageList == nullptr || Record->PackageListCount == FIRMWARE_TEST_MAX_PACKAGE_LISTS) {
    return Status;
  }
  FIRMWARE_TEST_PACKAGE_LIST *Entry = &Record->PackageLists[Record->PackageListCount++];
  MemZero(Entry, sizeof(*Entry));
  GuidCopy(&Entry->Guid, &PackageList->PackageListGuid);
  Entry->Status = Status;
  Entry->Size = LoadU32(&PackageList->PackageLength);
  Entry->Bytes = (UINT8 *)PoolAllocateCopy(Entry->Size, PackageList);
  if (EFI_ERROR(Status) || Handle == nullptr) {
    return Status;
  }
  Entry->Handle = *Handle;
  if (Entry->Bytes != nullptr && Entry->Handle != nullptr) {
    ApplyRemedy(Entry, DriverHandle);
  } else {
    Entry->RemedyRefused = REMEDY_REFUSED_PACKAGES;
  }
  return Status;
}

}  // namespace

EFI_STATUS WrapHiiDatabase(FIRMWARE_TEST_RECORD_PROTOCOL *RecordProtocol) {
  Record = RecordProtocol;
  EFI_STATUS Status = LocateInterface(&EFI_HII_DATABASE_PROTOCOL_GUID, (VOID **)&Database);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FirmwareNewPackageList = Database->NewPackageList;
  Database->NewPackageList = NewPackageList;
  return EFI_SUCCESS;
}

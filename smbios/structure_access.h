// Reading the legacy SMBIOS structure table in place, and handing one of its
// structures to the platform's SMBIOS database.
//
// Every walk is bounded: it stops at the End-of-Table structure, at a
// structure whose Length is below the header size, at a string-set that is
// not closed, and at the end of Structure Table Length bytes from the
// Structure Table Address. A length of 0 describes an empty table, in which
// every search finds nothing.
#pragma once

#include "runtime/uefi/smbios.h"

// Address one past the last byte a walk may read: Structure Table Address +
// Structure Table Length (the address itself for a length of 0), or the top
// of the address space when the sum would pass it.
UINTN SmbiosTableLimit(const VOID *EntryPoint);

// Formatted area plus string-set, closing double NUL included; 0 when the
// structure is not whole below Limit (header, formatted area, string-set).
UINTN SmbiosStructureLength(const SMBIOS_STRUCTURE *Structure, UINTN Limit);

// Occurrence 0 is the first structure of Type; null when absent.
const SMBIOS_STRUCTURE *SmbiosFindStructure(const VOID *EntryPoint, UINT8 Type, UINTN Occurrence);

// String StringNumber (1-based) of the structure; never null: 0, a number past
// the last string, or a string-set not closed below Limit give an empty string.
const CHAR8 *SmbiosGetString(const SMBIOS_STRUCTURE *Structure, UINT8 StringNumber, UINTN Limit);

// A string-number field of the formatted area; a field beyond the formatted
// area names no string (0).
UINT8 SmbiosStringField(const SMBIOS_STRUCTURE *Structure, UINTN Offset);

// Adds the structure as it lies in the table, under a handle the protocol assigns.
[[nodiscard]] EFI_STATUS SmbiosAddStructure(EFI_SMBIOS_PROTOCOL *Smbios,
                                            const SMBIOS_STRUCTURE *Structure);

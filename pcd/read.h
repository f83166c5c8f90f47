// Value reads: the worker that turns a token into the address of its current
// value (refreshing variable-backed values first), and the typed readers.
#pragma once

#include "runtime/uefi/base_types.h"

// Reads a whole variable, and its attributes when Attributes is not null,
// into a fresh pool buffer of at least MinSize bytes that the caller frees.
// A probe that finds no variable answers its own status with *Size 0; any
// later failure leaves *Size at the size the probe reported (never 0).
[[nodiscard]] EFI_STATUS VariableFetch(const EFI_GUID *Guid, const CHAR16 *Name, UINTN MinSize,
                                       UINT32 *Attributes, VOID **Buffer, UINTN *Size);

// Protocol members.
UINT8 EFIAPI TokenGet8(UINTN TokenNumber);
UINT16 EFIAPI TokenGet16(UINTN TokenNumber);
UINT32 EFIAPI TokenGet32(UINTN TokenNumber);
UINT64 EFIAPI TokenGet64(UINTN TokenNumber);
VOID *EFIAPI TokenGetPtr(UINTN TokenNumber);
BOOLEAN EFIAPI TokenGetBool(UINTN TokenNumber);
UINT8 EFIAPI Get8(const EFI_GUID *Guid, UINTN TokenNumber);
UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN TokenNumber);
UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN TokenNumber);
UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN TokenNumber);
VOID *EFIAPI GetPtr(const EFI_GUID *Guid, UINTN TokenNumber);
BOOLEAN EFIAPI GetBool(const EFI_GUID *Guid, UINTN TokenNumber);

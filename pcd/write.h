// Value writes: size validation, the set-callbacks, and the store by kind
// into the images or into the variable behind a token.
#pragma once

#include "runtime/uefi/base_types.h"

// The stores behind the members: by token number or by (GUID, external
// number), through a pointer member (Size in and out) or a fixed-width one.
[[nodiscard]] EFI_STATUS ValueStorePtr(UINT32 TokenNumber, const VOID *Data, UINTN *Size);
[[nodiscard]] EFI_STATUS ValueStoreFixed(UINT32 TokenNumber, const VOID *Data, UINTN Size);
[[nodiscard]] EFI_STATUS ValueStorePtrByGuid(UINT32 ExternalToken, const EFI_GUID *Guid,
                                             const VOID *Data, UINTN *Size);
[[nodiscard]] EFI_STATUS ValueStoreFixedByGuid(UINT32 ExternalToken, const EFI_GUID *Guid,
                                               const VOID *Data, UINTN Size);
// Writes Size bytes at Offset of a variable, creating or growing it.
[[nodiscard]] EFI_STATUS VariableStore(const EFI_GUID *Guid, const CHAR16 *Name, const VOID *Data,
                                       UINTN Size, UINTN Offset);

// Protocol members.
EFI_STATUS EFIAPI TokenSet8(UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI TokenSet16(UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI TokenSet32(UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI TokenSet64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI TokenSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI TokenSetBool(UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI Set8(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI Set16(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI Set64(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI SetPtr(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer,
                         VOID *Buffer);
EFI_STATUS EFIAPI SetBool(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);

// The one typed view of a VariableHead, used by reads and writes: the
// variable's name and vendor GUID as the variable services take them, and
// where the token's default value lies.
#pragma once

#include "pcd/image_view.h"
#include "runtime/uefi/base_types.h"

struct VariableHeadView {
  const CHAR16 *Name;      // suitably aligned for the variable services
  const EFI_GUID *Vendor;  // suitably aligned too
  UINT32 ValueOffset;      // of the token's bytes inside the variable's data
  UINT8 *Default;          // the default value in the image
  // Images need not align their heads or names: misaligned ones are copied.
  EFI_GUID VendorCopy;
  CHAR16 NameCopy[32];
  CHAR16 *NamePool;  // a copy of a misaligned name too long for NameCopy
};

// Decodes the head that a resolved HII or HII-string descriptor locates.
// False only when a misaligned name cannot be copied (pool exhausted).
[[nodiscard]] BOOLEAN VariableHeadOpen(const PcdView &View, UINT32 Descriptor,
                                       VariableHeadView *Head);
// Gives back what VariableHeadOpen took.
VOID VariableHeadClose(VariableHeadView *Head);

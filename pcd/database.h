// Tallyman's driver state: the two database images, the counts derived from
// them at start-up, the token-space cache, the callback lists and the lock.
#pragma once

#include "pcd/image_format.h"
#include "pcd/image_view.h"
#include "runtime/held_in_register.h"
#include "runtime/list.h"
#include "runtime/tpl_lock.h"
#include "runtime/uefi/system_table.h"

// What start-up derives from the two images, in one record that a failed
// installation clears at once; the calls reach its fields through the names
// below.
struct DatabaseState {
  // The verified views on the images: [0] the DXE image, [1] the PEI image,
  // so that a token's image is found by indexing with TokenIsPei.
  PcdView Views[2];
  UINTN PeiTokenCount;
  UINTN TotalTokenCount;
  UINTN PeiPlainCount;
  UINTN DxePlainCount;
  UINTN SpaceListCount;
  const EFI_GUID **SpaceList;
  // Head i holds the set-callbacks of token number i + 1.
  ListEntry *CallbackLists;
  EFI_HANDLE PcdHandle;  // the handle that carries the protocols
};
extern DatabaseState Database;

// The state held in a register (runtime/held_in_register.h), for code that
// touches many of its fields, such as start-up.
inline DatabaseState &DatabaseBase() { return *HeldInRegister(&Database); }

inline PcdView (&DatabaseViews)[2] = Database.Views;
inline PcdView &DxeView = Database.Views[0];
inline PcdView &PeiView = Database.Views[1];
inline UINT8 *&DxeImage = Database.Views[0].Base;
inline UINT8 *&PeiImage = Database.Views[1].Base;
inline UINTN &PeiTokenCount = Database.PeiTokenCount;
inline UINTN &TotalTokenCount = Database.TotalTokenCount;
inline UINTN &PeiPlainCount = Database.PeiPlainCount;
inline UINTN &DxePlainCount = Database.DxePlainCount;
inline UINTN &SpaceListCount = Database.SpaceListCount;
inline const EFI_GUID **&SpaceList = Database.SpaceList;
inline ListEntry *&CallbackLists = Database.CallbackLists;

// Sizes and counts no call reads, kept for the host tests' view of start-up.
extern UINTN DxeTokenCount;
extern UINTN PeiExternalMapSize;
extern UINTN DxeExternalMapSize;
extern UINTN PeiSpaceGuidTableSize;
extern UINTN DxeSpaceGuidTableSize;
extern BOOLEAN PeiEmpty;
extern BOOLEAN PeiExternalEmpty;
extern BOOLEAN DxeExternalEmpty;

extern TplLock DatabaseLock;
inline EFI_HANDLE &PcdHandle = Database.PcdHandle;

constexpr UINT32 VpdBase = 0;

// The image that holds token number N (1-based, PEI tokens first).
inline BOOLEAN TokenIsPei(UINTN TokenNumber) { return TokenNumber < PeiTokenCount + 1; }
// Held in a register, as TokenView hands it over.
inline const PcdView &ViewOf(BOOLEAN IsPei) { return *HeldInRegister(&DatabaseViews[IsPei != 0]); }
// True for 1..TotalTokenCount: the numbers that name a token.
inline BOOLEAN TokenNumberValid(UINTN TokenNumber) { return TokenNumber - 1 < TotalTokenCount; }
// Plain (not external) token ranges of both images.
inline BOOLEAN TokenIsPlain(UINTN TokenNumber) {
  return (TokenNumber >= 1 && TokenNumber <= PeiPlainCount) ||
         (TokenNumber > PeiTokenCount && TokenNumber <= PeiTokenCount + DxePlainCount);
}

EFI_STATUS DatabaseInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The DXE image section in a pool buffer owned by the caller.
[[nodiscard]] EFI_STATUS ReadDxeImage(VOID **Section, UINTN *SectionSize);

#if !defined(EFI_IMAGE_BUILD)
// Host builds only: forget all driver state so a test can start the driver afresh.
VOID DatabaseResetForTest();
#endif

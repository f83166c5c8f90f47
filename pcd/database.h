// Tallyman's driver state: the two database images, the counts derived from
// them at start-up, the token-space cache, the callback lists and the lock.
#pragma once

#include "pcd/image_format.h"
#include "pcd/image_view.h"
#include "runtime/list.h"
#include "runtime/tpl_lock.h"
#include "runtime/uefi/system_table.h"

extern UINT8 *PeiImage;
extern UINT8 *DxeImage;
// The verified views on them, opened at start-up: [0] the DXE image, [1] the
// PEI image, so that a token's image is found by indexing with TokenIsPei.
extern PcdView DatabaseViews[2];
inline PcdView &DxeView = DatabaseViews[0];
inline PcdView &PeiView = DatabaseViews[1];

extern UINTN PeiTokenCount;
extern UINTN DxeTokenCount;
extern UINTN TotalTokenCount;
extern UINTN PeiPlainCount;
extern UINTN DxePlainCount;
extern UINTN PeiExternalMapSize;
extern UINTN DxeExternalMapSize;
extern UINTN PeiSpaceGuidTableSize;
extern UINTN DxeSpaceGuidTableSize;
extern BOOLEAN PeiExternalEmpty;
extern BOOLEAN DxeExternalEmpty;
extern BOOLEAN PeiEmpty;

extern UINTN SpaceListCount;
extern const EFI_GUID **SpaceList;

// Head i holds the set-callbacks of token number i + 1.
extern ListEntry *CallbackLists;

extern TplLock DatabaseLock;
extern EFI_HANDLE PcdHandle;

constexpr UINT32 VpdBase = 0;

// The image that holds token number N (1-based, PEI tokens first).
inline BOOLEAN TokenIsPei(UINTN TokenNumber) { return TokenNumber < PeiTokenCount + 1; }
inline const PcdView &ViewOf(BOOLEAN IsPei) { return DatabaseViews[IsPei != 0]; }
// True for 1..TotalTokenCount: the numbers that name a token.
inline BOOLEAN TokenNumberValid(UINTN TokenNumber) { return TokenNumber - 1 < TotalTokenCount; }
// Plain (not external) token ranges of both images.
inline BOOLEAN TokenIsPlain(UINTN TokenNumber) {
  return (TokenNumber >= 1 && TokenNumber <= PeiPlainCount) ||
         (TokenNumber > PeiTokenCount && TokenNumber <= PeiTokenCount + DxePlainCount);
}

EFI_STATUS DatabaseInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Fills the driver state from the two images; on failure the state is left
// as it was and nothing stays allocated.
[[nodiscard]] EFI_STATUS BuildDatabase();
// The DXE image section in a pool buffer owned by the caller.
[[nodiscard]] EFI_STATUS ReadDxeImage(VOID **Section, UINTN *SectionSize);

#if !defined(EFI_IMAGE_BUILD)
// Host builds only: forget all driver state so a test can start the driver afresh.
VOID DatabaseResetForTest();
#endif

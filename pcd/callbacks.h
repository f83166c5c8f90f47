// Set-callback registrations: one list per token, shared by both naming forms.
#pragma once

#include "pcd/database.h"
#include "pcd/pcd_protocols.h"
#include "runtime/list.h"

// One registration; the link comes first so a list entry is the record.
// Cancelled marks a registration cancelled while a walk ran; the entry stays
// linked until no walk runs (see callbacks.cc).
struct CallbackEntry {
  ListEntry Link;
  EFI_PCD_PROTOCOL_CALLBACK Callback;
  BOOLEAN Cancelled;
  // Bit D - 1 set: the walk in progress at nesting depth D has called this
  // function (through this entry or an earlier, cancelled one).
  UINT32 CalledBy;
};

// Sets nested deeper than this inside callbacks call no callbacks: one bit
// of CalledBy per depth, and a callback that sets its own token without a
// guard then still returns.
constexpr UINTN CALLBACK_WALK_DEPTH_LIMIT = 32;

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN CallBackToken,
                                EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN CallBackToken,
                                 EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
// Calls every registration of valid token N with (Guid, Guid ? X : N, Data, Size).
VOID CallbacksWalk(UINTN ExternalToken, const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data,
                   UINTN Size);
// The same, with no work for a token nobody registered for (the common case).
// Always inline: size-built writes (minsize) would otherwise call a copy of
// the test, a call on every write.
__attribute__((always_inline)) inline VOID CallbacksNotify(UINTN ExternalToken,
                                                           const EFI_GUID *Guid, UINTN TokenNumber,
                                                           VOID *Data, UINTN Size) {
  if (CallbackLists[TokenNumber - 1].Forward != &CallbackLists[TokenNumber - 1]) {
    CallbacksWalk(ExternalToken, Guid, TokenNumber, Data, Size);
  }
}

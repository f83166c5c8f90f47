// Set-callback registrations and the walk that calls them.
//
// Walk safety. CallbacksNotify walks a list without DatabaseLock while the
// callbacks it calls (or an event at a higher TPL) may register and cancel.
// While any walk is running (WalkDepth > 0) a cancel does not unlink or free
// its entry: it clears the entry's Callback, which marks it cancelled, so a
// walk that reaches it later skips it, and every walk still standing on it can
// take its successor. Entries are therefore freed only when no walk runs: the
// outermost walk, on leaving, unlinks and frees the marked entries under the
// lock. A registration made meanwhile is appended as usual and, being at the
// tail of the list being walked, is called at the end of that walk.
#include "pcd/callbacks.h"

#include "pcd/database.h"
#include "pcd/resolve.h"
#include "runtime/pool.h"

namespace {

// Walks in progress, nested or interrupted ones included. A walk at a higher
// TPL restores the count before the interrupted one resumes, so plain
// increments suffice on one processor; volatile keeps them in program order.
volatile UINTN WalkDepth;
// Entries marked cancelled and not yet freed.
volatile UINTN CancelledCount;

CallbackEntry *EntryOf(ListEntry *Link) { return reinterpret_cast<CallbackEntry *>(Link); }

// The token number a registration names; 0 when the GUID pair is unknown.
UINTN CallbackTokenNumber(const EFI_GUID *Guid, UINTN CallBackToken) {
  if (Guid == nullptr) {
    return CallBackToken;
  }
  // External token numbers are 32 bits; a wider value names no pair.
  UINT32 ExternalToken = static_cast<UINT32>(CallBackToken);
  if (ExternalToken != CallBackToken) {
    return 0;
  }
  return ExternalTokenLookup(Guid, ExternalToken);
}

CallbackEntry *FindRegistration(ListEntry *Head, EFI_PCD_PROTOCOL_CALLBACK Function) {
  for (ListEntry *Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    if (EntryOf(Link)->Callback == Function) {
      return EntryOf(Link);
    }
  }
  return nullptr;
}

// Frees every entry marked cancelled. Runs with the lock held and no walk.
VOID ReleaseCancelled() {
  for (UINTN Index = 0; Index < TotalTokenCount && CancelledCount != 0; Index++) {
    ListEntry *Head = &CallbackLists[Index];
    ListEntry *Link = ListFirst(Head);
    while (Link != Head) {
      ListEntry *Next = ListNext(Head, Link);
      if (EntryOf(Link)->Callback == nullptr) {
        ListRemove(Link);
        PoolFree(Link);
        CancelledCount = CancelledCount - 1;
      }
      Link = Next;
    }
  }
}

}  // namespace

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN CallBackToken,
                                EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LockAcquire(&DatabaseLock);
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN TokenNumber = CallbackTokenNumber(Guid, CallBackToken);
  if (!TokenNumberValid(TokenNumber)) {
    Status = EFI_NOT_FOUND;
  } else {
    ListEntry *Head = &CallbackLists[TokenNumber - 1];
    if (FindRegistration(Head, CallBackFunction) == nullptr) {
      CallbackEntry *Entry = static_cast<CallbackEntry *>(PoolAllocate(sizeof(CallbackEntry)));
      if (Entry == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        Entry->Callback = CallBackFunction;
        ListAppend(Head, &Entry->Link);
      }
    }
  }
  LockRelease(&DatabaseLock);
  return Status;
}

EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN CallBackToken,
                                 EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LockAcquire(&DatabaseLock);
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN TokenNumber = CallbackTokenNumber(Guid, CallBackToken);
  if (!TokenNumberValid(TokenNumber)) {
    Status = EFI_NOT_FOUND;
  } else {
    CallbackEntry *Entry = FindRegistration(&CallbackLists[TokenNumber - 1], CallBackFunction);
    if (Entry == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else if (WalkDepth != 0) {
      // A walk may stand on this entry; the outermost walk frees it.
      Entry->Callback = nullptr;
      CancelledCount = CancelledCount + 1;
    } else {
      ListRemove(&Entry->Link);
      PoolFree(Entry);
    }
  }
  LockRelease(&DatabaseLock);
  return Status;
}

VOID CallbacksNotify(UINTN ExternalToken, const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data,
                     UINTN Size) {
  if (!TokenNumberValid(TokenNumber)) {
    return;
  }
  UINTN CallBackToken = Guid != nullptr ? ExternalToken : TokenNumber;
  WalkDepth = WalkDepth + 1;
  ListEntry *Head = &CallbackLists[TokenNumber - 1];
  for (ListEntry *Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    EFI_PCD_PROTOCOL_CALLBACK Callback = EntryOf(Link)->Callback;
    if (Callback != nullptr) {
      Callback(Guid, CallBackToken, Data, Size);
    }
  }
  WalkDepth = WalkDepth - 1;
  if (WalkDepth == 0 && CancelledCount != 0) {
    LockAcquire(&DatabaseLock);
    // A walk at a higher TPL may have started and ended since the test above.
    if (WalkDepth == 0) {
      ReleaseCancelled();
    }
    LockRelease(&DatabaseLock);
  }
}

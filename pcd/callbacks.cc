// Set-callback registrations and the walk that calls them. Registration and
// cancellation are rare, so they are built for size (minsize).
//
// Walk safety. CallbacksNotify walks a list without DatabaseLock while the
// callbacks it calls (or an event at a higher TPL) may register and cancel.
// While any walk is running (WalkDepth > 0) a cancel does not unlink or free
// its entry: it clears the entry's Callback, which marks it cancelled, so a
// walk that reaches it later skips it, and every walk still standing on it can
// take its successor. Entries are therefore freed only when no walk runs: the
// outermost walk, on leaving, unlinks and frees the marked entries under the
// lock. A registration made meanwhile is appended as usual and, being at the
// tail of the list being walked, is called at the end of that walk; but one
// walk calls a given function at most once: an entry records the walk that
// last called it, and a function cancelled and registered again inherits
// that record, so a callback that re-arms itself cannot keep its walk going.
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
// Numbers the walks, so that an entry can tell whether this walk called it.
volatile UINTN WalkSerial;

CallbackEntry *EntryOf(ListEntry *Link) { return reinterpret_cast<CallbackEntry *>(Link); }

// The list of the token a registration names; null when it names none.
__attribute__((noinline)) ListEntry *CallbackListOf(const EFI_GUID *Guid, UINTN CallBackToken) {
  UINTN TokenNumber = CallBackToken;
  if (Guid != nullptr) {
    UINT32 ExternalToken;
    TokenNumber = NumberArgument(CallBackToken, &ExternalToken)
                      ? ExternalTokenLookup(Guid, ExternalToken)
                      : 0;
  }
  return TokenNumberValid(TokenNumber) ? &CallbackLists[TokenNumber - 1] : nullptr;
}

// The live registration of Function; with Cancelled, the last one marked
// cancelled instead.
__attribute__((noinline)) CallbackEntry *FindRegistration(ListEntry *Head,
                                                          EFI_PCD_PROTOCOL_CALLBACK Function,
                                                          BOOLEAN Cancelled) {
  CallbackEntry *Found = nullptr;
  for (ListEntry *Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    CallbackEntry *Entry = EntryOf(Link);
    if (Entry->Callback == Function && Entry->Cancelled == Cancelled) {
      Found = Entry;
      if (!Cancelled) {
        return Found;
      }
    }
  }
  return Found;
}

// Frees every entry marked cancelled. Runs with the lock held and no walk.
__attribute__((minsize)) VOID ReleaseCancelled() {
  for (UINTN Index = 0; Index < TotalTokenCount && CancelledCount != 0; Index++) {
    ListEntry *Head = &CallbackLists[Index];
    ListEntry *Link = ListFirst(Head);
    while (Link != Head) {
      ListEntry *Next = ListNext(Head, Link);
      if (EntryOf(Link)->Cancelled) {
        ListRemove(Link);
        PoolFree(Link);
        CancelledCount = CancelledCount - 1;
      }
      Link = Next;
    }
  }
}

}  // namespace

__attribute__((minsize)) EFI_STATUS EFIAPI CallbackOnSet(
    const EFI_GUID *Guid, UINTN CallBackToken, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LockAcquire(&DatabaseLock);
  EFI_STATUS Status = EFI_SUCCESS;
  ListEntry *Head = CallbackListOf(Guid, CallBackToken);
  if (Head == nullptr) {
    Status = EFI_NOT_FOUND;
  } else {
    if (FindRegistration(Head, CallBackFunction, FALSE) == nullptr) {
      CallbackEntry *Entry = static_cast<CallbackEntry *>(PoolAllocate(sizeof(CallbackEntry)));
      if (Entry == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        // A function cancelled and registered again during a walk keeps the
        // walk's record of having been called.
        CallbackEntry *Earlier = FindRegistration(Head, CallBackFunction, TRUE);
        Entry->Callback = CallBackFunction;
        Entry->Cancelled = FALSE;
        Entry->CalledBy = Earlier != nullptr ? Earlier->CalledBy : 0;
        ListAppend(Head, &Entry->Link);
      }
    }
  }
  LockRelease(&DatabaseLock);
  return Status;
}

__attribute__((minsize)) EFI_STATUS EFIAPI CancelCallback(
    const EFI_GUID *Guid, UINTN CallBackToken, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LockAcquire(&DatabaseLock);
  EFI_STATUS Status = EFI_SUCCESS;
  ListEntry *Head = CallbackListOf(Guid, CallBackToken);
  if (Head == nullptr) {
    Status = EFI_NOT_FOUND;
  } else {
    CallbackEntry *Entry = FindRegistration(Head, CallBackFunction, FALSE);
    if (Entry == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else if (WalkDepth != 0) {
      // A walk may stand on this entry; the outermost walk frees it.
      Entry->Cancelled = TRUE;
      CancelledCount = CancelledCount + 1;
    } else {
      ListRemove(&Entry->Link);
      PoolFree(Entry);
    }
  }
  LockRelease(&DatabaseLock);
  return Status;
}

VOID CallbacksWalk(UINTN ExternalToken, const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data,
                   UINTN Size) {
  UINTN CallBackToken = Guid != nullptr ? ExternalToken : TokenNumber;
  UINTN Walk = WalkSerial = WalkSerial + 1;
  WalkDepth = WalkDepth + 1;
  ListEntry *Head = &CallbackLists[TokenNumber - 1];
  for (ListEntry *Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    CallbackEntry *Entry = EntryOf(Link);
    if (!Entry->Cancelled && Entry->CalledBy != Walk) {
      Entry->CalledBy = Walk;
      Entry->Callback(Guid, CallBackToken, Data, Size);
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

// Set-callback registrations and the walk that calls them. A set with no
// registration for its token never leaves CallbacksNotify (inline in the
// writes), so this file is cold code, built for size.
//
// Walk safety. CallbacksNotify walks a list without DatabaseLock while the
// callbacks it calls (or an event at a higher TPL) may register and cancel.
// While any walk is running (a walk depth above 0) a cancel does not unlink or free
// its entry: it marks it cancelled, so a walk that reaches it later skips it,
// and every walk still standing on it can take its successor. Entries are
// therefore freed only when no walk runs: the outermost walk, on leaving,
// unlinks and frees the marked entries under the lock. A registration made
// meanwhile is appended as usual and, being at the tail of the list being
// walked, is called at the end of that walk.
//
// One walk calls a given function at most once, nested walks included, so a
// set always returns. Walks in progress nest (a callback's own set, or an
// event at a higher TPL, ends before the walk it interrupted goes on), so
// each has a depth of its own, and every entry records, one bit per depth,
// which walks in progress have called its function. A walk clears its bit in
// every entry of its list before it starts, and a function cancelled and
// registered again inherits the bits of its cancelled entries, which stay
// linked while any walk runs: a callback that re-arms itself, or one that
// another callback cancels and registers again, cannot keep a walk going,
// however the walks nest.
#include "pcd/callbacks.h"

#include "pcd/database.h"
#include "pcd/resolve.h"
#include "runtime/pool.h"

namespace {

struct WalkCounts {
  // Walks in progress, nested or interrupted ones included. A walk at a
  // higher TPL restores the count before the interrupted one resumes, so
  // plain increments suffice on one processor; volatile keeps them in
  // program order.
  volatile UINTN Depth;
  // Entries marked cancelled and not yet freed.
  volatile UINTN Cancelled;
};
WalkCounts Walks;

// Held in a register (runtime/held_in_register.h): the walk touches them often.
WalkCounts &WalksBase() { return *HeldInRegister(&Walks); }

CallbackEntry *EntryOf(ListEntry *Link) { return reinterpret_cast<CallbackEntry *>(Link); }

// The list of the token a registration names; null when it names none.
ListEntry *CallbackListOf(const EFI_GUID *Guid, UINTN CallBackToken) {
  UINTN TokenNumber = CallBackToken;
  if (Guid != nullptr) {
    UINT32 ExternalToken;
    TokenNumber = NumberArgument(CallBackToken, &ExternalToken)
                      ? ExternalTokenLookup(Guid, ExternalToken)
                      : 0;
  }
  return TokenNumberValid(TokenNumber) ? &CallbackLists[TokenNumber - 1] : nullptr;
}

// The live registration of Function, or null. Through CalledBy, the walks
// in progress that have called Function through a cancelled entry.
CallbackEntry *FindRegistration(ListEntry *Head, EFI_PCD_PROTOCOL_CALLBACK Function,
                                UINT32 *CalledBy) {
  *CalledBy = 0;
  for (ListEntry *Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    CallbackEntry *Entry = EntryOf(Link);
    if (Entry->Callback == Function) {
      if (!Entry->Cancelled) {
        return Entry;
      }
      *CalledBy |= Entry->CalledBy;
    }
  }
  return nullptr;
}

// Frees every entry marked cancelled. Runs with the lock held and no walk.
VOID ReleaseCancelled(WalkCounts &Counts) {
  for (UINTN Index = 0; Index < TotalTokenCount && Counts.Cancelled != 0; Index++) {
    ListEntry *Head = &CallbackLists[Index];
    ListEntry *Link = ListFirst(Head);
    while (Link != Head) {
      ListEntry *Next = ListNext(Head, Link);
      if (EntryOf(Link)->Cancelled) {
        ListRemove(Link);
        PoolFree(Link);
        Counts.Cancelled = Counts.Cancelled - 1;
      }
      Link = Next;
    }
  }
}

}  // namespace

namespace {

// Registers (Register true) or cancels Function on the token the pair names.
__attribute__((noinline)) EFI_STATUS CallbackChange(const EFI_GUID *Guid, UINTN CallBackToken,
                                                    EFI_PCD_PROTOCOL_CALLBACK Function,
                                                    BOOLEAN Register) {
  if (Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LockAcquire(&DatabaseLock);
  EFI_STATUS Status = EFI_SUCCESS;
  ListEntry *Head = CallbackListOf(Guid, CallBackToken);
  UINT32 CalledBy;
  CallbackEntry *Entry;
  if (Head == nullptr) {
    Status = EFI_NOT_FOUND;
  } else if ((Entry = FindRegistration(Head, Function, &CalledBy)) != nullptr) {
    // A second registration of a function changes nothing.
    if (!Register) {
      WalkCounts &Counts = WalksBase();
      if (Counts.Depth != 0) {
        // A walk may stand on this entry; the outermost walk frees it.
        Entry->Cancelled = TRUE;
        Counts.Cancelled = Counts.Cancelled + 1;
      } else {
        ListRemove(&Entry->Link);
        PoolFree(Entry);
      }
    }
  } else if (!Register) {
    Status = EFI_INVALID_PARAMETER;
  } else if ((Entry = static_cast<CallbackEntry *>(PoolAllocate(sizeof(CallbackEntry)))) ==
             nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    // A function cancelled and registered again during walks keeps their
    // record of having called it.
    Entry->Callback = Function;
    Entry->Cancelled = FALSE;
    Entry->CalledBy = CalledBy;
    ListAppend(Head, &Entry->Link);
  }
  LockRelease(&DatabaseLock);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN CallBackToken,
                                EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  return CallbackChange(Guid, CallBackToken, CallBackFunction, TRUE);
}

EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN CallBackToken,
                                 EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  return CallbackChange(Guid, CallBackToken, CallBackFunction, FALSE);
}

VOID CallbacksWalk(UINTN ExternalToken, const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data,
                   UINTN Size) {
  WalkCounts &Counts = WalksBase();
  if (Counts.Depth >= CALLBACK_WALK_DEPTH_LIMIT) {
    return;
  }
  UINTN CallBackToken = Guid != nullptr ? ExternalToken : TokenNumber;
  UINTN Depth = Counts.Depth = Counts.Depth + 1;
  UINT32 Mine = (UINT32)1 << (Depth - 1);
  ListEntry *Head = &CallbackLists[TokenNumber - 1];
  // Bits of a walk at this depth that has ended.
  for (ListEntry *Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    EntryOf(Link)->CalledBy &= ~Mine;
  }
  for (ListEntry *Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    CallbackEntry *Entry = EntryOf(Link);
    if (!Entry->Cancelled && (Entry->CalledBy & Mine) == 0) {
      Entry->CalledBy |= Mine;
      Entry->Callback(Guid, CallBackToken, Data, Size);
    }
  }
  Counts.Depth = Counts.Depth - 1;
  if (Counts.Depth == 0 && Counts.Cancelled != 0) {
    LockAcquire(&DatabaseLock);
    // A walk at a higher TPL may have started and ended since the test above.
    if (Counts.Depth == 0) {
      ReleaseCancelled(Counts);
    }
    LockRelease(&DatabaseLock);
  }
}

// A lock that works by raising the task priority level. Not re-entrant.
#pragma once

#include "runtime/bindings.h"
#include "runtime/uefi/base_types.h"

enum : UINT32 { LOCK_RELEASED = 1, LOCK_ACQUIRED = 2 };

struct TplLock {
  EFI_TPL LockTpl;
  EFI_TPL SavedTpl;
  UINT32 State;
};

// SavedTpl is written by every acquire before it is read: zero keeps a lock
// out of an image's initialised data.
constexpr TplLock TplLockInit(EFI_TPL Level) { return TplLock{Level, 0, LOCK_RELEASED}; }

// Out of line: the lock brackets every configuration-database read and
// write, and one copy of each half is shorter than the firmware call, its
// absolute addresses and their relocations repeated at every path (a call
// costs a path a few instructions).
__attribute__((noinline)) inline VOID LockAcquire(TplLock *Lock) {
  Lock->SavedTpl = BootServices->RaiseTPL(Lock->LockTpl);
  Lock->State = LOCK_ACQUIRED;
}

// The state changes before the level drops, so a notification that runs as
// soon as RestoreTPL lowers the level already sees the lock released.
__attribute__((noinline)) inline VOID LockRelease(TplLock *Lock) {
  Lock->State = LOCK_RELEASED;
  BootServices->RestoreTPL(Lock->SavedTpl);
}

#include "runtime/tpl_lock.h"

#include "runtime/bindings.h"

VOID LockAcquire(TplLock *Lock) {
  Lock->SavedTpl = BootServices->RaiseTPL(Lock->LockTpl);
  Lock->State = LOCK_ACQUIRED;
}

// The state changes before the level drops, so a notification that runs as
// soon as RestoreTPL lowers the level already sees the lock released.
VOID LockRelease(TplLock *Lock) {
  Lock->State = LOCK_RELEASED;
  BootServices->RestoreTPL(Lock->SavedTpl);
}

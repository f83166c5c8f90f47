// A lock that works by raising the task priority level. Not re-entrant.
#pragma once

#include "runtime/uefi/base_types.h"

enum : UINT32 { LOCK_RELEASED = 1, LOCK_ACQUIRED = 2 };

struct TplLock {
  EFI_TPL LockTpl;
  EFI_TPL SavedTpl;
  UINT32 State;
};

constexpr TplLock TplLockInit(EFI_TPL Level) {
  return TplLock{Level, TPL_APPLICATION, LOCK_RELEASED};
}

VOID LockAcquire(TplLock *Lock);
VOID LockRelease(TplLock *Lock);

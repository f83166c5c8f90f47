/*
 * Exercises the TPL lock on the platform model: acquiring saves the current level and raises to
 * the lock's own, releasing restores the saved one. The level is read from the model directly and
 * from its call record. The order of the steps inside a release shows only while RestoreTPL runs,
 * so one test replaces that service with a wrapper.
 */
#include "runtime/tpl_lock.h"

#include <vector>

#include "runtime_fixture.h"

namespace {

class Lock : public runtime_test::BoundRuntime {};

TEST_F(Lock, RaisesToItsLevelWhileHeldAndRestoresTheCallersLevel) {
  for (EFI_TPL start : {TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY}) {
    // Starting at TPL_NOTIFY, the lock's own level, covers an acquire that changes nothing but
    // must still save the level for the release.
    if (start != TPL_APPLICATION) Firmware.Boot().RaiseTpl(start);
    TplLock lock = TplLockInit(TPL_NOTIFY);
    EXPECT_EQ(lock.State, (UINT32)LOCK_RELEASED);
    LockAcquire(&lock);
    EXPECT_EQ(Firmware.Boot().CurrentTpl(), TPL_NOTIFY);
    EXPECT_EQ(lock.SavedTpl, start);
    EXPECT_EQ(lock.State, (UINT32)LOCK_ACQUIRED);
    LockRelease(&lock);
    EXPECT_EQ(Firmware.Boot().CurrentTpl(), start);
    EXPECT_EQ(lock.State, (UINT32)LOCK_RELEASED);
    if (start != TPL_APPLICATION) Firmware.Boot().RestoreTpl(TPL_APPLICATION);
  }
  EXPECT_TRUE(Firmware.Misuse().empty());
}

TEST_F(Lock, ServicesCalledWhileHeldRunAtTheLockLevel) {
  TplLock lock = TplLockInit(TPL_NOTIFY);
  LockAcquire(&lock);
  // Clearing after the acquire makes the allocation the front entry, whatever the acquire itself
  // recorded.
  Firmware.ClearCalls();
  VOID *buffer = nullptr;
  BootServices->AllocatePool(EfiBootServicesData, 4, &buffer);
  LockRelease(&lock);
  ASSERT_FALSE(Firmware.Calls().empty());
  EXPECT_EQ(Firmware.Calls().front().Service, "AllocatePool");
  EXPECT_EQ(Firmware.Calls().front().Tpl, TPL_NOTIFY);
  BootServices->FreePool(buffer);
}

// The model cannot show what a notification would see at the moment the level
// drops, so RestoreTPL is wrapped to look at the lock when it is called.
TplLock *ObservedLock;
std::vector<UINT32> StatesAtRestore;
EFI_RESTORE_TPL ModelRestoreTpl;

VOID EFIAPI ObservingRestoreTpl(EFI_TPL level) {
  StatesAtRestore.push_back(ObservedLock->State);
  ModelRestoreTpl(level);
}

TEST_F(Lock, IsMarkedReleasedBeforeTheLevelDrops) {
  TplLock lock = TplLockInit(TPL_CALLBACK);
  ObservedLock = &lock;
  StatesAtRestore.clear();
  ModelRestoreTpl = BootServices->RestoreTPL;
  BootServices->RestoreTPL = ObservingRestoreTpl;
  LockAcquire(&lock);
  LockRelease(&lock);
  BootServices->RestoreTPL = ModelRestoreTpl;
  // A single entry means one restore, and its value means State was already LOCK_RELEASED while
  // the level was still raised, so a notification run by the drop would find the lock free.
  EXPECT_EQ(StatesAtRestore, std::vector<UINT32>{LOCK_RELEASED});
  EXPECT_EQ(Firmware.Boot().CurrentTpl(), TPL_APPLICATION);
}

}  // namespace

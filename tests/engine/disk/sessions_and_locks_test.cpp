/*
 * Exercises session slots, table and record locks, and the state that a finished or broken commit
 * leaves in one shared database file. Rivals are either a second handle in the same process or a
 * forked child that opens its own handle after the fork. SessionsTest creates the database and one
 * table; TableLocksTest builds on it with an open multi-user catalog and the page where that
 * table's locks begin. Where a child must hold a lock while the parent acts, two signals set the
 * order: the child reports its attempt, then keeps the lock until the parent is through.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "engine/disk/active_sessions_file.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/table_lock_manager.h"
#include "engine/disk/table_locks_file.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/process_support.h"

namespace mvr {
namespace {

using testing::ChildSucceeded;
using testing::InChild;
using testing::NativeCodeOf;
using testing::Signal;

// Set in cases that run into locks held by others, so that waiting for a lock that will not come
// free ends soon.
const LockRetryPolicy kShortWaits{3, 1};

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("shared.mvr");
    DatabaseCatalog::CreateDatabase(path, {"pw", 1}, {1024, 8, 8});
    // This catalog is closed when SetUp returns, so a test body starts with no handle open on the
    // file.
    DatabaseCatalog catalog(path, {"pw", 0}, false);
    catalog.AddTable("baby");
  }
  testing::ScratchDir dir;
  std::string path;
};

TEST_F(SessionsTest, SecondSingleUserProcessReadsReadOnly) {
  DatabaseCatalog first(path, {"pw", 0}, false);
  first.PageManager().SetLockRetry(kShortWaits);
  ASSERT_TRUE(first.Sessions().LockAllSessions());
  EXPECT_EQ(first.Sessions().ConnectSession(), 0);
  EXPECT_TRUE(InChild([&] {
    DatabaseCatalog second(path, {"pw", 0}, false);
    second.PageManager().SetLockRetry(kShortWaits);
    // Another process holds the session bytes: this connection goes read-only
    // and still reads every table.
    return !second.Sessions().LockAllSessions() && second.Tables().TableExists("BABY");
  }));
  // Releasing the sessions and trying again from a new process shows that the refusal above came
  // from the held bytes and left no lasting mark in the file.
  first.Sessions().UnlockAllSessions();
  EXPECT_TRUE(InChild([&] {
    DatabaseCatalog second(path, {"pw", 0}, false);
    return second.Sessions().LockAllSessions();
  }));
}

TEST_F(SessionsTest, MultiUserSessionsGetDifferentSlots) {
  DatabaseCatalog first(path, {"pw", 0}, false, true);
  DatabaseCatalog second(path, {"pw", 0}, false, true);
  first.PageManager().SetLockRetry(kShortWaits);
  second.PageManager().SetLockRetry(kShortWaits);
  ASSERT_EQ(first.Sessions().Connections(), 8);
  EXPECT_EQ(first.Sessions().ConnectSession(), 0);
  EXPECT_EQ(first.Sessions().ConnectSession(), 1);  // the same handle cannot claim slot 0 twice
  EXPECT_EQ(second.Sessions().ConnectSession(), 2);
  EXPECT_TRUE(InChild([&] {
    DatabaseCatalog other(path, {"pw", 0}, false, true);
    other.PageManager().SetLockRetry(kShortWaits);
    // The child gets slot 3 because 0 and 1 belong to the first handle and 2 to the second. Those
    // same held slots keep it from locking all sessions.
    return other.Sessions().ConnectSession() == 3 && !other.Sessions().LockAllSessions();
  }));
  first.Sessions().DisconnectSession(0);
  // A freed slot is handed out again before the unused higher ones, and to a different handle than
  // the one that gave it up.
  EXPECT_EQ(second.Sessions().ConnectSession(), 0);
  // The first handle no longer holds slot 0, though the second now does, so a repeated disconnect
  // is an error and must not free another handle's slot.
  EXPECT_EQ(NativeCodeOf([&] { first.Sessions().DisconnectSession(0); }), 20095);
  for (int i = 0; i < 5; ++i) second.Sessions().ConnectSession();  // slots 3..7; the child's ended with it
  // The first handle holds slot 1 and the second holds 0 and 2 to 7. With all eight taken, one
  // more connect fails.
  EXPECT_EQ(NativeCodeOf([&] { second.Sessions().ConnectSession(); }), 20094);
}

TEST_F(SessionsTest, ConnectProceedsWhenTheSessionsFileLockStaysTaken) {
  // Each direction has its own pipe, made before the fork. With a single pipe a process could read
  // back the byte it had just sent.
  Signal done;
  Signal locked;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DatabaseCatalog holder(path, {"pw", 0}, false, true);
    bool ok = holder.PageManager().LockPageByte(holder.Sessions().StartPageNo(), 0);
    // Sent even if the lock was refused, so the parent is not left waiting; the refusal then shows
    // in the exit status.
    locked.Send();
    done.Wait();
    _exit(ok ? 0 : 1);
  }
  locked.Wait();
  DatabaseCatalog catalog(path, {"pw", 0}, false, true);
  catalog.PageManager().SetLockRetry(kShortWaits);
  // The byte stays locked by the child throughout, so the connect has to give up waiting for it
  // and still claim a slot.
  EXPECT_EQ(catalog.Sessions().ConnectSession(), 0);
  catalog.Sessions().DisconnectSession(0);
  done.Send();
  EXPECT_TRUE(ChildSucceeded(child));
}

TEST_F(SessionsTest, SingleUserConnectGetsSlotZero) {
  DatabaseCatalog catalog(path, {"pw", 0}, false, false);
  EXPECT_EQ(catalog.Sessions().ConnectSession(), 0);
  // Without the multi-user flag a second connect returns 0 again, where a multi-user handle would
  // move on to slot 1.
  EXPECT_EQ(catalog.Sessions().ConnectSession(), 0);
}

// A page manager that dies in the middle of writing a commit.
class DyingPageManager : public TMVRDiskPageManager {
 public:
  // Map pages are written as usual; the first other page ends the process before it reaches the
  // file. _exit runs no destructors, so nothing tidies up the half-done commit. Status 0 makes
  // InChild return true, whereas a commit that ran to its end would reach the `return false` and
  // fail the test.
  void WritePage(TMVRPage& page) override {
    if (!IsMapPage(page.page_no)) _exit(0);
    TMVRDiskPageManager::WritePage(page);
  }
};

TEST_F(SessionsTest, InterruptedCommitIsSeenAsNeedRepair) {
  EXPECT_TRUE(InChild([&] {
    DyingPageManager manager;
    manager.OpenDatabase(path, {"pw", 0}, false, false, false);
    TMVRSystemDirectory directory(manager);
    directory.Load();
    // The new entry gives the commit a changed page to write; without one, WritePage might not
    // meet a page to die on.
    directory.AddEntry(9, 99);
    directory.Save();
    manager.Commit(kSystemSessionId);
    return false;  // never reached
  }));
  DatabaseCatalog catalog(path, {"pw", 0}, true);
  EXPECT_TRUE(catalog.OpenState().need_repair);
  // The committing state is already in the file although the child died at its first ordinary
  // page, so it must be stored before such pages are written. A later open relies on that order to
  // notice the break.
  EXPECT_EQ(catalog.PageManager().Header().state, kStateCommitting);
}

TEST_F(SessionsTest, CompletedCommitLeavesAConsistentState) {
  // The temporary catalog is gone at the end of this statement, so it is not open while the child
  // writes.
  std::int32_t before = DatabaseCatalog(path, {"pw", 0}, true).PageManager().Header().commit_count;
  EXPECT_TRUE(InChild([&] {
    DatabaseCatalog writer(path, {"pw", 0}, false);
    writer.AddTable("second");
    return true;
  }));
  DatabaseCatalog catalog(path, {"pw", 0}, true);
  EXPECT_FALSE(catalog.OpenState().need_repair);
  // Adding one table is exactly one commit.
  EXPECT_EQ(catalog.PageManager().Header().commit_count, before + 1);
  EXPECT_TRUE(catalog.Tables().TableExists("second"));
}

TEST_F(SessionsTest, DatabaseLockOfAnotherProcessBlocksCommitsAndOpens) {
  Signal done;
  Signal locked;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TMVRDiskPageManager holder;
    holder.OpenDatabase(path, {"pw", 0}, false, false, false);
    bool ok = holder.LockDatabase();
    locked.Send();
    done.Wait();
    _exit(ok ? 0 : 1);
  }
  locked.Wait();
  TMVRDiskPageManager manager;
  // Set before the open, because the open itself is what meets the other process's lock.
  manager.SetLockRetry(kShortWaits);
  EXPECT_EQ(NativeCodeOf([&] { manager.OpenDatabase(path, {"pw", 0}, false, false, false); }), 20230);
  done.Send();
  EXPECT_TRUE(ChildSucceeded(child));
}

class TableLocksTest : public SessionsTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first: it creates the file and the table that the lines below open
    // and look up.
    SessionsTest::SetUp();
    catalog = std::make_unique<DatabaseCatalog>(path, TMVRPassword{"pw", 0}, false, true);
    catalog->PageManager().SetLockRetry(kShortWaits);
    locks_start = catalog->Tables().GetTableInfo("baby").locks_start_page_no;
  }
  std::unique_ptr<DatabaseCatalog> catalog;
  std::int32_t locks_start = -1;
};

TEST_F(TableLocksTest, LocksFileGeometry) {
  TMVRTableLocksFile locks(catalog->PageManager());
  locks.Open(locks_start);
  EXPECT_EQ(locks.Connections(), 8);
  // Slots run from 0 to 7, so 8 is the first one out of range.
  EXPECT_EQ(NativeCodeOf([&] { locks.LockTableByte(8, 0); }), 20200);
  EXPECT_TRUE(locks.LockTableByte(3, 1));
  // Slot 3 holds kind 1. Slot 2 sees it as held by others, but slot 3 does not, since its own lock
  // does not count against it.
  EXPECT_TRUE(locks.IsHeldByOthers(2, 1));
  EXPECT_FALSE(locks.IsHeldByOthers(3, 1));
  EXPECT_FALSE(locks.IsCompatible(2, 4, false));  // 1 held, 4 asked
  EXPECT_TRUE(locks.IsCompatible(2, 0, false));
  EXPECT_TRUE(locks.UnlockTableByte(3, 1));
  EXPECT_TRUE(locks.LockTableByte(3, 2));
  EXPECT_FALSE(locks.IsCompatible(2, 3, false));
  // The same slots and kinds as the line before; the last argument alone turns the answer.
  EXPECT_TRUE(locks.IsCompatible(2, 3, true));
  EXPECT_TRUE(locks.LockTableByte(3, 6));  // no byte for the exclusive kind
}

TEST(TableLockKindsTest, CompatibilityTable) {
  EXPECT_TRUE(TMVRTableLocksFile::KindsCompatible(0, 5));
  EXPECT_FALSE(TMVRTableLocksFile::KindsCompatible(0, 6));
  // Kinds 1 and 4 are asked in both orders, as the answer must not depend on which one is already
  // held.
  EXPECT_FALSE(TMVRTableLocksFile::KindsCompatible(1, 4));
  EXPECT_FALSE(TMVRTableLocksFile::KindsCompatible(4, 1));
  EXPECT_FALSE(TMVRTableLocksFile::KindsCompatible(3, 3));
  EXPECT_TRUE(TMVRTableLocksFile::KindsCompatible(5, 5));
  // Kind 6 goes with no kind, not even with itself.
  for (std::uint8_t k = 0; k < 7; ++k) EXPECT_FALSE(TMVRTableLocksFile::KindsCompatible(6, k));
}

TEST_F(TableLocksTest, LockManagerCountsAndReleases) {
  TMVRTableLocksFile locks(catalog->PageManager());
  locks.Open(locks_start);
  TMVRDatabaseTableLockManager manager(8, catalog->PageManager());
  EXPECT_TRUE(manager.SetTableLock(1, 0, false, false, 2, 3, locks));
  EXPECT_TRUE(manager.SetTableLock(1, 0, false, false, 2, 3, locks));
  // Taking kind 0 again adds to the count of the one entry. Kind 2 below does not count up: its
  // second request is refused.
  EXPECT_EQ(manager.List(1).Entries().front().count, 2);
  EXPECT_TRUE(manager.SetTableLock(1, 2, false, false, 2, 3, locks));
  EXPECT_FALSE(manager.SetTableLock(1, 2, false, false, 2, 3, locks));
  // Another slot cannot take the exclusive kind while kind 0 is held.
  EXPECT_FALSE(manager.SetTableLock(2, 6, false, false, 2, 3, locks));
  EXPECT_TRUE(manager.ReleaseTableLock(1, 0, false, locks));
  // One release brings the count from 2 to 1, so other slots still see the lock; the byte is freed
  // only when the count reaches 0.
  EXPECT_TRUE(locks.IsHeldByOthers(2, 0));
  EXPECT_TRUE(manager.ReleaseTableLock(1, 0, false, locks));
  EXPECT_FALSE(locks.IsHeldByOthers(2, 0));
  EXPECT_EQ(NativeCodeOf([&] { manager.ReleaseTableLock(1, 0, false, locks); }), 20202);
  // Kind 2 is still in the list of slot 1, so the check for an empty list fails.
  EXPECT_EQ(NativeCodeOf([&] { manager.List(1).CheckEmpty(); }), 20201);
  EXPECT_TRUE(manager.ReleaseTableLock(1, 2, true, locks));
  // With slot 1's last lock gone, slot 2 gets the exclusive kind that it was refused above. It
  // then keeps slot 3 out until it is released.
  EXPECT_TRUE(manager.SetTableLock(2, 6, false, false, 2, 3, locks));
  EXPECT_FALSE(manager.SetTableLock(3, 0, false, false, 2, 3, locks));
  EXPECT_TRUE(manager.ReleaseTableLock(2, 6, false, locks));
  EXPECT_TRUE(manager.SetTableLock(3, 0, false, false, 2, 3, locks));
}

TEST_F(TableLocksTest, CommitLocksAreAllOrNone) {
  TMVRDiskPageManager& pm = catalog->PageManager();
  TableListEntry second = catalog->AddTable("second");
  TMVRTableLocksFile first_locks(pm), second_locks(pm);
  first_locks.Open(locks_start);
  second_locks.Open(second.locks_start_page_no);
  TMVRDatabaseTableLockManager manager(8, pm);
  ASSERT_TRUE(manager.SetTableLock(2, 1, false, false, 1, 1, second_locks));  // a reader of the second table
  EXPECT_FALSE(manager.LockTablesForCommit(1, {&first_locks, &second_locks}, 1, 2));
  // The first table was free, but the reader on the second one fails the whole call. Whatever was
  // taken for slot 1 must be given back, or a failed commit would go on blocking others.
  EXPECT_TRUE(manager.List(1).Entries().empty());
  EXPECT_TRUE(manager.ReleaseTableLock(2, 1, false, second_locks));
  ASSERT_TRUE(manager.LockTablesForCommit(1, {&first_locks, &second_locks}, 1, 2));
  EXPECT_EQ(manager.List(1).Entries().size(), 2u);
  manager.ReleaseCommitLocks(1, {&first_locks, &second_locks});
  EXPECT_TRUE(manager.List(1).Entries().empty());
}

TEST_F(TableLocksTest, RecordLocksBetweenProcesses) {
  TMVRTableLocksFile locks(catalog->PageManager());
  locks.Open(locks_start);
  TMVRDatabaseTableLockManager manager(8, catalog->PageManager());
  const RecordId record{5, 0, 0, 0, 3, 0};
  // Differs from the first record only in the leading number, so a grant for this one shows that
  // the whole identity is compared.
  const RecordId other_record{6, 0, 0, 0, 3, 0};
  ASSERT_TRUE(manager.LockRecord(1, locks, 1, 3, record));
  EXPECT_FALSE(manager.LockRecord(1, locks, 1, 3, other_record));  // one per table and slot
  EXPECT_TRUE(InChild([&] {
    DatabaseCatalog mine(path, {"pw", 0}, false, true);
    TMVRTableLocksFile their_locks(mine.PageManager());
    their_locks.Open(locks_start);
    // The child's manager starts with empty lists, so its refusal can come only through the shared
    // file.
    TMVRDatabaseTableLockManager their(8, mine.PageManager());
    return !their.LockRecord(2, their_locks, 1, 3, record) &&
           their.LockRecord(2, their_locks, 1, 3, other_record) && their.UnlockRecord(2, their_locks);
  }));
  EXPECT_TRUE(manager.UnlockRecord(1, locks));
  EXPECT_FALSE(locks.IsRecordLockedByOthers(2, record));
}

TEST_F(TableLocksTest, ExclusiveDatabaseGrantsEveryLock) {
  // The fixture's own handle has to be closed before the database is opened for exclusive use
  // below.
  catalog.reset();
  TMVRDiskPageManager manager;
  manager.OpenDatabase(path, {"pw", 0}, false, true, false);
  TMVRTableLocksFile locks(manager);
  TMVRDatabaseTableLockManager lock_manager(8, manager);
  // Slot 100 lies far beyond the eight connections and the locks file was not opened, yet the lock
  // is granted: with the database held exclusively there is nobody to check against.
  EXPECT_TRUE(lock_manager.SetTableLock(100, 6, false, false, 1, 1, locks));
}

}  // namespace
}  // namespace mvr

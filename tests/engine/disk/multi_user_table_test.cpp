// Navigation of a table shared by two processes: the shared table lock taken
// around each request, and the table state reloaded under it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/table_lock_manager.h"
#include "engine/disk/table_locks_file.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/process_support.h"

namespace mvr {
namespace {

using testing::ChildSucceeded;
using testing::ScratchDir;
using testing::Signal;

// Used both to create the database and to build the lock managers, so the two agree on the number
// of connections.
constexpr std::int32_t kConnections = 8;
constexpr std::uint8_t kWriteLock = 4;

class MultiUserTableTest : public ::testing::Test {
 protected:
  // The catalog is local and closes when the set-up ends, so no open database is carried across
  // the `fork` in the tests.
  void SetUp() override {
    path_ = dir_.File("shared.mvr");
    DatabaseCatalog::CreateDatabase(path_, {}, {1024, 8, kConnections});
    DatabaseCatalog catalog(path_, {}, false);
    TMVRFieldDefs fields;
    fields.AddField("n", 7);
    TMVRDiskTable::Create(catalog, "t", fields, {}, {}, 0);
  }

  static void Insert(TMVRDiskTable& table, std::int32_t session, std::int32_t n) {
    std::vector<std::uint8_t> record = table.NewRecordBuffer();
    TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &n, record);
    table.InsertRecord(session, record);
  }

  // The values of a forward walk from before the first record, and the
  // result that ended it.
  static std::vector<std::int32_t> Walk(TMVRDiskTable& table, std::int32_t session, TMVRGetResult& end) {
    std::vector<std::int32_t> values;
    std::vector<std::uint8_t> record = table.NewRecordBuffer();
    TMVRGetRecordRequest request;
    // The values are read back from `record`, so the request has to refer to this very buffer,
    // which must outlive the loop and keep its size.
    request.RecordBuffer = record;
    // Any result but a delivered record ends the walk. The caller gets it in `end`, because an
    // empty list alone does not tell the end of the table from a refused lock.
    for (table.GetRecord(session, request); request.Result == TMVRGetResult::kDelivered;
         table.GetRecord(session, request)) {
      std::int32_t n = -1;
      TMVRBaseFieldManager::ReadRecordField(0, table.FieldDefs(), &n, record);
      values.push_back(n);
    }
    end = request.Result;
    return values;
  }

  ScratchDir dir_;
  std::string path_;
};

// Records another process commits after the table was opened are seen by the
// next walk, because the state is reloaded under the table lock.
TEST_F(MultiUserTableTest, WalkSeesRecordsAnotherProcessCommitted) {
  // The signals are made before the fork so that parent and child share them. Each process opens
  // its own catalog only after the fork.
  Signal go;
  Signal done;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = false;
    try {
      // Waits until the parent has opened the table and walked it empty; otherwise the parent
      // could load a state that already has the new records.
      go.Wait();
      DatabaseCatalog catalog(path_, {}, false, true);
      const std::int32_t session = catalog.Sessions().ConnectSession();
      {
        auto table = TMVRDiskTable::Open(catalog, "t", session);
        for (std::int32_t n = 10; n < 13; ++n) Insert(*table, session, n);
      }
      catalog.Sessions().DisconnectSession(session);
      ok = true;
    } catch (...) {
    }
    // Sent after a failure too, so the parent is not left waiting; the exit status then tells it
    // what happened.
    done.Send();
    // `_exit` skips destructors and exit handlers, so the child does not clean up the directory
    // the parent still uses or go on running tests.
    _exit(ok ? 0 : 1);
  }
  DatabaseCatalog catalog(path_, {}, false, true);
  ASSERT_TRUE(catalog.PageManager().MultiUser());
  const std::int32_t session = catalog.Sessions().ConnectSession();
  TMVRDatabaseTableLockManager locks(kConnections, catalog.PageManager());
  auto table = TMVRDiskTable::Open(catalog, "t", session);
  table->SetTableLockManager(&locks);
  TMVRGetResult end = TMVRGetResult::kDelivered;
  // Loads the state of the empty table, which is what the child's commits make out of date.
  EXPECT_TRUE(Walk(*table, session, end).empty());
  EXPECT_EQ(end, TMVRGetResult::kEof);

  go.Send();
  done.Wait();
  ASSERT_TRUE(ChildSucceeded(child));

  // Without a lock manager the request has no lock under which to reload, so the walk still finds
  // no records although three are committed. Setting the manager again is enough to see them; the
  // table need not be reopened.
  table->SetTableLockManager(nullptr);
  EXPECT_TRUE(Walk(*table, session, end).empty()) << "without the bracket the loaded state is stale";
  table->SetTableLockManager(&locks);
  EXPECT_EQ(Walk(*table, session, end), (std::vector<std::int32_t>{10, 11, 12}));
  EXPECT_EQ(end, TMVRGetResult::kEof);
  EXPECT_EQ(table->GetRecordCountNatural(), 3);
  EXPECT_TRUE(locks.List(session).Entries().empty()) << "every request gives its lock back";
  catalog.Sessions().DisconnectSession(session);
}

// While another process holds the table's write lock, navigation answers
// "no record" without an error, and succeeds once the lock is gone.
TEST_F(MultiUserTableTest, NavigationWhileAnotherProcessHoldsTheWriteLock) {
  {
    // Writes the values 0 and 1 through a catalog that closes before the fork.
    DatabaseCatalog catalog(path_, {}, false);
    auto table = TMVRDiskTable::Open(catalog, "t", 0);
    for (std::int32_t n = 0; n < 2; ++n) Insert(*table, 0, n);
  }
  Signal locked;
  Signal release;
  Signal released;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = false;
    try {
      DatabaseCatalog catalog(path_, {}, false, true);
      const std::int32_t session = catalog.Sessions().ConnectSession();
      TMVRDatabaseTableLockManager locks(kConnections, catalog.PageManager());
      TMVRTableLocksFile locks_file(catalog.PageManager());
      locks_file.Open(catalog.Tables().GetTableInfo("t").locks_start_page_no);
      // The result becomes the exit status, so failing to get the lock fails the test even though
      // the child still signals and waits as usual.
      ok = locks.SetTableLock(session, kWriteLock, false, false, 2, 50, locks_file);
      locked.Send();
      release.Wait();
      if (ok) ok = locks.ReleaseTableLock(session, kWriteLock, false, locks_file);
      catalog.Sessions().DisconnectSession(session);
    } catch (...) {
      ok = false;
      // Unblocks the parent if the child fails before it could report the lock.
      locked.Send();
    }
    released.Send();
    _exit(ok ? 0 : 1);
  }
  locked.Wait();
  DatabaseCatalog catalog(path_, {}, false, true);
  const std::int32_t session = catalog.Sessions().ConnectSession();
  TMVRDatabaseTableLockManager locks(kConnections, catalog.PageManager());
  auto table = TMVRDiskTable::Open(catalog, "t", session);
  table->SetTableLockManager(&locks);
  table->SetNavigationLockRetry(2, 3);
  TMVRGetRecordRequest request;
  EXPECT_NO_THROW(table->GetRecord(session, request));
  // `kNone` and not `kEof`: the table does hold records, but the request could not look at them.
  EXPECT_EQ(request.Result, TMVRGetResult::kNone);
  // The failed attempt must leave no lock entry behind for this session.
  EXPECT_TRUE(locks.List(session).Entries().empty());

  release.Send();
  // The walk may start only after the child has given back its lock and ended well; the same open
  // table then delivers both records.
  released.Wait();
  ASSERT_TRUE(ChildSucceeded(child));
  TMVRGetResult end = TMVRGetResult::kDelivered;
  EXPECT_EQ(Walk(*table, session, end), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(end, TMVRGetResult::kEof);
  catalog.Sessions().DisconnectSession(session);
}

// The table's temporary page manager keeps pages in memory with the
// database's geometry and commits and rolls back like any page manager.
TEST_F(MultiUserTableTest, TemporaryPageManagerOfAnOpenTable) {
  DatabaseCatalog catalog(path_, {}, true);
  auto table = TMVRDiskTable::Open(catalog, "t", 0);
  TMVRTemporaryPageManager& temporary = table->TemporaryPageManager();
  EXPECT_EQ(temporary.PageSize(), catalog.PageManager().PageSize());
  EXPECT_EQ(temporary.PageDataSize(), catalog.PageManager().PageDataSize());
  TMVRPage* page = temporary.AddPage(5, 12);
  // The number is copied while the page is still held, as it is needed after the release to fetch
  // the page again.
  const std::int32_t page_no = page->page_no;
  page->Data()[0] = 0xAB;
  // Marks the change so that the commit stores the page.
  page->dirty = true;
  temporary.ReleasePage(*page);
  temporary.Commit(5);
  EXPECT_EQ(temporary.StoredPageCount(), 1u);
  // Fetches by number after the commit, so the byte 0xAB must come from what the manager stored.
  page = temporary.GetPage(5, page_no, false, 12);
  EXPECT_EQ(page->Data()[0], 0xAB);
  temporary.ReleasePage(*page);
  TMVRPage* scratch = temporary.AddPage(6, 12);
  temporary.ReleasePage(*scratch);
  // Session 6 rolls back its own page alone; the page committed by session 5 stays, hence a count
  // of 1.
  temporary.Rollback(6);
  EXPECT_EQ(temporary.StoredPageCount(), 1u) << "a rolled-back page is never stored";
}

}  // namespace
}  // namespace mvr

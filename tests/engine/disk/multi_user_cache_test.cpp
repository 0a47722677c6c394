/*
 * Checks when a page cached by one user of a shared database may be used without reading it again.
 * The first test drives the bookkeeping directly: a page counts as current for a session while the
 * table is locked, its state is loaded and the page was validated since that load. The second
 * opens one database twice and shows a cached page going stale when the other side commits, and
 * being refreshed by a read that revalidates.
 */
#include <gtest/gtest.h>

#include "engine/core/page.h"
#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table_pages_cache_manager.h"
#include "engine/disk/internal_transacted_file.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

constexpr std::int32_t kTable = 77;

TEST(TablePagesCacheManagerTest, PageIsCurrentOnlyUnderLockWithLoadedState) {
  TMVRDiskTablePagesCacheManager bookkeeping;
  TMVRDiskPageManager manager;
  TMVRPage page(manager, 5, 1);
  bookkeeping.PushTable(1, kTable);
  EXPECT_FALSE(bookkeeping.IsPageCurrent(1, page));
  bookkeeping.TableLocked(1, kTable, 1);
  bookkeeping.StateLoaded(1, kTable, 12);
  EXPECT_FALSE(bookkeeping.IsPageCurrent(1, page));  // never validated
  bookkeeping.PageLoaded(1, page);
  EXPECT_TRUE(bookkeeping.IsPageCurrent(1, page));
  EXPECT_FALSE(bookkeeping.IsPageCurrent(2, page));  // another session
  bookkeeping.StateLoaded(1, kTable, 13);            // the table changed
  EXPECT_FALSE(bookkeeping.IsPageCurrent(1, page));
  bookkeeping.PageLoaded(1, page);
  // Kind 3 is not tracked, so holding it does not keep the state loaded once the lock of kind 1 is
  // given back.
  bookkeeping.TableLocked(1, kTable, 3);  // untracked kind
  bookkeeping.TableUnlocked(1, kTable, 1);
  EXPECT_FALSE(bookkeeping.IsStateLoaded(1, kTable));
  EXPECT_FALSE(bookkeeping.IsPageCurrent(1, page));
  bookkeeping.PopTable(1);
}

TEST(MultiUserCacheTest, StaleCachedPageIsReadAgainWhenItsVersionChanged) {
  testing::ScratchDir dir;
  std::string path = dir.File("mu.mvr");
  DatabaseCatalog::CreateDatabase(path, {"pw", 5}, {1024, 8, 8});
  std::int32_t start = -1;
  {
    // Adds the table through a catalog of its own, which closes before the two shared ones open.
    DatabaseCatalog writer(path, {"pw", 0}, false);
    TableListEntry table = writer.AddTable("t");
    start = table.state_start_page_no;
  }
  // The fourth argument turns on multi-user mode; both catalogs live in this process, yet each has
  // its own page manager.
  DatabaseCatalog reader(path, {"pw", 0}, false, true);
  DatabaseCatalog writer(path, {"pw", 0}, false, true);
  ASSERT_TRUE(reader.PageManager().MultiUser());
  auto write_state = [&](std::uint8_t value) {
    std::vector<std::uint8_t> bytes(40, value);
    TMVRInternalDBTransactedAccessFile file(writer.PageManager(), kPageTypeTableMostUpdated);
    file.Open(start);
    file.WriteFile(kSystemSessionId, bytes.data(), 0, 0, 40);
    writer.PageManager().Commit(kSystemSessionId);
  };
  // A new file object is opened for each read, so a stale value can only come from the reader's
  // page manager and not from the file object.
  auto read_state = [&](bool revalidate) {
    TMVRInternalDBTransactedAccessFile file(reader.PageManager(), kPageTypeTableMostUpdated);
    file.Open(start);
    std::uint8_t first = 0;
    file.ReadFile(kSystemSessionId, &first, revalidate, 1);
    return first;
  };
  write_state(1);
  EXPECT_EQ(read_state(true), 1);
  write_state(2);
  // Depends on the earlier read, which put the page with value 1 into the reader's cache.
  EXPECT_EQ(read_state(false), 1);  // the cached copy is trusted without revalidation
  EXPECT_EQ(read_state(true), 2);
}

}  // namespace
}  // namespace mvr

/*
 * Checks how a page manager shares pages between sessions and carries changes to a medium held in
 * memory. A fetched page is counted as in use until released, either by hand or by a PageRef
 * leaving scope. Once marked dirty it belongs to its session, and other sessions see the old
 * content until Commit writes it or Rollback drops it. Commit needs the session's pages to be
 * released first. Further tests cover eviction, buffer resizing, version numbers and type names.
 */
#include "engine/core/page_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/core/page_header.h"
#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"
#include "tests/engine/core/map_page_manager.h"

namespace mvr {
namespace {

// A medium held in memory, 256-byte pages, new pages numbered from 100.
class MemoryPageManager : public testing::MapPageManager {
 public:
  explicit MemoryPageManager(std::int32_t capacity) : MapPageManager(256, capacity) { next_page_no = 100; }
};

// Runs the call and turns its EMVRException into the native code. A result of 0 means nothing was
// thrown; an exception of another type passes on to the test.
template <typename F>
std::int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const EMVRException& e) {
    return e.NativeError();
  }
  return 0;
}

class PageManagerTest : public ::testing::Test {
 protected:
  PageManagerTest() : manager(3) {
    // Pages 1 to 5 exist on the medium before a test starts. The read failure test depends on 77
    // not being among them.
    for (std::int32_t n = 1; n <= 5; ++n) manager.Store(n, kPageTypeTableRecord);
  }
  MemoryPageManager manager;
};

TEST_F(PageManagerTest, SameSessionFetchesOneObjectAndReleasesItTwice) {
  TMVRPage* first = manager.GetPage(1, 2, false, kPageTypeTableRecord);
  TMVRPage* second = manager.GetPage(1, 2, false, kPageTypeTableRecord);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->use_count, 2);
  EXPECT_EQ(manager.reads, 1);
  manager.ReleasePage(*first);
  manager.ReleasePage(*second);
  // Each GetPage needs its own ReleasePage, even for the same object. The pointer can still be
  // read here because the released page stays cached within the capacity of 3.
  EXPECT_EQ(first->use_count, 0);
  EXPECT_FALSE(first->freshly_read);
}

TEST_F(PageManagerTest, PageHeldByOneSessionIsRefusedToAnother) {
  PageRef held = PageRef::Get(manager, 1, 2, false, kPageTypeTableRecord);
  EXPECT_EQ(CodeOf([&] { PageRef::Get(manager, 2, 2, false, kPageTypeTableRecord); }), 20090);
  // Session 1 holds page 2 here as well, yet the code is not 20090: the session number is refused
  // first.
  EXPECT_EQ(CodeOf([&] { manager.GetPage(kInvalidSessionId, 2, false, kAnyPageType); }), 20186);
}

TEST_F(PageManagerTest, DirtyPageStaysPrivateUntilCommit) {
  {
    PageRef page = PageRef::Get(manager, 1, 3, false, kPageTypeTableRecord);
    page->Data()[0] = 0xAB;
    page.MarkDirty();
  }
  {
    // Page 3 is released but dirty. Session 2 is not turned away as it would be from a held page;
    // it gets a separate copy without the 0xAB.
    PageRef other = PageRef::Get(manager, 2, 3, false, kPageTypeTableRecord);
    EXPECT_EQ(other->Data()[0], 0);  // read from the medium again
  }
  manager.Commit(1);
  EXPECT_EQ(manager.written, std::vector<std::int32_t>{3});
  // The data area starts at byte 40 of the page, so Data()[0] ends up there on the medium.
  EXPECT_EQ(manager.medium[3][40], 0xAB);
}

TEST_F(PageManagerTest, CommitRefreshesACopyAnotherSessionReadMeanwhile) {
  {
    PageRef page = PageRef::Get(manager, 1, 3, false, kPageTypeTableRecord);
    page->Data()[0] = 0x5C;
    page.MarkDirty();
  }
  { PageRef other = PageRef::Get(manager, 2, 3, false, kPageTypeTableRecord); }
  manager.Commit(1);
  // Session 1's changed page and the copy read by session 2 come down to one cached page. It must
  // carry the new byte, or session 2 would go on with old content.
  ASSERT_EQ(manager.Cache().Count(), 1);
  PageRef other = PageRef::Get(manager, 2, 3, false, kPageTypeTableRecord);
  EXPECT_EQ(other->Data()[0], 0x5C);
  // One read for each session; the fetch after the commit is served from the cache.
  EXPECT_EQ(manager.reads, 2);
}

TEST_F(PageManagerTest, TypeMismatchAndReadFailureLeaveNoCachedCopy) {
  EXPECT_EQ(CodeOf([&] { manager.GetPage(1, 2, false, kPageTypeTableBlob); }), 20153);
  // The type is known only once the page has been read, so the refused copy must be dropped again.
  EXPECT_EQ(manager.Cache().Count(), 0);
  EXPECT_EQ(CodeOf([&] { manager.GetPage(1, 77, false, kPageTypeTableBlob); }), 20299);
  EXPECT_EQ(manager.Cache().Count(), 0);
  PageRef any = PageRef::Get(manager, 1, 2, false, kAnyPageType);
  EXPECT_EQ(page_header::Type(any->Header()), kPageTypeTableRecord);
}

TEST(PageManagerCapacityTest, CapacityOneKeepsOnePage) {
  MemoryPageManager manager(1);
  for (std::int32_t n = 1; n <= 3; ++n) manager.Store(n, kPageTypeTableRecord);
  for (std::int32_t n = 1; n <= 3; ++n) {
    PageRef page = PageRef::Get(manager, 1, n, false, kPageTypeTableRecord);
    page.Release();
    EXPECT_EQ(manager.Cache().Count(), 1);
    EXPECT_EQ(manager.Cache().At(0)->page_no, n);
  }
}

TEST_F(PageManagerTest, HeldPagesAreNeverEvicted) {
  std::vector<PageRef> held;
  for (std::int32_t n = 1; n <= 5; ++n) held.push_back(PageRef::Get(manager, 1, n, false, kAnyPageType));
  // Five held pages exceed the capacity of 3. Clearing the vector destroys the references, and
  // their releases bring the cache back to its limit.
  held.clear();
  EXPECT_EQ(manager.Cache().Count(), 3);
}

TEST_F(PageManagerTest, AddPageDropsStaleCachedCopy) {
  // Page 4 is already on the medium and is cached next, so the number handed out for the new page
  // meets an older copy.
  manager.next_page_no = 4;
  { PageRef cached = PageRef::Get(manager, 1, 4, false, kAnyPageType); }
  ASSERT_EQ(manager.Cache().Find(4), 0);
  PageRef added = PageRef::Add(manager, 1, kPageTypeTableBlob);
  EXPECT_EQ(added->page_no, 4);
  EXPECT_EQ(manager.Cache().Find(4), -1);
  EXPECT_EQ(page_header::Type(added->Header()), kPageTypeTableBlob);
  EXPECT_LE(page_header::Version(added->Header()), 0x3FFFFFFE);
  EXPECT_TRUE(added->dirty);
}

TEST_F(PageManagerTest, CommitRefusesHeldPagesAndWritesNothing) {
  PageRef held = PageRef::Get(manager, 1, 2, false, kAnyPageType);
  { PageRef added = PageRef::Add(manager, 1, kPageTypeTableBlob); }
  EXPECT_EQ(CodeOf([&] { manager.Commit(1); }), 20152);
  // The refusal comes before the first write and keeps the added page pending, so the second
  // Commit can write it. Page 2 was held but not changed, which is why 100 stands alone in the
  // list.
  EXPECT_TRUE(manager.written.empty());
  held.Release();
  manager.Commit(1);
  EXPECT_EQ(manager.written, std::vector<std::int32_t>{100});
}

TEST_F(PageManagerTest, RollbackDiscardsChangesAndFreesAddedPages) {
  {
    PageRef page = PageRef::Get(manager, 1, 3, false, kAnyPageType);
    page->Data()[0] = 7;
    page.MarkDirty();
    PageRef added = PageRef::Add(manager, 1, kPageTypeTableBlob);
  }
  // Both references ended with the block above. The rollback drops the changed copy of page 3 and
  // gives the added page 100 back.
  manager.Rollback(1);
  EXPECT_EQ(manager.freed, std::vector<std::int32_t>{100});
  EXPECT_FALSE(manager.HasPendingChanges(1));
  PageRef page = PageRef::Get(manager, 1, 3, false, kAnyPageType);
  EXPECT_EQ(page->Data()[0], 0);
}

TEST_F(PageManagerTest, RemovedPagesAreFreedAtCommit) {
  { PageRef page = PageRef::Get(manager, 1, 3, false, kAnyPageType); }
  manager.RemovePage(1, 3);
  manager.Commit(1);
  EXPECT_EQ(manager.freed, std::vector<std::int32_t>{3});
  EXPECT_EQ(manager.Cache().Find(3), -1);
}

TEST_F(PageManagerTest, PendingPagesAreReported) {
  { PageRef added = PageRef::Add(manager, 1, kPageTypeTableBlob); }
  // The added page still counts as pending after its reference is gone, because it was neither
  // committed nor rolled back.
  EXPECT_EQ(CodeOf([&] { manager.CheckNoPendingPages(); }), 20097);
}

TEST_F(PageManagerTest, PageRefReleasesWhenAnErrorPasses) {
  TMVRPage* page = nullptr;
  try {
    PageRef ref = PageRef::Get(manager, 1, 2, false, kAnyPageType);
    // The raw pointer outlives the reference. It can be read after the throw because the unchanged
    // page stays in the cache.
    page = ref.get();
    throw EMVRException(1, "boom");
  } catch (const EMVRException&) {
  }
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->use_count, 0);
}

TEST(PageBufferTest, ResizeChecks) {
  MemoryPageManager manager(2);
  TMVRPage page(manager, 1, 1);
  EXPECT_EQ(CodeOf([&] { page.ResizeBuffer(512); }), 20038);
  page.AllocateBuffer();
  // 100 is below the 256 bytes already there and is refused; growing to 512 is accepted and keeps
  // header and data.
  EXPECT_EQ(CodeOf([&] { page.ResizeBuffer(100); }), 20039);
  page.Data()[0] = 9;
  page.ResizeBuffer(512);
  EXPECT_EQ(page.Data()[0], 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.Header()), 4), "MVRP");
}

TEST(PageHeaderTest, VersionWrapsBeforeReservedValues) {
  EXPECT_EQ(page_header::NextVersion(0x7FFFFFFB), 0x7FFFFFFC);
  // 0x7FFFFFFC is the last version in use: its successor is 0, as is that of the reserved
  // 0x7FFFFFFF.
  EXPECT_EQ(page_header::NextVersion(0x7FFFFFFC), 0);
  EXPECT_EQ(page_header::NextVersion(0x7FFFFFFF), 0);
  EXPECT_EQ(page_header::NextVersion(5), 6);
}

TEST(PageTypeNameTest, NamesAndUnknownType) {
  EXPECT_EQ(PageTypeName(kPageTypePfs), "PFS Page");
  EXPECT_EQ(PageTypeName(kPageTypeTableIndex), "TableIndex Page");
  EXPECT_EQ(CodeOf([] { PageTypeName(13); }), 30382);
}

}  // namespace
}  // namespace mvr

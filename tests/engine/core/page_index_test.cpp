/*
 * Checks two page indexes, one keeping a record count per data page and one keeping used bytes per
 * page, mostly over a store held in memory. The fixture starts each of its tests with a new tree
 * that has a root and a limit of five records per page. Tests put counts in and read them back
 * through record numbers, neighbouring pages or key paths. Failures are compared by native error
 * code, so a changed code breaks a test. The final test runs the tree over a page manager, where
 * changes reach the medium at commit.
 */
#include "engine/core/btree/page_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "engine/core/btree/page_manager_store.h"
#include "engine/core/page.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"
#include "tests/engine/core/map_page_manager.h"
#include "tests/engine/core/memory_page_store.h"

namespace mvr {
namespace {

using testing::MapPageManager;
using testing::MemoryPageStore;
using testing::NativeCodeOf;

constexpr std::int32_t kSession = 0;

class RecordPageIndexTest : public ::testing::Test {
 protected:
  RecordPageIndexTest() : store_(4056), index_(store_) {
    index_.SetRecordsPerPage(5);
    index_.CreateRoot(kSession);
  }
  // Declared before index_ because members are built in declaration order and the index is
  // constructed over this store.
  MemoryPageStore store_;
  TMVRBTreeRecordPageIndex index_;
};

TEST_F(RecordPageIndexTest, EmptyIndex) {
  TMVRKeyPath path;
  EXPECT_FALSE(index_.First(kSession, path));
  EXPECT_FALSE(index_.Last(kSession, path));
  std::int32_t page = -1;
  std::int32_t position = -1;
  // With no entries even record number 0 is past the end, and the lookup throws where First and
  // Last return false.
  EXPECT_EQ(NativeCodeOf([&] { index_.RecordNoToPosition(kSession, 0, page, position); }), 20113);
  EXPECT_FALSE(index_.FindPageWithRoom(kSession, page));
  EXPECT_NO_THROW(index_.VerifyRecordCount(kSession, 0));
}

TEST_F(RecordPageIndexTest, RecordNumbersMapToPagesAndPositions) {
  // Page 12 goes in before page 7, yet record numbers follow page numbers: page 7 holds 0 to 2 and
  // page 12 holds 3 to 7. Record 7 is therefore at position 7 - 3 = 4.
  index_.AddRecords(kSession, 12, 5);
  index_.AddRecords(kSession, 7, 3);
  struct Case {
    std::int64_t record_no;
    std::int32_t page;
    std::int32_t position;
  };
  const Case cases[] = {{0, 7, 0}, {2, 7, 2}, {3, 12, 0}, {7, 12, 4}};
  for (const Case& c : cases) {
    std::int32_t page = -1;
    std::int32_t position = -1;
    index_.RecordNoToPosition(kSession, c.record_no, page, position);
    EXPECT_EQ(page, c.page) << c.record_no;
    EXPECT_EQ(position, c.position) << c.record_no;
    EXPECT_EQ(index_.PositionToRecordNo(kSession, c.page, c.position), c.record_no);
  }
  std::int32_t page = -1;
  std::int32_t position = -1;
  EXPECT_EQ(NativeCodeOf([&] { index_.RecordNoToPosition(kSession, 8, page, position); }), 20113);
  EXPECT_EQ(index_.PositionToRecordNo(kSession, 12, 1), 4);
  // Page 8 has no entry. Lying between 7 and 12 does not help it, since the lookup needs the exact
  // page.
  EXPECT_EQ(NativeCodeOf([&] { index_.PositionToRecordNo(kSession, 8, 0); }), 20114);
  EXPECT_NO_THROW(index_.VerifyRecordCount(kSession, 8));
  EXPECT_EQ(NativeCodeOf([&] { index_.VerifyRecordCount(kSession, 9); }), 20292);
}

TEST_F(RecordPageIndexTest, RoomAddAndSubtract) {
  index_.AddRecords(kSession, 7, 3);
  index_.AddRecords(kSession, 12, 5);
  index_.AddRecords(kSession, 20, 1);
  std::int32_t page = -1;
  ASSERT_TRUE(index_.FindPageWithRoom(kSession, page));
  EXPECT_EQ(page, 20) << "the last leaf is searched from its end";
  // Page 12 already counts five records, the limit set by the fixture, so a sixth is refused.
  EXPECT_EQ(NativeCodeOf([&] { index_.AddRecords(kSession, 12, 1); }), 20106);

  // A count of 0 removes the page; NextPage from its predecessor skips it.
  index_.SetRecordCount(kSession, 12, 0);
  std::int32_t next = -1;
  ASSERT_TRUE(index_.NextPage(kSession, 7, next));
  EXPECT_EQ(next, 20);
  std::int32_t prior = -1;
  ASSERT_TRUE(index_.PriorPage(kSession, 20, prior));
  EXPECT_EQ(prior, 7);
  EXPECT_FALSE(index_.NextPage(kSession, 20, next));
  // A removed page cannot serve as a starting point and gives an error, whereas page 20 above is
  // present but last and gives false.
  EXPECT_EQ(NativeCodeOf([&] { index_.NextPage(kSession, 12, next); }), 20104);
  EXPECT_EQ(NativeCodeOf([&] { index_.PriorPage(kSession, 12, prior); }), 20105);

  // A negative new count subtracts one.
  index_.SetRecordCount(kSession, 7, -1);
  TMVRKeyPath path;
  ASSERT_TRUE(index_.FindPage(kSession, 7, path));
  EXPECT_EQ(index_.GetCount(kSession, path), 2);
  EXPECT_EQ(NativeCodeOf([&] { index_.SetRecordCount(kSession, 99, 0); }), 20111);
}

TEST_F(RecordPageIndexTest, SubtractFromEmptyCount) {
  index_.AddRecords(kSession, 7, 1);
  TMVRKeyPath path;
  ASSERT_TRUE(index_.FindPage(kSession, 7, path));
  // SetCount writes the zero but keeps the entry, where SetRecordCount with 0 would remove it. The
  // next call then finds the page but has nothing to subtract from, hence 20112 and not 20111.
  index_.SetCount(kSession, path, 0);
  EXPECT_EQ(NativeCodeOf([&] { index_.SetRecordCount(kSession, 7, -1); }), 20112);
}

TEST(PageIndexErrorsTest, NoRootAndEmptyPath) {
  MemoryPageStore store(4056);
  TMVRBTreeRecordPageIndex index(store);
  // Stays empty because First and Last fail before they can fill it. The calls from Next to GetKey
  // therefore start from an empty path.
  TMVRKeyPath path;
  std::uint8_t key[4] = {};
  std::uint8_t data[2] = {};
  const struct {
    const char* what;
    std::function<void()> call;
    std::int32_t code;
  } cases[] = {
      {"First", [&] { index.First(kSession, path); }, 20115},
      {"Last", [&] { index.Last(kSession, path); }, 20116},
      {"Find", [&] { index.Find(kSession, key, nullptr, path); }, 20117},
      {"Insert", [&] { index.Insert(kSession, key, data); }, 20118},
      {"Subtract", [&] { index.SetRecordCount(kSession, 1, 0); }, 20110},
      {"Next", [&] { index.Next(kSession, path); }, 20099},
      {"Prior", [&] { index.Prior(kSession, path); }, 20101},
      {"GetCount", [&] { index.GetCount(kSession, path); }, 20103},
      {"SetCount", [&] { index.SetCount(kSession, path, 1); }, 20107},
      {"GetKey", [&] { index.GetKey(kSession, path); }, 20108},
  };
  for (const auto& c : cases) EXPECT_EQ(NativeCodeOf(c.call), c.code) << c.what;
}

TEST(BlobPageIndexTest, RoomBelowDataSizeMinusTwo) {
  MemoryPageStore store(4056);
  TMVRBTreeBlobPageIndex index(store);
  index.CreateRoot(kSession);
  // The sum must stay below 4056 - 2 = 4054: 4000 + 53 = 4053 fits, 4000 + 54 = 4054 does not.
  EXPECT_TRUE(index.HasRoom(4000, 53));
  EXPECT_FALSE(index.HasRoom(4000, 54));
  index.AddUsed(kSession, 4000, 30);
  // The refused amount must not be added in part: the 53 that follows still brings the page from
  // 4000 to exactly 4053.
  EXPECT_EQ(NativeCodeOf([&] { index.AddUsed(kSession, 54, 30); }), 20106);
  index.AddUsed(kSession, 53, 30);
  EXPECT_EQ(index.GetUsed(kSession, 30), 4053);
  std::int32_t page = -1;
  EXPECT_FALSE(index.FindPageWithRoom(kSession, 1, page));
  index.SubtractUsed(kSession, 4053, 30);
  // Taking away the whole 4053 leads to -1 and not 0, so a caller must not treat the result as a
  // plain byte count.
  EXPECT_EQ(index.GetUsed(kSession, 30), -1);
}

// The tree over the real page cache: committed pages survive the cache and a
// fresh index over the same root reads them back from the medium.
TEST(PageManagerStoreTest, TreeSurvivesCommitAndRereading) {
  MapPageManager manager;
  TMVRPageManagerBTreeStore store(manager);
  std::int32_t root = -1;
  {
    TMVRBTreeRecordPageIndex index(store);
    index.SetRecordsPerPage(100);
    index.CreateRoot(kSession);
    // The index object ends with this block. The root number is what a later index needs to find
    // the tree again.
    root = index.RootPageNo();
    for (std::int32_t page = 1000; page < 1200; page += 2) index.AddRecords(kSession, page, 3);
    // Takes out every other one of the first fifty pages, 25 in all. Of the 100 pages added, 75
    // remain with 3 * 75 = 225 records.
    for (std::int32_t page = 1000; page < 1100; page += 4) index.SetRecordCount(kSession, page, 0);
    manager.Commit(kSession);
  }
  EXPECT_GT(manager.medium.size(), 4u) << "several levels on 88-byte pages";
  TMVRBTreeRecordPageIndex reopened(store);
  reopened.SetRoot(root);
  std::vector<std::int32_t> pages;
  std::int32_t page = -1;
  // The same variable is start and result, so each step goes on from the page just found.
  for (bool more = reopened.FirstPage(kSession, page); more; more = reopened.NextPage(kSession, page, page)) {
    pages.push_back(page);
  }
  std::vector<std::int32_t> expected;
  for (std::int32_t p = 1000; p < 1200; p += 2) {
    if (p >= 1100 || (p - 1000) % 4 != 0) expected.push_back(p);
  }
  EXPECT_EQ(pages, expected);
  EXPECT_NO_THROW(reopened.VerifyRecordCount(kSession, 3 * static_cast<std::int64_t>(expected.size())));
  EXPECT_NO_THROW(manager.Commit(kSession)) << "every page went back";

  // A page of another type under the root is refused by the page layer.
  page_header::SetType(manager.medium.at(root).data(), 3);
  // A new manager starts with an empty cache and has to read the altered root from the copied
  // medium. The earlier manager could still answer from a cached page.
  MapPageManager fresh;
  fresh.medium = manager.medium;
  TMVRPageManagerBTreeStore fresh_store(fresh);
  TMVRBTreeRecordPageIndex damaged(fresh_store);
  damaged.SetRoot(root);
  EXPECT_EQ(NativeCodeOf([&] { damaged.FirstPage(kSession, page); }), 20153);
}

}  // namespace
}  // namespace mvr

/*
 * Checks the list that owns cached pages, keeps them in page-number order and tracks which was
 * used longest ago. Pages enter through Add, which takes ownership and returns a plain pointer,
 * and leave through Delete, which hands ownership back, or through Clear. The tests run on a page
 * manager without storage, since only the bookkeeping matters.
 */
#include "engine/core/sorted_page_list.h"

#include <gtest/gtest.h>

#include "engine/common/mvr_exception.h"
#include "engine/core/page_manager.h"

namespace mvr {
namespace {

// Supplies the overrides a page manager needs so that pages can be constructed; reads report
// failure and the other operations do nothing.
class NoMedium : public TMVRPageManager {
 public:
  NoMedium() : TMVRPageManager(10) { SetGeometry(128, 40); }
  void AllocatePage(TMVRPage&) override {}
  void FreePage(std::int32_t) override {}
  bool ReadPage(TMVRPage&) override { return false; }
  void WritePage(TMVRPage&) override {}
};

// Returns 0 on success and the native error code otherwise; message is written only on failure. A
// page that is deleted successfully is destroyed here, as the returned owner is dropped.
std::int32_t DeleteCode(TMVRSortedPageList& list, std::int32_t page_no, std::string* message = nullptr) {
  try {
    list.Delete(page_no);
  } catch (const EMVRException& e) {
    if (message) *message = e.Message();
    return e.NativeError();
  }
  return 0;
}

TEST(SortedPageListTest, KeepsPagesOrderedAndFindsThem) {
  NoMedium manager;
  TMVRSortedPageList list;
  for (std::int32_t n : {30, 10, 20}) list.Add(std::make_unique<TMVRPage>(manager, n, 1));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.At(0)->page_no, 10);
  EXPECT_EQ(list.At(2)->page_no, 30);
  // Find gives a position, not a page: 20 sits at index 1 of 10, 20, 30, and a missing number
  // gives -1.
  EXPECT_EQ(list.Find(20), 1);
  EXPECT_EQ(list.Find(25), -1);
}

// Lookups go through a table of recent pages indexed by the low bits of the
// page number: a page that left the list, or another page of the same slot,
// is never answered for it.
TEST(SortedPageListTest, FindPageNeverAnswersAPageThatLeft) {
  NoMedium manager;
  TMVRSortedPageList list;
  TMVRPage* first = list.Add(std::make_unique<TMVRPage>(manager, 5, 1));
  EXPECT_EQ(list.FindPage(5), first);
  // Holding the removed page keeps its memory from being reused, so the pages added later have
  // different addresses.
  std::unique_ptr<TMVRPage> gone = list.Delete(5);
  EXPECT_EQ(list.FindPage(5), nullptr);
  TMVRPage* same_slot = list.Add(std::make_unique<TMVRPage>(manager, 5 + 2048, 1));
  EXPECT_EQ(list.FindPage(5), nullptr);
  EXPECT_EQ(list.FindPage(5 + 2048), same_slot);
  TMVRPage* again = list.Add(std::make_unique<TMVRPage>(manager, 5, 1));
  EXPECT_EQ(list.FindPage(5), again);
  EXPECT_EQ(list.FindPage(5 + 2048), same_slot) << "found by search when its slot is taken";
  // The page is destroyed at once, so an entry left in the recent table would be a dangling
  // pointer.
  list.Delete(5 + 2048);
  EXPECT_EQ(list.FindPage(5 + 2048), nullptr);
  list.Clear();
  EXPECT_EQ(list.FindPage(5), nullptr);
}

TEST(SortedPageListTest, OldestFollowsTouches) {
  NoMedium manager;
  TMVRSortedPageList list;
  for (std::int32_t n : {1, 2, 3}) list.Add(std::make_unique<TMVRPage>(manager, n, 1));
  // Touching page 1 makes it the most recent, which leaves 2 as the oldest.
  list.Touch(*list.FindPage(1));
  EXPECT_EQ(list.FindOldest()->page_no, 2);
  EXPECT_EQ(list.FindOlderThanLast(), nullptr);
  // Built on the same manager but never added, so Touch must refuse it.
  TMVRPage stranger(manager, 9, 1);
  try {
    list.Touch(stranger);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 20167);
  }
}

TEST(SortedPageListTest, DeleteErrors) {
  NoMedium manager;
  TMVRSortedPageList list;
  // An empty list has its own code, distinct from the one for a number not found among existing
  // pages.
  EXPECT_EQ(DeleteCode(list, 1), 20165);
  list.Add(std::make_unique<TMVRPage>(manager, 1, 1));
  list.Add(std::make_unique<TMVRPage>(manager, 2, 1));
  std::string message;
  EXPECT_EQ(DeleteCode(list, 5, &message), 20166);
  EXPECT_NE(message.find("key = 5, itemCount = 2"), std::string::npos);
  EXPECT_EQ(DeleteCode(list, 2), 0);
  // One page left from two also shows that the failed Delete removed nothing.
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace mvr

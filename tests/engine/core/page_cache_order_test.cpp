// Eviction order of the page cache and the use-order bookkeeping of the
// sorted page list behind it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"
#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"
#include "engine/core/sorted_page_list.h"

namespace mvr {
namespace {

// Pages 1..5 on a medium held in memory; counts reads per page.
class CountingMemoryPages : public TMVRPageManager {
 public:
  explicit CountingMemoryPages(std::int32_t capacity) : TMVRPageManager(capacity) { SetGeometry(256, 40); }

  void AllocatePage(TMVRPage& page) override {
    page.page_no = 100;
    page.AllocateBuffer();
  }
  void FreePage(std::int32_t) override {}
  bool ReadPage(TMVRPage& page) override {
    ++reads[page.page_no];
    if (page.page_no < 1 || page.page_no > 5) return false;
    if (!page.HasBuffer()) page.AllocateBuffer();
    page_header::SetType(page.Header(), kPageTypeTableRecord);
    return true;
  }
  void WritePage(TMVRPage&) override {}

  std::vector<std::int32_t> CachedNumbers() const {
    std::vector<std::int32_t> numbers;
    for (std::int32_t i = 0; i < Cache().Count(); ++i) numbers.push_back(Cache().At(i)->page_no);
    return numbers;
  }
  void Use(std::int32_t page_no) { PageRef::Get(*this, 1, page_no, false, kAnyPageType).Release(); }

  std::map<std::int32_t, int> reads;
};

TEST(PageCacheOrderTest, EvictsLeastRecentlyReleasedUnheldPage) {
  CountingMemoryPages pages(3);
  for (std::int32_t n : {1, 2, 3, 1}) pages.Use(n);
  pages.Use(4);  // 2 is the least recently used
  EXPECT_EQ(pages.CachedNumbers(), (std::vector<std::int32_t>{1, 3, 4}));

  // 3 is now the oldest but held: the next unheld one in use order goes.
  PageRef held = PageRef::Get(pages, 1, 3, false, kAnyPageType);
  pages.Use(5);
  EXPECT_EQ(pages.CachedNumbers(), (std::vector<std::int32_t>{3, 4, 5}));
  held.Release();
  EXPECT_EQ(pages.CachedNumbers(), (std::vector<std::int32_t>{3, 4, 5}));

  // Releasing restamped 3, so 4 goes next; 3 is still served from the cache.
  pages.Use(1);
  EXPECT_EQ(pages.CachedNumbers(), (std::vector<std::int32_t>{1, 3, 5}));
  pages.Use(3);
  EXPECT_EQ(pages.reads[3], 1);
  EXPECT_EQ(pages.reads[1], 2);
}

TEST(PageCacheOrderTest, AllHeldPagesStayAndLaterReleasesShrinkTheCache) {
  CountingMemoryPages pages(2);
  std::vector<PageRef> held;
  for (std::int32_t n = 1; n <= 4; ++n) held.push_back(PageRef::Get(pages, 1, n, false, kAnyPageType));
  EXPECT_EQ(pages.Cache().Count(), 4);
  held[2].Release();  // 3 is released first, yet 1 and 2 are older: still held, so 3 goes
  EXPECT_EQ(pages.CachedNumbers(), (std::vector<std::int32_t>{1, 2, 4}));
  held[0].Release();
  EXPECT_EQ(pages.CachedNumbers(), (std::vector<std::int32_t>{2, 4}));
}

TEST(PageCacheOrderTest, FailedReadLeavesNoPageInTheUseOrder) {
  CountingMemoryPages pages(1);
  pages.Use(1);
  EXPECT_THROW(pages.Use(9), EMVRException);
  pages.Use(2);
  EXPECT_EQ(pages.CachedNumbers(), (std::vector<std::int32_t>{2}));
}

TEST(SortedPageListOrderTest, TouchRefusesPagesNoLongerOrNeverListed) {
  CountingMemoryPages pages(10);
  TMVRSortedPageList list, other;
  list.Add(std::make_unique<TMVRPage>(pages, 1, 0));
  list.Add(std::make_unique<TMVRPage>(pages, 2, 0));
  other.Add(std::make_unique<TMVRPage>(pages, 1, 0));
  std::unique_ptr<TMVRPage> gone = list.Delete(2);
  for (const TMVRPage* page : {gone.get(), other.FindPage(1)}) {
    try {
      list.Touch(*page);
      ADD_FAILURE() << "Touch accepted a page of another list";
    } catch (const EMVRException& e) {
      EXPECT_EQ(e.NativeError(), 20167);
    }
  }
  // The deleted page left the use order: the remaining page is the oldest.
  EXPECT_EQ(list.OldestUnused()->page_no, 1);
  EXPECT_EQ(list.FindOldest()->page_no, 1);
}

}  // namespace
}  // namespace mvr

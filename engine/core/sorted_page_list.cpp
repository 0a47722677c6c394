#include "engine/core/sorted_page_list.h"

#include <algorithm>
#include <new>

#include "engine/common/mvr_exception.h"

namespace mvr {

// Gives the first position whose key is not below page_no. With keys 3, 7, 9, asking for 8 gives 2
// and asking for 10 gives 3, the size, so Find has to test both the bound and equality.
std::size_t TMVRSortedPageList::LowerBound(std::int32_t page_no) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), page_no,
                             [](const Item& item, std::int32_t key) { return item.key < key; });
  return static_cast<std::size_t>(it - items_.begin());
}

std::int32_t TMVRSortedPageList::Find(std::int32_t page_no) const {
  std::size_t at = LowerBound(page_no);
  if (at < items_.size() && items_[at].key == page_no) return static_cast<std::int32_t>(at);
  return -1;
}

void TMVRSortedPageList::Remember(std::int32_t page_no, TMVRPage* page) const noexcept {
  // Without memory for the table, lookups search as before.
  if (!recent_) recent_.reset(new (std::nothrow) Recent[kRecentSlots]);
  if (recent_) recent_[RecentSlot(page_no)] = Recent{page_no, page};
}

TMVRPage* TMVRSortedPageList::FindPage(std::int32_t page_no) const {
  // A session's own list is empty while it only reads.
  if (items_.empty()) return nullptr;
  if (recent_) {
    const Recent& recent = recent_[RecentSlot(page_no)];
    if (recent.page != nullptr && recent.key == page_no) return recent.page;
  }
  std::int32_t at = Find(page_no);
  if (at < 0) return nullptr;
  TMVRPage* page = At(at);
  Remember(page_no, page);
  return page;
}

void TMVRSortedPageList::LinkNewest(TMVRPage& page) noexcept {
  page.lru_older_ = newest_;
  page.lru_newer_ = nullptr;
  if (newest_ != nullptr) newest_->lru_newer_ = &page;
  newest_ = &page;
  if (oldest_ == nullptr) oldest_ = &page;
}

// A missing neighbour means the page is at that end of the chain, so the list's end pointer moves
// instead.
void TMVRSortedPageList::Unlink(TMVRPage& page) noexcept {
  if (page.lru_older_ != nullptr)
    page.lru_older_->lru_newer_ = page.lru_newer_;
  else
    oldest_ = page.lru_newer_;
  if (page.lru_newer_ != nullptr)
    page.lru_newer_->lru_older_ = page.lru_older_;
  else
    newest_ = page.lru_older_;
  page.lru_older_ = nullptr;
  page.lru_newer_ = nullptr;
}

TMVRPage* TMVRSortedPageList::Add(std::unique_ptr<TMVRPage> page) {
  std::int32_t key = page->page_no;
  std::size_t at = LowerBound(key);
  TMVRPage* raw = page.get();
  raw->list = this;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), Item{key, std::move(page)});
  raw->lru_stamp_ = ++use_clock_;
  LinkNewest(*raw);
  Remember(key, raw);
  return raw;
}

void TMVRSortedPageList::Touch(const TMVRPage& page) {
  if (page.list != this) throw EMVRException(20167, "Page not found");
  // Only this list's own pages carry this list as theirs, so the cast gives
  // back the object the list owns.
  TMVRPage& listed = const_cast<TMVRPage&>(page);
  listed.lru_stamp_ = ++use_clock_;
  // The newest page needs only its fresh stamp; its place in the chain is already right.
  if (newest_ != &listed) {
    Unlink(listed);
    LinkNewest(listed);
  }
}

std::unique_ptr<TMVRPage> TMVRSortedPageList::Delete(std::int32_t page_no) {
  if (items_.empty()) throw EMVRException(20165, "TSortedPageList.Delete - no elements in array!");
  std::int32_t at = Find(page_no);
  if (at < 0) {
    throw EMVRException(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        {page_no, Count()});
  }
  auto it = items_.begin() + at;
  std::unique_ptr<TMVRPage> page = std::move(it->page);
  items_.erase(it);
  if (recent_ && recent_[RecentSlot(page_no)].page == page.get()) recent_[RecentSlot(page_no)] = Recent{};
  Unlink(*page);
  page->list = nullptr;
  return page;
}

TMVRPage* TMVRSortedPageList::FindOldest() {
  TMVRPage* oldest = nullptr;
  for (const Item& item : items_) {
    if (oldest == nullptr || item.page->lru_stamp_ < last_oldest_stamp_) {
      oldest = item.page.get();
      last_oldest_stamp_ = item.page->lru_stamp_;
    }
  }
  return oldest;
}

TMVRPage* TMVRSortedPageList::FindOlderThanLast() {
  for (const Item& item : items_) {
    if (item.page->lru_stamp_ < last_oldest_stamp_) {
      last_oldest_stamp_ = item.page->lru_stamp_;
      return item.page.get();
    }
  }
  return nullptr;
}

// With use counts 1, 2, 0 from oldest to newest, two steps reach the third page; if all are held
// the walk ends at nullptr.
TMVRPage* TMVRSortedPageList::OldestUnused() const noexcept {
  TMVRPage* page = oldest_;
  while (page != nullptr && page->use_count > 0) page = page->lru_newer_;
  return page;
}

void TMVRSortedPageList::Clear() {
  recent_.reset();
  items_.clear();
  oldest_ = nullptr;
  newest_ = nullptr;
}

}  // namespace mvr

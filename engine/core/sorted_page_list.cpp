#include "engine/core/sorted_page_list.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"

namespace mvr {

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

TMVRPage* TMVRSortedPageList::FindPage(std::int32_t page_no) const {
  std::int32_t at = Find(page_no);
  return at < 0 ? nullptr : At(at);
}

TMVRPage* TMVRSortedPageList::Add(std::unique_ptr<TMVRPage> page) {
  std::int32_t key = page->page_no;
  std::size_t at = LowerBound(key);
  TMVRPage* raw = page.get();
  raw->list = this;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), Item{key, std::move(page), ++use_clock_});
  return raw;
}

void TMVRSortedPageList::Touch(const TMVRPage& page) {
  std::int32_t at = Find(page.page_no);
  if (at < 0 || At(at) != &page) throw EMVRException(20167, "Page not found");
  items_[static_cast<std::size_t>(at)].stamp = ++use_clock_;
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
  page->list = nullptr;
  return page;
}

TMVRPage* TMVRSortedPageList::FindOldest() {
  TMVRPage* oldest = nullptr;
  for (const Item& item : items_) {
    if (oldest == nullptr || item.stamp < last_oldest_stamp_) {
      oldest = item.page.get();
      last_oldest_stamp_ = item.stamp;
    }
  }
  return oldest;
}

TMVRPage* TMVRSortedPageList::FindOlderThanLast() {
  for (const Item& item : items_) {
    if (item.stamp < last_oldest_stamp_) {
      last_oldest_stamp_ = item.stamp;
      return item.page.get();
    }
  }
  return nullptr;
}

void TMVRSortedPageList::Clear() { items_.clear(); }

}  // namespace mvr

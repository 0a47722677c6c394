// TMVRSortedPageList: a set of pages ordered by page number, each with a
// 64-bit last-use stamp from the list's own clock. The list owns its pages.
// Lookups are binary searches. Besides the number order the list keeps its
// pages linked in stamp order (least recently used first), so that the
// oldest page is found without a scan. FindPage looks in a small table
// indexed by the low bits of the page number before it searches: a walk that
// alternates between pages (an index leaf and the records it names) finds
// them without a search. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "engine/core/page.h"

namespace mvr {

class TMVRSortedPageList {
 public:
  TMVRSortedPageList() = default;
  TMVRSortedPageList(const TMVRSortedPageList&) = delete;
  TMVRSortedPageList& operator=(const TMVRSortedPageList&) = delete;

  // Position of `page_no`, or -1.
  std::int32_t Find(std::int32_t page_no) const;
  // The page with that number, or nullptr.
  TMVRPage* FindPage(std::int32_t page_no) const;
  // Takes ownership; stamps it with the next clock value. The number must not be listed.
  TMVRPage* Add(std::unique_ptr<TMVRPage> page);
  // Restamps a listed page (no search: the page knows its list); raises 20167
  // when it is not in the list.
  void Touch(const TMVRPage& page);
  // Removes the entry and hands the page back. Raises 20165 on an empty list
  // and 20166 when the number is not listed.
  std::unique_ptr<TMVRPage> Delete(std::int32_t page_no);
  // The page with the smallest stamp, or nullptr; remembers that stamp.
  TMVRPage* FindOldest();
  // The first page (by number) older than the last one found, or nullptr.
  TMVRPage* FindOlderThanLast();
  // The page with the smallest stamp among those nobody holds (use count 0
  // or below), or nullptr. Walks the use order, so it costs one step per
  // held page older than the answer.
  TMVRPage* OldestUnused() const noexcept;
  // Frees every page.
  void Clear();

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  TMVRPage* At(std::int32_t index) const { return items_[static_cast<std::size_t>(index)].page.get(); }
  std::int64_t StampOf(std::int32_t index) const { return At(index)->lru_stamp_; }

 private:
  struct Item {
    std::int32_t key;
    std::unique_ptr<TMVRPage> page;
  };
  // A direct-mapped table of pages found or added; a slot is emptied when
  // its page leaves the list.
  struct Recent {
    std::int32_t key = -1;
    TMVRPage* page = nullptr;
  };
  static constexpr std::size_t kRecentSlots = 2048;
  static std::size_t RecentSlot(std::int32_t page_no) noexcept {
    return static_cast<std::uint32_t>(page_no) & (kRecentSlots - 1);
  }
  void Remember(std::int32_t page_no, TMVRPage* page) const noexcept;

  std::size_t LowerBound(std::int32_t page_no) const;
  void LinkNewest(TMVRPage& page) noexcept;
  void Unlink(TMVRPage& page) noexcept;

  // A deque: inserting or erasing moves only the shorter side, so the
  // common patterns (new numbers at the end, oldest low numbers leaving at
  // the front) cost O(1).
  std::deque<Item> items_;
  // Allocated with the first page found or added.
  mutable std::unique_ptr<Recent[]> recent_;
  TMVRPage* oldest_ = nullptr;
  TMVRPage* newest_ = nullptr;
  std::int64_t use_clock_ = 0;
  std::int64_t last_oldest_stamp_ = 0;
};

}  // namespace mvr

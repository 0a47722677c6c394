/*
 * Stores pages as byte copies in a map keyed by page number. AllocatePage gives a number and a
 * zeroed buffer, but the map gains an entry only in WritePage, so ReadPage returns false for a
 * number not yet written. Freed numbers are reused, last freed first, before the counter grows.
 */
#include "engine/core/temporary_page_manager.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {

TMVRTemporaryPageManager::TMVRTemporaryPageManager(std::uint16_t page_size, std::uint16_t page_header_size,
                                                   bool in_memory)
    : TMVRPageManager(TMVRPageManager::DefaultCacheCapacity()), in_memory_(in_memory) {
  SetGeometry(page_size, page_header_size);
}

TMVRTemporaryPageManager::~TMVRTemporaryPageManager() = default;

void TMVRTemporaryPageManager::AllocatePage(TMVRPage& page) {
  if (!free_page_nos_.empty()) {
    page.page_no = free_page_nos_.back();
    free_page_nos_.pop_back();
  } else {
    // Checked before the increment, which would overflow a signed integer.
    if (next_page_no_ == INT32_MAX) {
      throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s",
                          {"temporary page numbers exhausted"});
    }
    page.page_no = next_page_no_++;
  }
  page.AllocateBuffer();
  std::fill(page.Header(), page.Header() + PageSize(), std::uint8_t{0});
  SetPageCount(next_page_no_);
}

void TMVRTemporaryPageManager::FreePage(std::int32_t page_no) {
  // The range test also accepts a number that was allocated but never written, which the map does
  // not know.
  if (pages_.erase(page_no) > 0 || (page_no > 0 && page_no < next_page_no_)) {
    // Listing a number twice would let two later allocations share it.
    if (std::find(free_page_nos_.begin(), free_page_nos_.end(), page_no) == free_page_nos_.end()) {
      free_page_nos_.push_back(page_no);
    }
  }
}

bool TMVRTemporaryPageManager::ReadPage(TMVRPage& page) {
  const auto it = pages_.find(page.page_no);
  if (it == pages_.end()) return false;
  if (!page.HasBuffer()) page.AllocateBuffer();
  std::copy(it->second.begin(), it->second.end(), page.Header());
  return true;
}

void TMVRTemporaryPageManager::WritePage(TMVRPage& page) {
  pages_[page.page_no].assign(page.Header(), page.Header() + PageSize());
}

}  // namespace mvr

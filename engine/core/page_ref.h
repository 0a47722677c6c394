// PageRef: the RAII hold on one page taken from a page manager. The page is
// handed back (ReleasePage) when the PageRef is destroyed or reset, on every
// path. Move-only; not thread-safe.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/core/page_manager.h"

namespace mvr {

class PageRef {
 public:
  PageRef() = default;
  // Takes over one hold on `page` (from GetPage / AddPage).
  explicit PageRef(TMVRPage* page) noexcept : page_(page) {}
  PageRef(PageRef&& other) noexcept : page_(std::exchange(other.page_, nullptr)) {}
  PageRef& operator=(PageRef&& other) noexcept {
    if (this != &other) {
      Release();
      page_ = std::exchange(other.page_, nullptr);
    }
    return *this;
  }
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  ~PageRef() { Release(); }

  // GetPage, raising as it does.
  static PageRef Get(TMVRPageManager& manager, std::int32_t session_id, std::int32_t page_no,
                     bool check_current, std::uint16_t expected_type) {
    return PageRef(manager.GetPage(session_id, page_no, check_current, expected_type));
  }
  // AddPage, raising as it does.
  static PageRef Add(TMVRPageManager& manager, std::int32_t session_id, std::uint16_t page_type) {
    return PageRef(manager.AddPage(session_id, page_type));
  }

  TMVRPage* get() const noexcept { return page_; }
  TMVRPage* operator->() const noexcept { return page_; }
  TMVRPage& operator*() const noexcept { return *page_; }
  explicit operator bool() const noexcept { return page_ != nullptr; }

  // Marks the page changed, so that its release keeps the change for the session.
  void MarkDirty() noexcept { page_->dirty = true; }
  // Writes a page the session added to the medium now and ends the hold
  // (TMVRPageManager::WriteAddedPage); on an error the hold stays.
  void WriteAhead() {
    page_->PageManager().WriteAddedPage(*page_);
    page_ = nullptr;
  }
  void Release() noexcept {
    if (page_ == nullptr) return;
    TMVRPage* page = std::exchange(page_, nullptr);
    page->PageManager().ReleasePage(*page);
  }

 private:
  TMVRPage* page_ = nullptr;
};

}  // namespace mvr

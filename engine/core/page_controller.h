// TMVRPageController: the base of objects that interpret the bytes of one
// page held from a page manager (the B-tree page, for one). It holds the page
// and adds no behaviour; the holder keeps the page taken while the controller
// is in use. Not thread-safe.
#pragma once

#include "engine/core/page.h"

namespace mvr {

class TMVRPageController {
 public:
  explicit TMVRPageController(TMVRPage* page = nullptr) noexcept : page_(page) {}
  virtual ~TMVRPageController() = default;

  TMVRPage* Page() const noexcept { return page_; }
  void SetPage(TMVRPage* page) noexcept { page_ = page; }

 private:
  TMVRPage* page_;
};

}  // namespace mvr

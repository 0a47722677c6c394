// The B-tree page access over a table's page manager: tree pages are pages
// of type 12 fetched for one session through the page cache. The manager
// must outlive the store; not synchronised (the database lock applies).
#pragma once

#include "engine/core/btree/btree_page_store.h"

namespace mvr {

class TMVRPageManager;

class TMVRPageManagerBTreeStore final : public TMVRBTreePageStore {
 public:
  explicit TMVRPageManagerBTreeStore(TMVRPageManager& manager) : manager_(manager) {}

  std::int32_t PageDataSize() const override;
  // Raises the page manager's errors (20299 read failure, 20153 not a tree
  // page, 20090 held by another session).
  TMVRBTreePageHandle GetPage(std::int32_t session, std::int32_t page_no) override;
  TMVRBTreePageHandle AddPage(std::int32_t session) override;
  void ReleasePage(const TMVRBTreePageHandle& page, bool dirty) noexcept override;
  void RemovePage(std::int32_t session, std::int32_t page_no) override;

 private:
  TMVRPageManager& manager_;
};

}  // namespace mvr

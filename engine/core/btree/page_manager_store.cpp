/*
 * Adapts the table's page manager to the tree's page interface: a page that is fetched or added
 * travels in the handle's token and comes back through it on release.
 */
#include "engine/core/btree/page_manager_store.h"

#include <cstring>

#include "engine/core/page.h"
#include "engine/core/page_manager.h"

namespace mvr {

std::int32_t TMVRPageManagerBTreeStore::PageDataSize() const { return manager_.PageDataSize(); }

TMVRBTreePageHandle TMVRPageManagerBTreeStore::GetPage(std::int32_t session, std::int32_t page_no) {
  TMVRPage* page = manager_.GetPage(session, page_no, true, kTableIndexPageType);
  return TMVRBTreePageHandle{page, page->Data(), page_no};
}

TMVRBTreePageHandle TMVRPageManagerBTreeStore::AddPage(std::int32_t session) {
  TMVRPage* page = manager_.AddPage(session, kTableIndexPageType);
  std::memset(page->Data(), 0, manager_.PageDataSize());
  return TMVRBTreePageHandle{page, page->Data(), page->page_no};
}

void TMVRPageManagerBTreeStore::ReleasePage(const TMVRBTreePageHandle& handle, bool dirty) noexcept {
  auto* page = static_cast<TMVRPage*>(handle.token);
  // The mark is only ever set here, so a release without changes keeps one set earlier, and it is
  // set while the page is still held.
  if (dirty) page->dirty = true;
  manager_.ReleasePage(*page);
}

void TMVRPageManagerBTreeStore::RemovePage(std::int32_t session, std::int32_t page_no) {
  manager_.RemovePage(session, page_no);
}

}  // namespace mvr

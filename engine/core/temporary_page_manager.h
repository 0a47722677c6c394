// TMVRTemporaryPageManager: the page manager each open table keeps for the
// session-private temporary indexes of its cursors. Its pages live in memory
// only: they are never written to the database file, never shared with other
// processes and gone when the manager is destroyed. The page cache, session
// lists, commit and rollback are the base class's.
//
// Owned by the table; not synchronised (the table's lock applies).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/core/page_manager.h"

namespace mvr {

class TMVRTemporaryPageManager final : public TMVRPageManager {
 public:
  // Pages of `page_size` bytes with a `page_header_size`-byte header, as the
  // table's database file has them. `in_memory` records the table's
  // temporary-storage option; both settings keep the pages in memory.
  TMVRTemporaryPageManager(std::uint16_t page_size, std::uint16_t page_header_size, bool in_memory);
  ~TMVRTemporaryPageManager() override;

  void AllocatePage(TMVRPage& page) override;
  void FreePage(std::int32_t page_no) override;
  bool ReadPage(TMVRPage& page) override;
  void WritePage(TMVRPage& page) override;

  bool InMemory() const noexcept { return in_memory_; }
  // Pages written and not freed.
  std::size_t StoredPageCount() const noexcept { return pages_.size(); }

 private:
  bool in_memory_;
  std::int32_t next_page_no_ = 1;
  std::vector<std::int32_t> free_page_nos_;
  std::map<std::int32_t, std::vector<std::uint8_t>> pages_;
};

}  // namespace mvr

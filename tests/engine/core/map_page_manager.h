// A page manager over a map of whole pages (header included), for tests of
// the layers above the page cache. Freed pages vanish from the medium; with
// `reuse_freed` their numbers are handed out again, lowest first. Counts
// medium reads and lists the pages written and freed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/core/page.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"

namespace mvr::testing {

class MapPageManager : public TMVRPageManager {
 public:
  explicit MapPageManager(std::uint16_t page_size = 128, std::int32_t capacity = 16)
      : TMVRPageManager(capacity) {
    SetGeometry(page_size, page_header::kPageHeaderSize);
  }
  ~MapPageManager() override {
    for (std::int32_t session : {0, 1, -2}) Rollback(session);
  }

  // Puts a page of `type` with an initial header and zero data on the medium.
  void Store(std::int32_t page_no, std::uint16_t type) {
    std::vector<std::uint8_t> bytes(PageSize(), 0);
    if (bytes.size() < page_header::kPageHeaderSize)
      return;  // unreachable: the constructor sets the geometry
    page_header::Initialize(bytes.data());
    page_header::SetType(bytes.data(), type);
    medium[page_no] = bytes;
  }

  void AllocatePage(TMVRPage& page) override {
    if (reuse_freed && !free_pages.empty()) {
      page.page_no = *free_pages.begin();
      free_pages.erase(free_pages.begin());
    } else {
      page.page_no = next_page_no++;
    }
    page.AllocateBuffer();
  }
  void FreePage(std::int32_t page_no) override {
    medium.erase(page_no);
    freed.push_back(page_no);
    if (reuse_freed) free_pages.insert(page_no);
  }
  bool ReadPage(TMVRPage& page) override {
    ++reads;
    auto it = medium.find(page.page_no);
    if (it == medium.end()) return false;
    if (!page.HasBuffer()) page.AllocateBuffer();
    std::copy(it->second.begin(), it->second.end(), page.Header());
    page.freshly_read = true;
    return true;
  }
  void WritePage(TMVRPage& page) override {
    medium[page.page_no].assign(page.Header(), page.Header() + PageSize());
    written.push_back(page.page_no);
  }

  // The stored bytes of a committed page, for inspection and damage. The
  // cached copies are dropped first, so the next fetch reads the medium:
  // call it only while no page is held and no change is pending.
  std::uint8_t* StoredData(std::int32_t page_no) { return StoredHeader(page_no) + PageHeaderSize(); }
  std::uint8_t* StoredHeader(std::int32_t page_no) {
    ClearAllPages();
    return medium.at(page_no).data();
  }

  std::map<std::int32_t, std::vector<std::uint8_t>> medium;
  std::set<std::int32_t> free_pages;
  std::vector<std::int32_t> freed;
  std::vector<std::int32_t> written;
  std::int32_t next_page_no = 1;
  bool reuse_freed = false;
  long reads = 0;
};

}  // namespace mvr::testing

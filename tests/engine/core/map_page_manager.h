// A page manager over a map of whole pages (header included), for tests of
// the layers above the page cache. Freed pages vanish from the medium.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/core/page.h"
#include "engine/core/page_manager.h"

namespace mvr::testing {

class MapPageManager final : public TMVRPageManager {
 public:
  explicit MapPageManager(std::uint16_t page_size = 128, std::int32_t capacity = 16)
      : TMVRPageManager(capacity) {
    SetGeometry(page_size, 40);
  }
  ~MapPageManager() override {
    for (std::int32_t session : {0, 1, -2}) Rollback(session);
  }
  void AllocatePage(TMVRPage& page) override {
    page.page_no = next_page_no++;
    page.AllocateBuffer();
  }
  void FreePage(std::int32_t page_no) override {
    medium.erase(page_no);
    freed.push_back(page_no);
  }
  bool ReadPage(TMVRPage& page) override {
    ++reads;
    auto it = medium.find(page.page_no);
    if (it == medium.end()) return false;
    if (!page.HasBuffer()) page.AllocateBuffer();
    std::copy(it->second.begin(), it->second.end(), page.Header());
    return true;
  }
  void WritePage(TMVRPage& page) override {
    medium[page.page_no].assign(page.Header(), page.Header() + PageSize());
  }

  std::map<std::int32_t, std::vector<std::uint8_t>> medium;
  std::vector<std::int32_t> freed;
  std::int32_t next_page_no = 1;
  long reads = 0;
};

}  // namespace mvr::testing

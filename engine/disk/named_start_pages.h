// NamedStartPages: the start pages that the root structures of a database
// name — the fixed system directory page, the files its entries point to, and
// the three files of every table in the table list — as they were last read
// or written by this process. The write road asks it before it frees the tail
// of an internal file: a page named as the start of another file is never a
// page of this one, whatever a damaged NextPageNo says.
//
// In a shared database another process may add tables after the last load;
// their pages are then unknown here until the table list is read again.
// Owned by the disk page manager; not thread-safe.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace mvr {

class NamedStartPages {
 public:
  enum class Source : std::size_t { kSystemDirectory = 0, kTableList = 1 };

  // Replaces the pages that `source` names.
  void Replace(Source source, std::vector<std::int32_t> pages) {
    by_source_[static_cast<std::size_t>(source)] = std::move(pages);
  }
  void Clear() {
    for (auto& pages : by_source_) pages.clear();
  }
  bool Contains(std::int32_t page_no) const {
    for (const auto& pages : by_source_) {
      if (std::find(pages.begin(), pages.end(), page_no) != pages.end()) return true;
    }
    return false;
  }
  const std::vector<std::int32_t>& Pages(Source source) const {
    return by_source_[static_cast<std::size_t>(source)];
  }

 private:
  std::array<std::vector<std::int32_t>, 2> by_source_;
};

}  // namespace mvr

// An in-memory page store for tree tests: pages live in a map, numbers are
// handed out upwards, removed pages vanish at once. Counts outstanding holds
// so tests can assert that every page went back.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/core/btree/btree_page_store.h"

namespace mvr::testing {

class MemoryPageStore final : public TMVRBTreePageStore {
 public:
  explicit MemoryPageStore(std::int32_t page_data_size, std::int32_t first_page_no = 1)
      : page_data_size_(page_data_size), next_page_no_(first_page_no) {}

  std::int32_t PageDataSize() const override { return page_data_size_; }

  TMVRBTreePageHandle GetPage(std::int32_t /*session*/, std::int32_t page_no) override {
    auto it = pages_.find(page_no);
    if (it == pages_.end()) {
      throw EMVRException(20299, "Error reading database file page. Page No: %d, type %d", {page_no, 12});
    }
    ++held_;
    ++fetches_;
    return TMVRBTreePageHandle{nullptr, it->second.data(), page_no};
  }

  TMVRBTreePageHandle AddPage(std::int32_t /*session*/) override {
    const std::int32_t page_no = next_page_no_++;
    auto& bytes = pages_[page_no];
    bytes.assign(static_cast<std::size_t>(page_data_size_), 0);
    ++held_;
    return TMVRBTreePageHandle{nullptr, bytes.data(), page_no};
  }

  void ReleasePage(const TMVRBTreePageHandle& page, bool dirty) noexcept override {
    --held_;
    if (dirty) dirty_.insert(page.page_no);
  }

  void RemovePage(std::int32_t /*session*/, std::int32_t page_no) override {
    pages_.erase(page_no);
    removed_.push_back(page_no);
  }

  // Raw access for building damaged trees.
  std::vector<std::uint8_t>& Page(std::int32_t page_no) { return pages_.at(page_no); }
  std::size_t PageCount() const { return pages_.size(); }
  int Held() const { return held_; }
  long Fetches() const { return fetches_; }
  const std::vector<std::int32_t>& Removed() const { return removed_; }

 private:
  std::int32_t page_data_size_;
  std::int32_t next_page_no_;
  std::map<std::int32_t, std::vector<std::uint8_t>> pages_;
  std::set<std::int32_t> dirty_;
  std::vector<std::int32_t> removed_;
  int held_ = 0;
  long fetches_ = 0;
};

// Runs `f` and returns the native code it raised, 0 when it raised nothing.
template <typename F>
std::int32_t NativeCodeOf(F&& f) {
  try {
    f();
  } catch (const EMVRException& error) {
    return error.NativeError();
  }
  return 0;
}

}  // namespace mvr::testing

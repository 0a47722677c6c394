// TMVRKeyPath: the position of one leaf entry as the pages from the root
// down. It holds page numbers, never fetched pages, so nothing stays held
// between two tree calls. A plain value; copy freely.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace mvr {

class TMVRKeyPath {
 public:
  static constexpr std::int32_t kMaxDepth = 32;

  struct Level {
    std::int32_t page_no = -1;
    std::int32_t index = 0;
    std::int32_t count = 0;
  };

  TMVRKeyPath() = default;
  // Copies the levels in use only: a walk copies paths at every step.
  TMVRKeyPath(const TMVRKeyPath& other) : depth_(other.depth_) {
    std::copy_n(other.levels_.begin(), depth_, levels_.begin());
  }
  TMVRKeyPath& operator=(const TMVRKeyPath& other) {
    depth_ = other.depth_;
    std::copy_n(other.levels_.begin(), depth_, levels_.begin());
    return *this;
  }

  void Clear() { depth_ = 0; }
  void Assign(const TMVRKeyPath& other) { *this = other; }
  std::int32_t Depth() const { return depth_; }
  bool Empty() const { return depth_ == 0; }
  // Appends a level; a tree deeper than kMaxDepth raises kIndexTreeTooDeep.
  void Push(std::int32_t page_no, std::int32_t index, std::int32_t count);
  void Pop() { --depth_; }
  Level& At(std::int32_t level) { return levels_[static_cast<std::size_t>(level)]; }
  const Level& At(std::int32_t level) const { return levels_[static_cast<std::size_t>(level)]; }
  Level& Leaf() { return At(depth_ - 1); }
  const Level& Leaf() const { return At(depth_ - 1); }
  // The deepest level above the leaf whose entry has a neighbour to the
  // right (or left) within its page; -1 when there is none.
  std::int32_t MovableLevel(bool right) const;

 private:
  std::array<Level, kMaxDepth> levels_{};
  std::int32_t depth_ = 0;
};

}  // namespace mvr

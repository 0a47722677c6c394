// The PPM model's memory: one block of the engine memory manager carved into
// 12-byte units, handed out in 38 size classes (1, 2, 3, 4, 6, 8, 10, 12, 15,
// 18, 21, 24, then 28 to 128 units in steps of 4) from per-class free lists.
//
// Block layout (offsets are 32-bit byte offsets into the block):
//   0 .. 11          guard unit, never handed out, so offset 0 means "none"
//   12 .. 12+196607  reserve of 128 x 128 units, released once, the first
//                    time the free space runs out after an Init
//   then             units handed out upwards (LowUnit) for state lists and
//                    downwards (HighUnit) for contexts, until they meet
// Contexts come from the top, state lists from the bottom; freed blocks go to
// the free list of their class and are never merged. A request that cannot be
// met returns 0; the model then starts afresh.
//
// Owns its memory (released on destruction). Not thread-safe; one per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/common/memory_manager.h"

namespace mvr::ppm {

inline constexpr std::uint32_t kUnitSize = 12;
inline constexpr int kIndexCount = 38;
inline constexpr int kMaxUnits = 128;

class SubAllocator {
 public:
  // Takes `heap_bytes` (plus the guard unit) from the engine memory manager;
  // raises its exception when the memory cannot be had.
  explicit SubAllocator(std::size_t heap_bytes);
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;

  // Forgets every allocation: empty free lists, reserve restored.
  void Init();

  std::uint8_t* Base() { return memory_.data(); }
  const std::uint8_t* Base() const { return memory_.data(); }

  // One unit for a context; 0 when out of memory.
  std::uint32_t AllocContext();
  // A block of at least `units` (1..128) units; 0 when out of memory.
  std::uint32_t AllocUnits(int units);
  // Grows a block of `old_units` to hold one unit more; moves it when its
  // class changes. 0 (old block kept) when out of memory.
  std::uint32_t ExpandUnits(std::uint32_t offset, int old_units);
  // Shrinks a block of `old_units` to `new_units`; may move it.
  std::uint32_t ShrinkUnits(std::uint32_t offset, int old_units, int new_units);
  void FreeUnits(std::uint32_t offset, int units);

 private:
  std::uint32_t Bytes(int index) const { return kUnitSize * index_to_units_[index]; }
  int IndexOf(int units) const { return units_to_index_[units - 1]; }
  void InsertNode(std::uint32_t offset, int index);
  std::uint32_t RemoveNode(int index);
  void SplitBlock(std::uint32_t offset, int old_index, int new_index);
  std::uint32_t AllocUnitsRare(int index);

  EngineBuffer memory_;
  std::uint32_t heap_end_ = 0;
  std::uint32_t low_unit_ = 0;
  std::uint32_t high_unit_ = 0;
  std::uint32_t last_breath_ = 0;  // start of the unreleased reserve, 0 once released
  std::uint32_t free_list_[kIndexCount] = {};
  std::uint8_t index_to_units_[kIndexCount] = {};
  std::uint8_t units_to_index_[kMaxUnits] = {};
};

}  // namespace mvr::ppm

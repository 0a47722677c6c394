/*
 * Hands out blocks of whole units as offsets into one buffer. AllocUnits tries the free list of
 * its class, then the gap between low_unit_ and high_unit_, then AllocUnitsRare, which releases
 * the reserve and cuts up larger blocks; AllocContext tries the top of the gap first. No size is
 * stored with a block, so callers must pass back the unit count it holds. Init makes all earlier
 * offsets meaningless.
 */
#include "engine/compression/ppm/sub_allocator.h"

#include "engine/compression/ppm/ppm_error.h"

namespace mvr::ppm {

namespace {

constexpr std::uint32_t kHeapStart = kUnitSize;  // after the guard unit
constexpr std::uint32_t kReserveBlocks = 128;
constexpr std::uint32_t kReserveBytes = kReserveBlocks * kMaxUnits * kUnitSize;

}  // namespace

SubAllocator::SubAllocator(std::size_t heap_bytes) : memory_(heap_bytes + kUnitSize) {
  if (heap_bytes < kReserveBytes + kMaxUnits * kUnitSize || heap_bytes > 0xFFFFFFFFu - 2 * kUnitSize) {
    Fail("model memory size out of range");
  }
  // Rounding down to whole units keeps low_unit_ and high_unit_ a multiple of 12 apart, so
  // AllocContext can test for a gap by plain inequality.
  heap_end_ = kHeapStart + kUnitSize * static_cast<std::uint32_t>(heap_bytes / kUnitSize);
  int index = 0;
  for (int i = 0; i < 4; ++i) index_to_units_[index++] = static_cast<std::uint8_t>(1 + i);
  for (int i = 0; i < 4; ++i) index_to_units_[index++] = static_cast<std::uint8_t>(6 + 2 * i);
  for (int i = 0; i < 4; ++i) index_to_units_[index++] = static_cast<std::uint8_t>(15 + 3 * i);
  while (index < kIndexCount) {
    index_to_units_[index] = static_cast<std::uint8_t>(28 + 4 * (index - 12));
    ++index;
  }
  // Maps a unit count to the smallest class that holds it: 5 units give index 4, a block of 6.
  for (int units = 1, k = 0; units <= kMaxUnits; ++units) {
    if (index_to_units_[k] < units) ++k;
    units_to_index_[units - 1] = static_cast<std::uint8_t>(k);
  }
  Init();
}

void SubAllocator::Init() {
  std::memset(free_list_, 0, sizeof(free_list_));
  last_breath_ = kHeapStart;
  low_unit_ = kHeapStart + kReserveBytes;
  high_unit_ = heap_end_;
}

// The link overwrites the first four bytes of the block, so contents still needed must be copied
// out before this call.
void SubAllocator::InsertNode(std::uint32_t offset, int index) {
  std::memcpy(memory_.data() + offset, &free_list_[index], sizeof(std::uint32_t));
  free_list_[index] = offset;
}

// The list must not be empty: callers test its head first.
std::uint32_t SubAllocator::RemoveNode(int index) {
  std::uint32_t offset = free_list_[index];
  std::memcpy(&free_list_[index], memory_.data() + offset, sizeof(std::uint32_t));
  return offset;
}

// Puts the tail of a block of class `old_index` beyond the first
// `new_index`-class part on the free lists, in at most two pieces.
void SubAllocator::SplitBlock(std::uint32_t offset, int old_index, int new_index) {
  // Cutting 128 units down to 1 leaves 127, which is no class, so 124 units go to one list and 3
  // to another. Neighbouring classes differ by at most 4, so what remains after the first piece is
  // 1 to 3 units and fits a class exactly.
  int diff = index_to_units_[old_index] - index_to_units_[new_index];
  std::uint32_t tail = offset + Bytes(new_index);
  int index = IndexOf(diff);
  if (index_to_units_[index] != diff) {
    --index;
    InsertNode(tail, index);
    tail += Bytes(index);
    diff -= index_to_units_[index];
  }
  InsertNode(tail, IndexOf(diff));
}

std::uint32_t SubAllocator::AllocContext() {
  if (high_unit_ != low_unit_) {
    high_unit_ -= kUnitSize;
    return high_unit_;
  }
  return AllocUnits(1);
}

std::uint32_t SubAllocator::AllocUnits(int units) {
  int index = IndexOf(units);
  if (free_list_[index] != 0) return RemoveNode(index);
  std::uint32_t bytes = Bytes(index);
  if (high_unit_ - low_unit_ >= bytes) {
    std::uint32_t offset = low_unit_;
    low_unit_ += bytes;
    return offset;
  }
  return AllocUnitsRare(index);
}

// Free space exhausted: release the reserve once, then split a block of a
// larger class. The class asked for itself is not searched again.
std::uint32_t SubAllocator::AllocUnitsRare(int index) {
  if (last_breath_ != 0) {
    std::uint32_t offset = last_breath_;
    for (std::uint32_t i = 0; i < kReserveBlocks; ++i) {
      InsertNode(offset, kIndexCount - 1);
      offset += kMaxUnits * kUnitSize;
    }
    last_breath_ = 0;
  }
  for (int i = index + 1; i < kIndexCount; ++i) {
    if (free_list_[i] != 0) {
      std::uint32_t offset = RemoveNode(i);
      SplitBlock(offset, i, index);
      return offset;
    }
  }
  return 0;
}

std::uint32_t SubAllocator::ExpandUnits(std::uint32_t offset, int old_units) {
  int old_index = IndexOf(old_units);
  // The block may already have room: 5 units occupy a block of 6, while growing from 4 to 5 needs
  // a move.
  if (old_index == IndexOf(old_units + 1)) return offset;
  std::uint32_t moved = AllocUnits(old_units + 1);
  if (moved != 0) {
    std::memmove(memory_.data() + moved, memory_.data() + offset, Bytes(old_index));
    InsertNode(offset, old_index);
  }
  return moved;
}

std::uint32_t SubAllocator::ShrinkUnits(std::uint32_t offset, int old_units, int new_units) {
  int old_index = IndexOf(old_units);
  int new_index = IndexOf(new_units);
  if (old_index == new_index) return offset;
  // Reusing a free block of the smaller class gives the larger one back whole; otherwise the tail
  // is cut off in place. Neither path needs new space, so shrinking cannot run out of memory.
  if (free_list_[new_index] != 0) {
    std::uint32_t moved = RemoveNode(new_index);
    std::memmove(memory_.data() + moved, memory_.data() + offset, Bytes(new_index));
    InsertNode(offset, old_index);
    return moved;
  }
  SplitBlock(offset, old_index, new_index);
  return offset;
}

void SubAllocator::FreeUnits(std::uint32_t offset, int units) { InsertNode(offset, IndexOf(units)); }

}  // namespace mvr::ppm

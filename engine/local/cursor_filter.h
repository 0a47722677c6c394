// TMVRCursorFilter: what a cursor tests its records against besides its
// order: a key range on the leading columns of its index, a filter
// expression, a second filter expression and a row callback. A record
// passes when every test the cursor has passes; they run in that order.
//
// A plain value owned by its cursor; the expressions are shared and
// immutable. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/filter/filter_expression.h"
#include "engine/core/index/range_scan.h"

namespace mvr {

class TMVRBTreeRecordIndex;

// Bounds in record buffers of the table's layout; an empty buffer leaves
// that end open.
struct TMVRKeyRange {
  std::vector<std::uint8_t> Lower;
  std::int32_t LowerPartCount = 0;
  bool LowerExclusive = false;
  std::vector<std::uint8_t> Upper;
  std::int32_t UpperPartCount = 0;
  bool UpperExclusive = false;

  // The search conditions of the two ends (none for an open end).
  std::optional<TMVRSearchCondition> LowerCondition() const;
  std::optional<TMVRSearchCondition> UpperCondition() const;
};

class TMVRCursorFilter {
 public:
  std::optional<TMVRKeyRange> Range;
  std::shared_ptr<const TMVRFilterExpression> Filter;
  std::shared_ptr<const TMVRFilterExpression> SecondFilter;
  std::function<bool(std::span<const std::uint8_t>)> RowCallback;

  // Whether the cursor has any test at all.
  bool Active() const { return Range || Filter || SecondFilter || RowCallback; }
  // Where the record lies against the key range on `index`: -1 before its
  // lower end, 0 inside, 1 after its upper end (0 without a range).
  int RangeSide(std::span<const std::uint8_t> record, TMVRBTreeRecordIndex* index) const;
  // The record tests in their order; a range needs the cursor's index.
  bool Passes(std::span<const std::uint8_t> record, TMVRBTreeRecordIndex* index) const;
};

}  // namespace mvr

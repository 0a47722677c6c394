// What range scans, estimates and duplicate removal of a record index work
// with: a search condition (a bound given by the caller) and the state of
// one range scan. Plain values; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/core/btree/key_path.h"

namespace mvr {

// How an entry's key must stand to the bound's key. kAny accepts every
// entry.
enum class TMVRSearchOperator : std::uint8_t {
  kAny = 0,
  kEqual = 1,
  kLess = 2,
  kGreater = 3,
  kLessOrEqual = 4,
  kGreaterOrEqual = 5,
};

struct TMVRSearchCondition {
  // The bound's values, in the table's record layout; must outlive the call.
  std::span<const std::uint8_t> Record;
  TMVRSearchOperator Operator = TMVRSearchOperator::kAny;
  // Leading key parts that take part.
  std::int32_t PartCount = 1;
  // Text parts compare only on the length of the bound's value.
  bool PartialKey = false;
};

// Made by TMVRBTreeRecordIndex::CreateRangeScan; freeing the pointer frees
// its key paths.
struct TMVRRangeScan {
  bool Started = false;
  bool Forward = true;
  TMVRKeyPath Position;
  bool HasEnd = false;
  TMVRKeyPath End;
};

}  // namespace mvr

/*
 * Expresses a key range in two ways, as search conditions for its ends and as a test of a single
 * record, and combines that test with the filters and the callback. Both forms read the same
 * exclusive flags and part counts, so they must change together.
 */
#include "engine/local/cursor_filter.h"

#include "engine/core/index/record_index.h"

namespace mvr {

std::optional<TMVRSearchCondition> TMVRKeyRange::LowerCondition() const {
  if (Lower.empty()) return std::nullopt;
  return TMVRSearchCondition{
      Lower, LowerExclusive ? TMVRSearchOperator::kGreater : TMVRSearchOperator::kGreaterOrEqual,
      LowerPartCount, false};
}

std::optional<TMVRSearchCondition> TMVRKeyRange::UpperCondition() const {
  if (Upper.empty()) return std::nullopt;
  return TMVRSearchCondition{Upper,
                             UpperExclusive ? TMVRSearchOperator::kLess : TMVRSearchOperator::kLessOrEqual,
                             UpperPartCount, false};
}

int TMVRCursorFilter::RangeSide(std::span<const std::uint8_t> record, TMVRBTreeRecordIndex* index) const {
  // Without an index there is no key order to compare by, so the range rejects nothing.
  if (!Range || index == nullptr) return 0;
  if (!Range->Lower.empty()) {
    const int order = index->CompareRecords(record, Range->Lower, Range->LowerPartCount);
    // With a lower bound of 10, a record at 10 gives order 0: inside when inclusive, -1 when
    // exclusive.
    if (Range->LowerExclusive ? order <= 0 : order < 0) return -1;
  }
  if (!Range->Upper.empty()) {
    const int order = index->CompareRecords(record, Range->Upper, Range->UpperPartCount);
    if (Range->UpperExclusive ? order >= 0 : order > 0) return 1;
  }
  return 0;
}

bool TMVRCursorFilter::Passes(std::span<const std::uint8_t> record, TMVRBTreeRecordIndex* index) const {
  if (Range && RangeSide(record, index) != 0) return false;
  if (Filter && !Filter->Matches(record)) return false;
  if (SecondFilter && !SecondFilter->Matches(record)) return false;
  if (RowCallback && !RowCallback(record)) return false;
  return true;
}

}  // namespace mvr

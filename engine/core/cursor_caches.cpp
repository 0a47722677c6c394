/*
 * Answers questions about marked records as bit operations, translating record IDs to bit numbers
 * and back through the table's position functions.
 */
#include "engine/core/cursor_caches.h"

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"

namespace mvr {

TMVRRecordBitmap::TMVRRecordBitmap(const TMVRRecordPositions* positions) : positions_(positions) {
  if (positions_ == nullptr) throw EMVRException(10425, "Nil pointer occured");
}

void TMVRRecordBitmap::Clear() {
  Built = false;
  bits_.SetSize(0);
}

std::int32_t TMVRRecordBitmap::Position(const TMVRRecordID& id) const {
  // Positions are 64-bit but bits are numbered in int32, so the conversion is checked instead of
  // cutting a large position down to another record's bit.
  return CheckedCast<std::int32_t>(positions_->RecordIDToInt64(id), "record position");
}

TMVRRecordID TMVRRecordBitmap::RecordOf(std::int32_t record_no) const {
  return positions_->Int64ToRecordID(bits_.NthSetBit(record_no));
}

std::optional<TMVRRecordID> TMVRRecordBitmap::Find(const std::optional<TMVRRecordID>& from,
                                                   bool forward) const {
  std::optional<std::int32_t> start;
  if (from) start = Position(*from);
  const auto found = bits_.FindSetBit(start, forward);
  if (!found) return std::nullopt;
  return positions_->Int64ToRecordID(*found);
}

}  // namespace mvr

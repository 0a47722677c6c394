// Range scans, estimates, duplicate removal and index positions of
// TMVRBTreeRecordIndex: the operations the filters of cursors and the query
// machinery use besides plain navigation.
#include <cmath>
#include <vector>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/cursor_caches.h"
#include "engine/core/field_manager.h"
#include "engine/core/index/record_index.h"
#include "engine/types/data_types.h"

namespace mvr {
namespace {

using Op = TMVRSearchOperator;

// Whether an entry's key stands to the bound as `op` says, from the order
// of the bound against the entry (CompareKeys(bound, entry)).
bool Qualifies(Op op, int bound_against_entry) {
  // The order is that of the bound against the entry, so the signs are reversed: with bound 5 and
  // entry 3 the order is positive, and the entry counts as less than the bound.
  switch (op) {
    case Op::kAny:
      return true;
    case Op::kEqual:
      return bound_against_entry == 0;
    case Op::kLess:
      return bound_against_entry > 0;
    case Op::kGreater:
      return bound_against_entry < 0;
    case Op::kLessOrEqual:
      return bound_against_entry >= 0;
    case Op::kGreaterOrEqual:
      return bound_against_entry <= 0;
  }
  return false;
}

// Of the parts of a partial condition, only these four types get a partial length; a part of
// another type takes part whole.
bool IsTextType(std::uint8_t base) {
  using B = TMVRBaseDataType;
  const auto type = static_cast<B>(base);
  return type == B::kChar || type == B::kWideChar || type == B::kString || type == B::kWideString;
}

// Characters of a text value up to its first zero character.
std::int32_t TextLength(const TMVRRecordKeyPart& part, std::span<const std::uint8_t> record,
                        std::int32_t value_size) {
  const std::uint8_t* value = record.data() + part.MemoryOffset;
  const bool wide = part.BaseType == static_cast<std::uint8_t>(TMVRBaseDataType::kWideChar) ||
                    part.BaseType == static_cast<std::uint8_t>(TMVRBaseDataType::kWideString);
  const std::int32_t unit = wide ? 2 : 1;
  std::int32_t length = 0;
  // The test covers the whole character, so a wide value never reads past its size: with
  // value_size 7 at most 3 wide characters count and the odd byte is left out. A value without a
  // zero character ends at value_size.
  while ((length + 1) * unit <= value_size) {
    const std::uint8_t* at = value + length * unit;
    if (at[0] == 0 && (!wide || at[1] == 0)) break;
    ++length;
  }
  return length;
}

}  // namespace

// Sets the part count and partial lengths of a condition for one search
// and gives the key definition its own back on every path.
class TMVRBTreeRecordIndex::ConditionScope {
 public:
  // The initializers save the part count and partial lengths before the body changes them. The key
  // definition is shared by the whole index, so the scope must outlive the search or comparison it
  // is meant for and end before the next one expects the full key.
  ConditionScope(TMVRRecordKeyRef& key, const TMVRSearchCondition& condition, std::int32_t part_count)
      : key_(key), part_count_(key.PartCount()), partial_(key.PartialLengths()) {
    key_.SetPartCount(part_count);
    if (!condition.PartialKey) return;
    const auto& parts = key_.KeyParts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const TMVRRecordKeyPart& part = parts[i];
      const bool text =
          IsTextType(part.BaseType) && !TMVRBaseFieldManager::IsNull(condition.Record, part.FieldNo);
      // A NULL or non-text part gets -1 instead of a length, so the bytes of a NULL value are
      // never measured as text.
      key_.PartialLengths()[i] = text ? TextLength(part, condition.Record, part.FullKeyPartSize - 1) : -1;
    }
  }
  ~ConditionScope() {
    key_.SetPartCount(part_count_);
    key_.PartialLengths() = partial_;
  }
  ConditionScope(const ConditionScope&) = delete;
  ConditionScope& operator=(const ConditionScope&) = delete;

 private:
  TMVRRecordKeyRef& key_;
  std::int32_t part_count_;
  std::vector<std::int32_t> partial_;
};

// Orders two positions of the same tree without reading a page. The first level whose indexes
// differ decides: (2, 5) stands before (2, 7). Below such a level the pages differ rightly, so
// page numbers are checked only while all indexes above are equal. Both paths must come from the
// same state of the tree; a differing depth or page raises.
int TMVRBTreeRecordIndex::ComparePaths(const TMVRKeyPath* a, const TMVRKeyPath* b) {
  if (a == nullptr) throw EMVRException(10384, "Nil pointer occured");
  if (b == nullptr) throw EMVRException(10385, "Nil pointer occured");
  if (a->Depth() != b->Depth()) throw EMVRException(20051, "Invalid index key path");
  for (std::int32_t level = 0; level < a->Depth(); ++level) {
    if (a->At(level).page_no != b->At(level).page_no) throw EMVRException(20052, "Invalid index key path");
    const std::int32_t x = a->At(level).index;
    const std::int32_t y = b->At(level).index;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Tells which end of a range a condition bounds: -1 the lower, 1 the upper, 0 neither (kEqual and
// kAny). EstimateRangeCount puts its two conditions in order by it.
int TMVRBTreeRecordIndex::ConditionSide(const TMVRSearchCondition& condition) {
  switch (condition.Operator) {
    case Op::kGreater:
    case Op::kGreaterOrEqual:
      return -1;
    case Op::kLess:
    case Op::kLessOrEqual:
      return 1;
    default:
      return 0;
  }
}

// Finds the first qualifying entry when going forward and the last when going backward. When the
// wanted end of the run is an edge of the tree, that edge is taken; otherwise Seek looks for the
// place by the key.
bool TMVRBTreeRecordIndex::SearchByOperator(std::int32_t session, const std::uint8_t* key,
                                            TMVRSearchOperator op, bool forward, TMVRKeyPath& path) {
  path.Clear();
  // The qualifying entries of one operator lie together in index order:
  // a prefix (less), a suffix (greater), a block (equal) or all.
  const bool from_edge = forward ? (op == Op::kAny || op == Op::kLess || op == Op::kLessOrEqual)
                                 : (op == Op::kAny || op == Op::kGreater || op == Op::kGreaterOrEqual);
  bool found = false;
  if (from_edge) {
    found = forward ? FirstEntry(session, path) : LastEntry(session, path);
  } else {
    const bool inclusive = op == Op::kEqual || op == Op::kGreaterOrEqual || op == Op::kLessOrEqual;
    found = Seek(session, key, forward, inclusive, path);
  }
  if (!found) return false;
  // The edge or the entry that Seek found is only a candidate. For kLess going forward the first
  // entry is taken; if even that one is not below the bound, no entry is, and the path is handed
  // back empty.
  if (op != Op::kAny && !Qualifies(op, CompareWithEntry(session, key, path))) {
    path.Clear();
    return false;
  }
  return true;
}

bool TMVRBTreeRecordIndex::SearchCondition(std::int32_t session, const TMVRSearchCondition& condition,
                                           bool forward, TMVRKeyPath& path) {
  RequireRoot(20125);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(record_key_->KeySize()));
  // The key is built from the whole record before the scope narrows the definition; the part count
  // and partial lengths then act only on the comparisons of the search.
  record_key_->BuildKey(condition.Record, key.data());
  ConditionScope scope(*record_key_, condition, condition.PartCount);
  return SearchByOperator(session, key.data(), condition.Operator, forward, path);
}

bool TMVRBTreeRecordIndex::RangeScanStep(std::int32_t session, bool restart, TMVRRangeScan* scan,
                                         TMVRRecordID& id, std::span<const std::uint8_t> record,
                                         const TMVRSearchCondition* end, const TMVRSearchCondition* start,
                                         bool forward) {
  // With restart the scan delivers the entry at its beginning; without it, the entry after `id` in
  // scan direction. The first call fixes the position and the end, later calls only step.
  // Restarting a started scan raises, so a new scan needs a fresh state.
  if (scan == nullptr) throw EMVRException(20077, "Pointer is nil");
  if (restart && scan->Started) throw EMVRException(20078, "Index error: invalid params");
  const bool first_call = !scan->Started;
  bool step = !restart;
  if (first_call) {
    TMVRKeyPath position;
    if (start != nullptr) {
      // Searching in scan direction gives the near end of the range: the first qualifying entry
      // going forward, the last going backward. None found means an empty range.
      if (!SearchCondition(session, *start, forward, position)) return false;
      TMVRKeyPath at_record;
      if (!restart && FindRecordKey(session, id, at_record, record)) {
        const int order = ComparePaths(&at_record, &position);
        // A record at or past the start is continued from where it stands. One that lies before
        // the start must not pull the scan out of the range, so the scan enters at the start
        // instead.
        if (forward ? order >= 0 : order <= 0) {
          position = at_record;
        } else {
          // Stand one entry before the start, so that the step lands on it.
          TMVRKeyPath before = position;
          if (forward ? PriorEntry(session, before) : NextEntry(session, before)) {
            position = before;
          } else {
            // No entry lies before the start, so there is nothing to step from; the start itself
            // is delivered without a step. The same holds below when the record has no entry in
            // the index.
            step = false;
          }
        }
      } else if (!restart) {
        step = false;
      }
    } else if (restart) {
      if (!(forward ? FirstEntry(session, position) : LastEntry(session, position))) return false;
    } else if (!FindRecordKey(session, id, position, record)) {
      return false;
    }
    scan->HasEnd = false;
    if (start != nullptr) {
      // Without an end condition the start condition gives both ends: kEqual searched forward
      // finds the first entry of the equal block, searched the other way the last.
      const TMVRSearchCondition& bound = end != nullptr ? *end : *start;
      if (!SearchCondition(session, bound, !forward, scan->End)) return false;
      scan->HasEnd = true;
    }
    scan->Position = position;
  }
  if (step && !(forward ? NextEntry(session, scan->Position) : PriorEntry(session, scan->Position)))
    return false;
  if (scan->HasEnd) {
    // The end is an entry inside the range, so it is still delivered; only a position past it
    // stops the scan.
    const int order = ComparePaths(&scan->Position, &scan->End);
    if (forward ? order > 0 : order < 0) return false;
  }
  id = RecordIDAt(session, scan->Position);
  // Marked as started only once an entry is delivered. A first call that returns false or raises
  // leaves the scan unstarted, and the next call works out position and end anew.
  if (first_call) {
    scan->Forward = forward;
    scan->Started = true;
  }
  return true;
}

// Compares the full keys of two records, not the stored ones, so values that differ only past the
// truncated length are told apart. Both keys are built with the definition's own parts; part_count
// limits the comparison alone.
int TMVRBTreeRecordIndex::CompareRecords(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                         std::int32_t part_count) {
  std::vector<std::uint8_t> full_a(static_cast<std::size_t>(record_key_->FullKeySize()));
  std::vector<std::uint8_t> full_b(full_a.size());
  record_key_->BuildFullKey(a, full_a.data());
  record_key_->BuildFullKey(b, full_b.data());
  TMVRSearchCondition whole;
  ConditionScope scope(*record_key_, whole, part_count);
  return record_key_->CompareKeysShort(full_a.data(), full_b.data());
}

namespace {

// The place of a position in [0, 1): every page of a level counted as
// holding as many entries as the page on the path.
double RelativePlace(const TMVRKeyPath& path) {
  // Each level divides the share of the level above it. Index 1 of 4 in the root and index 5 of 10
  // in the leaf give 1/4 + 5/40 = 0.375.
  double place = 0;
  double scale = 1;
  for (std::int32_t level = 0; level < path.Depth(); ++level) {
    const TMVRKeyPath::Level& at = path.At(level);
    if (at.count <= 0) return place;
    scale *= at.count;
    place += at.index / scale;
  }
  return place;
}

}  // namespace

std::int64_t TMVRBTreeRecordIndex::EstimateRangeCount(std::int32_t session, const TMVRSearchCondition& a,
                                                      const TMVRSearchCondition& b, std::int64_t total) {
  if (RootPageNo() < 0) throw EMVRException(20125, "Invalid page number");
  // The conditions may come in either order; when `a` is not a lower bound, `b` is taken as the
  // lower one. Both are copied, because the part count of the upper one is changed below.
  const bool a_lower = ConditionSide(a) < 0;
  TMVRSearchCondition lower = a_lower ? a : b;
  TMVRSearchCondition upper = a_lower ? b : a;
  upper.PartCount = lower.PartCount;
  TMVRKeyPath low;
  TMVRKeyPath high;
  // Going forward from the lower bound and backward from the upper gives the first and last entry
  // of the range; if either is missing, the estimate is 0.
  if (!SearchCondition(session, lower, true, low) || !SearchCondition(session, upper, false, high)) return 0;
  // Places 0.375 and 0.625 with a total of 1000 give 250. It is a distance between two entries, so
  // a range of one entry gives 0.
  const double estimate = std::round((RelativePlace(high) - RelativePlace(low)) * static_cast<double>(total));
  // Written as a negation so that a NaN also gives 0, as do bounds that cross and make the
  // difference negative.
  if (!(estimate > 0)) return 0;
  if (estimate >= static_cast<double>(total)) return total;
  return static_cast<std::int64_t>(estimate);
}

// Walks the whole index in order and keeps, of the marked entries that agree in the first
// part_count parts, only the first. Bits are addressed by IndexPosition, so the bitmap must have
// been made from the same state of the tree.
void TMVRBTreeRecordIndex::RemoveDuplicates(std::int32_t session, TMVRRecordBitmap* bitmap,
                                            std::int32_t part_count) {
  if (bitmap == nullptr) throw EMVRException(20076, "Pointer is nil");
  TMVRSearchCondition whole;
  ConditionScope scope(*record_key_, whole, part_count);
  TMVRKeyPath path;
  if (!FirstEntry(session, path)) return;
  const auto key_size = static_cast<std::size_t>(record_key_->KeySize());
  std::vector<std::uint8_t> kept(key_size);
  std::vector<std::uint8_t> entry(key_size);
  TMVRRecordID kept_id;
  bool have_kept = false;
  std::uint8_t reference[TMVRRecordKeyRef::kLeafDataSize];
  do {
    const std::int64_t position = IndexPosition(path);
    // `continue` goes to the loop condition, which still moves on to the next entry. A position
    // beyond the bitmap counts as not marked.
    if (position >= bitmap->Bits().BitCount()) continue;
    const auto bit = static_cast<std::int32_t>(position);
    if (!bitmap->Bits().GetBit(bit)) continue;
    ReadEntry(session, path, entry.data(), reference, 20068);
    const TMVRRecordID entry_id = TMVRRecordID::Load(reference);
    // Equal keys are neighbours in index order, so comparing with the last kept entry is enough.
    // Unmarked entries never become the kept one: with keys A, A, B and only the last two marked,
    // both stay. The record IDs let ties of truncated keys be settled by the records.
    if (have_kept && record_key_->CompareKeys(kept.data(), entry.data(), &entry_id, &kept_id, session, true,
                                              &records_) == 0) {
      bitmap->Bits().SetBit(bit, false);
      continue;
    }
    // The swap leaves the old kept bytes in `entry`, which the next ReadEntry overwrites.
    kept.swap(entry);
    kept_id = entry_id;
    have_kept = true;
  } while (NextEntry(session, path));
}

std::int32_t TMVRBTreeRecordIndex::MaxEntriesPerPage() const {
  return Store().PageDataSize() / (record_key_->KeySize() + 4);
}

// Writes the path as a number in base MaxEntriesPerPage() + 1, one digit of index + 1 for each
// level. With 100 entries per page the path (2, 5) gives 3 * 101 + 6 = 309. The added 1 keeps
// digit 0 free, so paths of different depth never collide: (0) is 1, (0, 0) is 102. A tree too
// deep for 64 bits raises instead of wrapping.
std::int64_t TMVRBTreeRecordIndex::IndexPosition(const TMVRKeyPath& path) const {
  const std::int64_t base = std::int64_t{MaxEntriesPerPage()} + 1;
  std::int64_t position = 0;
  for (std::int32_t level = 0; level < path.Depth(); ++level) {
    position = CheckedAdd<std::int64_t>(CheckedMul<std::int64_t>(position, base, "index position"),
                                        std::int64_t{path.At(level).index} + 1, "index position");
  }
  return position;
}

// The inverse of IndexPosition: 309 in base 101 gives the digits 6 and 3, thus the indexes 5 and
// 2, leaf first, which are then pushed in reverse. Position 0 gives an empty path.
TMVRKeyPath TMVRBTreeRecordIndex::PathOfPosition(std::int64_t position) const {
  const std::int64_t base = std::int64_t{MaxEntriesPerPage()} + 1;
  std::vector<std::int32_t> digits;
  while (position > 0) {
    digits.push_back(static_cast<std::int32_t>(position % base) - 1);
    position /= base;
  }
  TMVRKeyPath path;
  // A position holds no page numbers or counts, so -1 and 0 stand in their place. Such a path
  // suits RecordIDAtPath, which reads only the indexes; ComparePaths would raise on it against a
  // path from a search.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) path.Push(-1, *it, 0);
  return path;
}

// Follows the indexes down from the root and takes page numbers from the pages themselves, so it
// accepts paths made by PathOfPosition.
TMVRRecordID TMVRBTreeRecordIndex::RecordIDAtPath(std::int32_t session, const TMVRKeyPath& path) {
  RequireRoot(20125);
  if (path.Empty()) throw EMVRException(20068, "Index error: invalid position");
  TMVRKeyPath resolved;
  std::int32_t page_no = RootPageNo();
  for (std::int32_t level = 0; level < path.Depth(); ++level) {
    Held held = FetchOnPath(session, resolved, page_no);
    const std::int32_t index = path.At(level).index;
    const bool last = level + 1 == path.Depth();
    // A leaf must come exactly at the last level, and each index must lie within its page. This
    // rejects positions that do not fit the present tree, including the index -1 that a digit 0
    // leaves behind.
    if (held.page.IsLeaf() != last || index < 0 || index >= held.page.EntryCount()) {
      throw EMVRException(20068, "Index error: invalid position");
    }
    if (last) return TMVRRecordID::Load(held.page.Reference(index));
    resolved.Push(page_no, index, held.page.EntryCount());
    page_no = held.page.ChildPageNo(index);
  }
  throw EMVRException(20068, "Index error: invalid position");
}

}  // namespace mvr

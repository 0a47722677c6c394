// The two caches every cursor owns: the record bitmap, a bit per record
// position marking the records that pass the cursor's filter, and the index
// position cache, the key path of the record a cursor last reached through an
// index. Both are created with the cursor and freed with it; not synchronised.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/core/bits_array.h"
#include "engine/core/btree/key_path.h"
#include "engine/core/record_manager.h"

namespace mvr {

// How a table numbers its record positions (for a disk table: page number x
// RecordsPerPage + slot).
struct TMVRRecordPositions {
  std::function<std::int64_t(const TMVRRecordID&)> RecordIDToInt64;
  std::function<TMVRRecordID(std::int64_t)> Int64ToRecordID;
};

class TMVRRecordBitmap {
 public:
  // Without positions: "Nil pointer occured" (10425).
  explicit TMVRRecordBitmap(const TMVRRecordPositions* positions);

  void Clear();
  void SetSize(std::int32_t count) { bits_.SetSize(count); }
  void SetRecord(const TMVRRecordID& id, bool value) { bits_.SetBit(Position(id), value); }
  bool TestRecord(const TMVRRecordID& id) const { return bits_.GetBit(Position(id)); }
  // By index position (the path's leaf entry of an index-ordered bitmap).
  void SetEntry(std::int32_t position, bool value) { bits_.SetBit(position, value); }
  std::int32_t Count() const { return bits_.SetBitCount(); }
  // Record number (from 0) of a record, and the record of a record number.
  std::int32_t RecordNoOf(const TMVRRecordID& id) const { return bits_.RankOfBit(Position(id)); }
  TMVRRecordID RecordOf(std::int32_t record_no) const;
  // Next / previous marked record from the start, the end or a record.
  std::optional<TMVRRecordID> Find(const std::optional<TMVRRecordID>& from, bool forward) const;

  bool Built = false;
  bool IndexOrdered = false;
  std::int32_t BuiltAtChangeCount = -1;
  TMVRBitsArray& Bits() { return bits_; }

 private:
  std::int32_t Position(const TMVRRecordID& id) const;

  const TMVRRecordPositions* positions_;
  TMVRBitsArray bits_;
};

struct TMVRIndexPositionCache {
  TMVRKeyPath KeyPath;
  std::int32_t IndexID = -1;
  TMVRRecordID RecordID;
  std::int32_t ChangeCount = -1;
  // The record IDs of the entries of the key path's leaf, copied when a walk
  // last read that page (LeafPageNo -1: none). Trusted with the rest of the
  // cache: while the table is unchanged the leaf is too, so steps inside it
  // need not fetch it again.
  std::int32_t LeafPageNo = -1;
  std::vector<TMVRRecordID> LeafRecordIDs;

  // Valid while the index, the record and the table's change counter are
  // the ones it was filled for.
  bool ValidFor(std::int32_t index_id, const TMVRRecordID& record_id, std::int32_t change_count) const {
    return IndexID != -1 && IndexID == index_id && RecordID == record_id && ChangeCount == change_count &&
           !KeyPath.Empty();
  }
  void Fill(std::int32_t index_id, const TMVRRecordID& record_id, std::int32_t change_count,
            const TMVRKeyPath& path) {
    // The leaf copy stays only for the same leaf of the same index at the
    // same change count.
    if (index_id != IndexID || change_count != ChangeCount || path.Empty() ||
        path.Leaf().page_no != LeafPageNo) {
      LeafPageNo = -1;
    }
    IndexID = index_id;
    RecordID = record_id;
    ChangeCount = change_count;
    KeyPath = path;
  }
  // The record ID of entry `index` of the key path's leaf from the copy;
  // false when there is no copy of that leaf or no such entry.
  bool LeafRecordAt(std::int32_t index, TMVRRecordID& id) const {
    if (LeafPageNo == -1 || KeyPath.Empty() || KeyPath.Leaf().page_no != LeafPageNo || index < 0 ||
        static_cast<std::size_t>(index) >= LeafRecordIDs.size()) {
      return false;
    }
    id = LeafRecordIDs[static_cast<std::size_t>(index)];
    return true;
  }
  void Invalidate() {
    LeafPageNo = -1;
    IndexID = -1;
    ChangeCount = -1;
    KeyPath.Clear();
  }
};

}  // namespace mvr

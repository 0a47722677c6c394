// TMVRBTreeRecordIndex: one record index of a table, read side. The tree is
// a TMVRBTree whose keys are built from records (TMVRRecordKeyRef) and whose
// leaf entries carry record IDs; entries with equal keys lie in record ID
// order.
//
// Walks follow the tree as stored: the leaf order is the index order, even
// in a tree whose leaves are out of key order. Every page is checked on the
// way: a child that is not a tree page of this key size, an empty page below
// the root, a neighbour link that is not the page the parent names next, a
// page met again on the path down: each raises its code instead of looping
// or reading past a page.
//
// Holds no page between calls; positions are key paths. The store and the
// record manager must outlive the index. One thread at a time (the database
// lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/btree/btree.h"
#include "engine/core/cursor_caches.h"
#include "engine/core/index/range_scan.h"
#include "engine/core/index/record_key_ref.h"
#include "engine/core/metadata/index_def.h"
#include "engine/core/record_manager.h"

namespace mvr {

class TMVRBaseFieldManager;

// Told the number of records an index build has added so far.
using TMVRIndexBuildProgress = std::function<void(std::int64_t records_added)>;

class TMVRBTreeRecordIndex final : public TMVRBTree {
 public:
  // Builds the key definition (its errors pass) and adopts the stored root.
  TMVRBTreeRecordIndex(TMVRBTreePageStore& store, const TMVRIndexDef& definition,
                       const TMVRBaseFieldManager* fields, TMVRBaseRecordManager& records,
                       const TMVRTextCollation& collation = TMVRCodePageCollation::Instance());

  const TMVRIndexDef& IndexDef() const { return definition_; }
  std::int32_t IndexID() const { return definition_.ObjectID(); }
  TMVRRecordKeyRef& RecordKey() { return *record_key_; }

  // One step along the index from the request's record (mode 1 next, 2
  // prior), or the first / last entry when Bof / Eof is set. Results: 0 the
  // record (read into the buffer), 1 / 2 ran off an end, 3 no position.
  // Mode 0: "Invalid 'get record' mode for index: grmCurrent" (20053); no
  // root: "Invalid page number" (20123).
  void GetRecordByIndex(std::int32_t session, TMVRGetRecordRequest& request, std::int32_t change_count,
                        TMVRIndexPositionCache* cache);
  // The request's record is gone; its buffer holds its last values. Mode 1:
  // the first entry above that key, else the last entry below it; entries
  // with an equal key are passed over. No root: 20293.
  void GetNearestRecord(std::int32_t session, TMVRGetRecordRequest& request, std::int32_t change_count,
                        TMVRIndexPositionCache* cache);
  // Positions `path` on the entry of record `id` whose values `record`
  // holds. No root: "Invalid page number" (20124).
  bool FindRecordKey(std::int32_t session, const TMVRRecordID& id, TMVRKeyPath& path,
                     std::span<const std::uint8_t> record);
  // 1-based number of the record in index order, -1 when it has no entry.
  std::int64_t RecordIDToRecNo(std::int32_t session, const TMVRRecordID& id,
                               std::span<const std::uint8_t> record);
  // The record at 1-based number `record_no`: empty tree "Cannot retrieve
  // record from empty index" (20074), beyond the last entry "Cannot set
  // RecNo greater than RecordCount" (20075).
  TMVRRecordID RecNoToRecordID(std::int32_t session, std::int64_t record_no);

  // Checked walks (see the header comment). No root: 20115 / 20116.
  bool FirstEntry(std::int32_t session, TMVRKeyPath& path);
  bool LastEntry(std::int32_t session, TMVRKeyPath& path);
  bool NextEntry(std::int32_t session, TMVRKeyPath& path);
  bool PriorEntry(std::int32_t session, TMVRKeyPath& path);
  // Levels from the root to the leaves (1 for a root leaf). No root: 20115.
  std::int32_t Depth(std::int32_t session) {
    TMVRKeyPath path;
    FirstEntry(session, path);
    return path.Depth();
  }
  // The record ID of the entry at the path (20068 for an empty path).
  TMVRRecordID RecordIDAt(std::int32_t session, const TMVRKeyPath& path);

  // ---- range scans, estimates, duplicates, index positions
  // (record_index_range.cpp)

  // Order of two positions of this tree: -1, 0, 1. A missing path: "Nil
  // pointer occured" (10384 for A, 10385 for B); paths of different depth
  // (20051) or through different pages above the deciding level (20052):
  // "Invalid index key path".
  static int ComparePaths(const TMVRKeyPath* a, const TMVRKeyPath* b);
  // -1 for a lower bound (greater, greater or equal), 1 for an upper bound
  // (less, less or equal), 0 otherwise.
  static int ConditionSide(const TMVRSearchCondition& condition);
  // The first (forward) or last entry whose key stands to the condition's
  // bound as its operator says, on the condition's leading parts; false
  // when there is none.
  bool SearchCondition(std::int32_t session, const TMVRSearchCondition& condition, bool forward,
                       TMVRKeyPath& path);
  std::unique_ptr<TMVRRangeScan> CreateRangeScan() const { return std::make_unique<TMVRRangeScan>(); }
  static void FreeRangeScan(std::unique_ptr<TMVRRangeScan>& scan) { scan.reset(); }
  // One step of a key-range scan: on the first call (or with `restart` on
  // a fresh state) positions by the start condition, else steps one entry;
  // never passes the range's end. `id` is in: the record to continue from
  // (a first call without restart; `record` holds its values), out: the
  // record reached. False when the range holds no further record. No
  // state: "Pointer is nil" (20077); restart of a started scan "Index
  // error: invalid params" (20078).
  bool RangeScanStep(std::int32_t session, bool restart, TMVRRangeScan* scan, TMVRRecordID& id,
                     std::span<const std::uint8_t> record, const TMVRSearchCondition* end,
                     const TMVRSearchCondition* start, bool forward);
  // The full keys of two records on the first `part_count` parts.
  int CompareRecords(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                     std::int32_t part_count);
  // Records between the two bounds, estimated from their places in the tree
  // for a table of `total` records; within 0..total, 0 when a bound finds no
  // entry. No root: "Invalid page number" (20125).
  std::int64_t EstimateRangeCount(std::int32_t session, const TMVRSearchCondition& a,
                                  const TMVRSearchCondition& b, std::int64_t total);
  // Clears the bit of every entry (by index position) whose first
  // `part_count` key parts equal those of the entry kept before it, so one
  // record per distinct prefix stays: the first in index order. No bitmap:
  // "Pointer is nil" (20076).
  void RemoveDuplicates(std::int32_t session, TMVRRecordBitmap* bitmap, std::int32_t part_count);
  // PageDataSize div (KeySize + 4).
  std::int32_t MaxEntriesPerPage() const;
  // The position number of an entry: digits (entry index + 1), root first,
  // in base MaxEntriesPerPage + 1. Sparse; valid while the tree is
  // unchanged. kValueOutOfRange beyond int64.
  std::int64_t IndexPosition(const TMVRKeyPath& path) const;
  // The path (entry indexes only, pages unknown) of a position.
  TMVRKeyPath PathOfPosition(std::int64_t position) const;
  // The record ID at a path of entry indexes, read from the root down.
  TMVRRecordID RecordIDAtPath(std::int32_t session, const TMVRKeyPath& path);

  // ---- Writing. Pages change in `session` and go with its commit or
  // rollback; an error leaves the tree as the session's pages hold it.

  // Makes an empty root leaf in `session` (RootPageNo of IndexDef() takes
  // it) and, with `fill`, adds the entry of every record of the table in
  // natural order, read through a private request and buffer; `progress`,
  // when given, hears the count of records added after each one.
  void CreateIndex(std::int32_t session, bool fill, const TMVRIndexBuildProgress& progress = {});
  // Releases every page of the tree. No root: "Invalid page number" (20119).
  void DropIndex(std::int32_t session);
  // Releases every page but the root, which becomes an empty leaf. No root: 20120.
  void EmptyIndex(std::int32_t session);
  // DropIndex, then CreateIndex filled from the table.
  void RebuildIndex(std::int32_t session);

  // False when a Unique or Primary index already holds the key of `record`
  // (truncated ties settled by reading the records, also under the prefixes
  // ignorable characters can shift an equal value to); true for other
  // indexes. No root: "Invalid page number" (20126).
  bool CanInsertKey(std::int32_t session, std::span<const std::uint8_t> record);
  // The same for an update from `old_record`: true when the key is unchanged.
  bool CanUpdateKey(std::int32_t session, std::span<const std::uint8_t> old_record,
                    std::span<const std::uint8_t> record);
  // Adds the entry of record `id` (stored, with the values of `record`).
  // No root: "Invalid page number" (20127); an entry already there
  // kIndexDuplicateKey.
  void InsertKey(std::int32_t session, const TMVRRecordID& id, std::span<const std::uint8_t> record);
  // Removes the entry of record `id` with the values of `record`; missing:
  // "Index error: cannot delete entry. Entry not found" (`missing_code`).
  void DeleteKey(std::int32_t session, const TMVRRecordID& id, std::span<const std::uint8_t> record,
                 std::int32_t missing_code = 20027);
  // Moves the entry of an updated record when its key changed: the delete
  // phase removes the entry of `old_record` (missing: 20250), the other
  // phase adds the entry of `record`.
  void UpdateKey(std::int32_t session, const TMVRRecordID& id, std::span<const std::uint8_t> old_record,
                 std::span<const std::uint8_t> record, bool delete_phase);

 private:
  class ConditionScope;
  // One step; `id` (when given) takes the record ID of the entry reached and
  // `leaf_ids` (when given) the record IDs of its leaf, both read from the
  // leaf the step holds anyway.
  bool Walk(std::int32_t session, TMVRKeyPath& path, Side side, TMVRRecordID* id,
            std::vector<TMVRRecordID>* leaf_ids);
  bool FindIn(std::int32_t session, std::int32_t page_no, const std::uint8_t* key, const TMVRRecordID& id,
              TMVRKeyPath& path, std::int32_t& budget);
  bool SearchLeaf(std::int32_t session, const TMVRBTreePage& leaf, const std::uint8_t* key,
                  const TMVRRecordID& id, std::int32_t& position);
  bool SeekNearest(std::int32_t session, const std::uint8_t* key, bool forward, TMVRKeyPath& path) {
    return Seek(session, key, forward, false, path);
  }
  // The first entry at or after (forward) / last at or before the key;
  // `inclusive` takes an equal one, otherwise the first strictly beyond it.
  bool Seek(std::int32_t session, const std::uint8_t* key, bool forward, bool inclusive, TMVRKeyPath& path);
  bool SearchByOperator(std::int32_t session, const std::uint8_t* key, TMVRSearchOperator op, bool forward,
                        TMVRKeyPath& path);
  // Resolving comparison of `key` (from the source buffer) with the entry
  // at the path.
  int CompareWithEntry(std::int32_t session, const std::uint8_t* key, const TMVRKeyPath& path);
  void Deliver(std::int32_t session, TMVRGetRecordRequest& request, const TMVRKeyPath& path,
               std::int32_t change_count, TMVRIndexPositionCache* cache);
  void Deliver(std::int32_t session, TMVRGetRecordRequest& request, const TMVRKeyPath& path,
               const TMVRRecordID& id, std::int32_t change_count, TMVRIndexPositionCache* cache);
  void RequireBuffer(const TMVRGetRecordRequest& request) const;
  // Resolving order of (key, id) against a leaf entry (key + record ID).
  int EntryOrder(std::int32_t session, const std::uint8_t* key, const std::uint8_t* reference,
                 const std::uint8_t* entry);
  std::int32_t LeafInsertPosition(std::int32_t session, const TMVRBTreePage& leaf, const std::uint8_t* key,
                                  const std::uint8_t* reference);
  // Positions on the first entry whose key is not below `key` in search
  // order (truncated ties count as equal); false when there is none.
  // `below` (when given) takes the key of the entry just before, when the
  // same leaf holds it; else it is left empty.
  bool SeekFirstNotBelow(std::int32_t session, const std::uint8_t* key, TMVRKeyPath& path,
                         std::vector<std::uint8_t>* below = nullptr);
  // Two neighbouring stored keys with no entry between; empty: unknown.
  struct TMVRKeyGap {
    std::vector<std::uint8_t> below;
    std::vector<std::uint8_t> above;
  };
  bool HoldsEqualRecord(std::int32_t session, const std::uint8_t* key, std::span<const std::uint8_t> record,
                        TMVRKeyPath& path);
  bool HoldsShiftedDuplicate(std::int32_t session, const std::vector<std::vector<std::uint8_t>>& keys,
                             std::span<const std::uint8_t> record, const TMVRKeyGap& around);
  void RemoveAt(std::int32_t session, TMVRKeyPath& path);
  bool SameEntryPlace(std::span<const std::uint8_t> old_record, std::span<const std::uint8_t> record);
  // Fetches a page below the path's pages: never one of them, never a root,
  // never empty.
  Held FetchOnPath(std::int32_t session, const TMVRKeyPath& path, std::int32_t page_no);
  Held FetchChild(std::int32_t session, const TMVRKeyPath& path, std::int32_t page_no, bool leaf);

  TMVRIndexDef definition_;
  TMVRRecordKeyRef* record_key_;
  TMVRBaseRecordManager& records_;
};

}  // namespace mvr

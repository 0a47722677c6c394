// The two page indexes of a table: B+ trees keyed by page number whose leaf
// entries carry one uint16 count per page. The record page index lists every
// record page with its record count (natural order walks it); the BLOB page
// index lists every page of small BLOBs with the bytes used in it.
//
// Not thread-safe: callers hold the database lock. The store must outlive
// the index.
#pragma once

#include <cstdint>

#include "engine/core/btree/btree.h"

namespace mvr {

class TMVRBTreePageIndex : public TMVRBTree {
 public:
  explicit TMVRBTreePageIndex(TMVRBTreePageStore& store);

  // Whether a page listed with `count` can take `amount` more.
  virtual bool HasRoom(std::uint16_t count, std::int32_t amount) const = 0;

  // Count and page number of the entry at the path; empty path: "Index
  // error: invalid position" (20103 GetCount, 20107 SetCount, 20108 GetKey).
  std::uint16_t GetCount(std::int32_t session, const TMVRKeyPath& path);
  void SetCount(std::int32_t session, const TMVRKeyPath& path, std::uint16_t value);
  std::int32_t GetKey(std::int32_t session, const TMVRKeyPath& path);
  // Positions on the entry of `page_no`; false when it is not listed.
  bool FindPage(std::int32_t session, std::int32_t page_no, TMVRKeyPath& path);

  // Looks at the last leaf page from its last entry back, then the first leaf
  // page from its first entry, for a page that HasRoom(count, amount).
  bool FindPageWithRoom(std::int32_t session, std::int32_t amount, std::int32_t& page_no);
  // Adds `amount` to a listed page ("Cannot add data item to page. Page is
  // full", 20106, without room) or lists a new page with count = amount.
  void AddAmount(std::int32_t session, std::int32_t amount, std::int32_t page_no);
  // Sets the count to `new_value` (>= 0) or lowers it by `amount`; a count of
  // 0 removes the page. Errors: 20110 no root, 20111 not listed, 20112 the
  // stored count is already 0.
  void SubtractAmount(std::int32_t session, std::int32_t amount, std::int32_t new_value,
                      std::int32_t page_no);

  // Sum of all counts (a full walk).
  std::int64_t TotalCount(std::int32_t session);

 private:
  bool ScanLeaf(std::int32_t session, const TMVRKeyPath& path, bool backward, std::int32_t amount,
                std::int32_t& page_no);
};

// Record page index; RecordsPerPage is set by the record manager.
class TMVRBTreeRecordPageIndex final : public TMVRBTreePageIndex {
 public:
  using TMVRBTreePageIndex::TMVRBTreePageIndex;

  std::int32_t RecordsPerPage() const { return records_per_page_; }
  void SetRecordsPerPage(std::int32_t value) { records_per_page_ = value; }
  bool HasRoom(std::uint16_t count, std::int32_t amount) const override;

  bool FirstPage(std::int32_t session, std::int32_t& page_no);
  bool LastPage(std::int32_t session, std::int32_t& page_no);
  // The listed page after / before `page_no`; a page that is not listed
  // raises "Invalid page number" (20104 / 20105).
  bool NextPage(std::int32_t session, std::int32_t page_no, std::int32_t& next_page_no);
  bool PriorPage(std::int32_t session, std::int32_t page_no, std::int32_t& prior_page_no);
  // Same as NextPage, continuing from a path already on `page_no` (no search
  // from the root); the path moves along.
  bool NextPageFrom(std::int32_t session, TMVRKeyPath& path, std::int32_t& next_page_no);
  bool FindPageWithRoom(std::int32_t session, std::int32_t& page_no);
  void AddRecords(std::int32_t session, std::int32_t page_no, std::int32_t amount);
  void SetRecordCount(std::int32_t session, std::int32_t page_no, std::int32_t new_count);
  // Record number (0-based) to page and slot position; beyond the total:
  // "Cannot set RecNo greater than RecordCount" (20113).
  void RecordNoToPosition(std::int32_t session, std::int64_t record_no, std::int32_t& page_no,
                          std::int32_t& position);
  // Page and position to record number; page not listed: 20114.
  std::int64_t PositionToRecordNo(std::int32_t session, std::int32_t page_no, std::int32_t position);
  // Raises 20292 unless the counts add up to `expected`.
  void VerifyRecordCount(std::int32_t session, std::int64_t expected);

 private:
  std::int32_t records_per_page_ = 0;
};

// BLOB page index: counts are used bytes of a page of small BLOBs.
class TMVRBTreeBlobPageIndex final : public TMVRBTreePageIndex {
 public:
  using TMVRBTreePageIndex::TMVRBTreePageIndex;

  bool HasRoom(std::uint16_t count, std::int32_t amount) const override;
  void AddUsed(std::int32_t session, std::int32_t amount, std::int32_t page_no);
  void SubtractUsed(std::int32_t session, std::int32_t amount, std::int32_t page_no);
  // Used bytes of a listed page, -1 when it is not listed.
  std::int32_t GetUsed(std::int32_t session, std::int32_t page_no);
};

}  // namespace mvr

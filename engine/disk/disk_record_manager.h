// TMVRDiskRecordManager: a disk table's records in record pages (type 10),
// found through the table's record page index. Natural order is the index's
// page order, then slot order.
//
// Persisted: the record page index root in the table metadata stream; the
// change counter and the record count (low 32 bits) in the table state.
//
// Owned by the table data; not synchronised (the table lock applies). The
// page manager and the field manager must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/btree/page_index.h"
#include "engine/core/btree/page_manager_store.h"
#include "engine/core/field_manager.h"
#include "engine/core/record_manager.h"
#include "engine/disk/small_record_page.h"

namespace mvr {

class TMVRPageManager;

class TMVRDiskRecordManager final : public TMVRBaseRecordManager {
 public:
  TMVRDiskRecordManager(TMVRPageManager& page_manager, TMVRBaseFieldManager& field_manager,
                        std::int32_t table_id);

  // Fixes the geometry from the layout (20174 when a record does not fit).
  void Initialize(std::int32_t record_buffer_size, std::int32_t stored_record_size, std::int32_t field_count);
  // Whether record pages are checked for type, owner and freed state (off for
  // databases before version 2.99, and while the relaxed check is on).
  void SetStrictPageCheck(bool strict) { strict_page_check_ = strict; }
  // Asked on every check: true while the relaxed page check is on.
  void SetRelaxedCheck(std::function<bool()> relaxed) { relaxed_check_ = std::move(relaxed); }

  void EmptyTable(std::int32_t session) override;
  bool InsertRecord(std::int32_t session, std::span<const std::uint8_t> record, TMVRRecordID& id) override;
  bool UpdateRecord(std::int32_t session, std::span<const std::uint8_t> record,
                    const TMVRRecordID& id) override;
  bool DeleteRecord(std::int32_t session, const TMVRRecordID& id) override;
  // Natural-order navigation. Positions it cannot find are results (BOF, EOF,
  // none); stepping onto a page the index lists that is not a record page of
  // the table raises 20292.
  void GetRecord(std::int32_t session, TMVRGetRecordRequest& request) override;
  std::int64_t GetApproximateRecordNo(std::int32_t session, const TMVRRecordID& id) override;

  // The index root inside the metadata stream (kReadPageIndexRoots when short).
  void LoadIndexRoot(platform::TStream& stream);
  void SaveIndexRoot(platform::TStream& stream) const;
  // ChangeCount, then RecordCount (int32 each) of the table state.
  void LoadState(const std::uint8_t* buffer, std::int32_t size, std::int32_t& offset);
  void SaveState(std::vector<std::uint8_t>& out) const;

  // Record number n (from 1) to its record; beyond the count: 20113.
  TMVRRecordID GotoRecordNo(std::int32_t session, std::int64_t record_no);
  // The record at `position` (from 0) among the occupied slots of record page
  // `page_no` (no such record: 20146).
  TMVRRecordID RecordOnPage(std::int32_t session, std::int32_t page_no, std::int32_t position);
  // Record number (from 1) of a record.
  std::int64_t GetRecordNo(std::int32_t session, const TMVRRecordID& id);
  // Repair: lists every used page of type 10 that belongs to the table.
  void RebuildPageIndex(std::int32_t session, std::int32_t total_page_count,
                        const std::function<bool(std::int32_t)>& page_is_used);

  // Checks that every listed page is a record page of the table holding the
  // count the index gives it (kIndexPageMalformed otherwise); returns the
  // number of listed pages.
  std::int64_t VerifyRecordPages(std::int32_t session);

  TMVRBTreeRecordPageIndex& RecordPageIndex() { return *index_; }
  const TMVRRecordPageGeometry& Geometry() const { return geometry_; }
  std::int64_t RecordCount() const { return record_count_; }
  std::int32_t ChangeCount() const { return change_count_; }

 private:
  PageRef Fetch(std::int32_t session, std::int32_t page_no, std::uint16_t type);
  bool IsValidRecordPage(const TMVRPage& page) const;
  // 20292: the page index lists a page that is not a record page of the table.
  [[noreturn]] void RaiseListedPageInvalid(std::int32_t page_no) const;
  void Deliver(TMVRSmallRecordPage& page, const TMVRRecordID& id, TMVRGetRecordRequest& request,
               std::int32_t vanished_code);
  void GoFirst(std::int32_t session, TMVRGetRecordRequest& request);
  void GoLast(std::int32_t session, TMVRGetRecordRequest& request);
  void GoNext(std::int32_t session, TMVRGetRecordRequest& request);
  void GoPrior(std::int32_t session, TMVRGetRecordRequest& request);
  void ReadCurrent(std::int32_t session, TMVRGetRecordRequest& request);
  void BumpChangeCount() {
    change_count_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(change_count_) + 1);
  }

  TMVRPageManager& page_manager_;
  TMVRBaseFieldManager& field_manager_;
  std::int32_t table_id_;
  TMVRPageManagerBTreeStore store_;
  std::unique_ptr<TMVRBTreeRecordPageIndex> index_;
  TMVRRecordPageGeometry geometry_;
  std::int32_t record_buffer_size_ = 0;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::int64_t> autoinc_values_;
  std::int64_t record_count_ = 0;
  std::int32_t change_count_ = 0;
  bool strict_page_check_ = true;
  std::function<bool()> relaxed_check_;
};

}  // namespace mvr

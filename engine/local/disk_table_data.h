// DiskTableData: the table data of a table of a database file, over the
// storage's disk table (field manager, record manager, BLOB manager). It
// turns the cursor's fetches into get-record requests and its BLOB opens
// into BLOB streams of the stored values.
//
// Owned by its database data; used under the database lock.
#pragma once

#include <memory>

#include "engine/disk/disk_table.h"
#include "engine/local/database_data_port.h"

namespace mvr {

class DiskTableData final : public TableDataPort {
 public:
  explicit DiskTableData(std::unique_ptr<TMVRDiskTable> table);

  const std::string& TableName() const override { return table_->Name(); }
  std::int32_t TableID() const override { return table_->TableID(); }
  const TMVRFieldDefs& FieldDefs() const override { return table_->FieldDefs(); }
  const TMVRIndexDefs& IndexDefs() const override { return table_->IndexDefs(); }
  const TMVRConstraintDefs& ConstraintDefs() const override { return table_->ConstraintDefs(); }
  std::int64_t RecordCount() override;
  void SetOptionByte(std::uint8_t option) override { option_ = option; }
  void GetRecord(std::int32_t session_id, RecordFetch& fetch) override;
  TMVRRecordID SetRecNo(std::int32_t session_id, std::int32_t index_id, std::int64_t record_no) override {
    return table_->SetRecNo(session_id, index_id, record_no);
  }
  std::int64_t GetRecNo(std::int32_t session_id, std::int32_t index_id, const TMVRRecordID& id) override {
    return table_->GetRecNo(session_id, index_id, id);
  }
  std::int32_t ChangeCount() override { return table_->RecordManager().ChangeCount(); }
  const TMVRRecordPositions& RecordPositions() override { return positions_; }
  std::int64_t GetRecordIDLimit(std::int32_t session_id) override {
    return table_->GetRecordIDLimit(session_id);
  }
  TMVRBTreeRecordIndex& RecordIndex(std::int32_t index_id) override {
    return table_->IndexManager().GetIndex(index_id);
  }
  // A temporary index of the session when no index serves; an ID without a
  // definition raises "Cannot find index by ID = %d" (10324).
  std::string FindOrCreateIndex(std::int32_t session_id, const std::vector<std::string>& fields,
                                const std::vector<std::string>& directions,
                                const std::vector<std::string>& case_options, bool& created) override;
  // The storage's BLOB errors pass through (20149, 20248, ...).
  OpenedBlobValue OpenBlob(std::int32_t session_id, std::uint8_t* record_buffer, std::int32_t field_index,
                           bool is_insert, std::uint8_t mode, bool never_spill) override;
  void ReleaseBlobs(std::uint8_t* record_buffer) override;
  // 30995 for a value whose stored bytes are not a temporary stream.
  void StoreBlob(std::uint8_t* record_buffer, std::int32_t field_index, OpenedBlobValue value) override;

  TMVRDiskTable& Table() noexcept { return *table_; }

 private:
  std::span<std::uint8_t> Record(std::uint8_t* buffer) const;

  std::unique_ptr<TMVRDiskTable> table_;
  std::uint8_t option_ = 0;
  TMVRRecordPositions positions_;
};

}  // namespace mvr

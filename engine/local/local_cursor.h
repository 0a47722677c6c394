// TMVRLocalCursor: the cursor of this engine's own tables. It reaches the
// database data through its session, holds the shared table data while open,
// reads records into the dataset's buffers and owns the BLOB streams it
// opened until they are closed.
//
// Owned by its dataset; the session and the database data outlive it. One
// thread at a time; the table-level calls run under the database lock.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/local/cursor.h"
#include "engine/local/cursor_filter.h"
#include "engine/local/local_blob_stream.h"

namespace mvr {

class TMVRLocalCursor final : public TMVRCursor {
 public:
  TMVRLocalCursor() = default;
  // Closes the table.
  ~TMVRLocalCursor() override;

  // Copies the definitions and computes the layout; 10113 without a table.
  void InitFieldDefs() override;
  // Opens TableName through the session's database data; the storage's
  // table-open errors pass through. 20151 without a connected session.
  void OpenTable() override;
  // Closes every open BLOB and lets go of the table data.
  void CloseTable() override;
  // Every field null, the rest of the record data zeroed.
  void InitRecord(std::uint8_t* buffer, bool apply_defaults) override;
  void FreeRecordBuffer(std::uint8_t*& buffer) override;
  std::int64_t RecordCount() override;
  // Fills CurrentBuffer; 10114 without a table.
  std::uint8_t GetRecord(std::uint8_t mode) override;
  // Positions on record number `record_no` (from 1) of the cursor's order,
  // clamped to the record count; an empty table leaves the cursor where it
  // is. The record is read by the next GetRecord(0). 10119 without a table.
  void SetRecNo(std::int64_t record_no);
  // The current record's number in the cursor's order; -1 at either end or
  // when the record is gone.
  std::int64_t GetRecNo();
  // The name of an index for the fields, directions and case options (see
  // TableDataPort::FindOrCreateIndex), under the database lock; a new
  // temporary index joins the cursor's IndexDefs. Empty when there is none.
  std::string FindOrCreateIndex(const std::vector<std::string>& fields,
                                const std::vector<std::string>& directions,
                                const std::vector<std::string>& case_options);

  // Opens BLOB field `field_no` of CurrentBuffer. 10110 for a field number
  // out of range, 10115 for a second writer on the field.
  TMVRLocalBLOBStream& OpenBlob(bool is_insert, bool is_edit, std::int32_t field_no, std::uint8_t mode,
                                bool is_browse);
  // Closes every open BLOB of field `field_no`; 10118 out of range.
  void CloseBlob(std::int32_t field_no);
  std::size_t OpenBlobCount() const noexcept { return open_blobs_.size(); }

  TableDataPort* TableData = nullptr;
  DatabaseDataPort* DatabaseData = nullptr;

  // ---- filtering (filtered_navigation.cpp)
  // The cursor's record tests. A cursor that has any moves, counts and
  // numbers only the records that pass, through its record bitmap; call
  // FilterChanged after changing them.
  TMVRCursorFilter Filter;
  void FilterChanged();
  // The bitmap, built before a count or a record number when it is not
  // built or the table changed since (10425 before the table is open).
  TMVRRecordBitmap& Bitmap();
  // The bitmap as it stands, without building it; none before first use.
  const TMVRRecordBitmap* CurrentBitmap() const { return bitmap_.get(); }
  // Writes through this cursor keep its built bitmap in step: the record's
  // bit follows its tests after an insert or update and is cleared after a
  // delete; a bitmap built at `change_count_before` (the table change
  // counter before the write) takes the new counter. An index-ordered
  // bitmap is cleared instead, to be built again when next needed.
  void RecordWritten(const TMVRRecordID& id, std::span<const std::uint8_t> record,
                     std::int32_t change_count_before);
  void RecordDeleted(const TMVRRecordID& id, std::int32_t change_count_before);

 private:
  struct WalkPosition {
    TMVRRecordID id;
    bool bof = true;
    bool eof = false;
  };
  std::int32_t SessionID() const;
  std::uint8_t Fetch(std::uint8_t mode, std::uint8_t* buffer, WalkPosition& at);
  std::uint8_t FilteredGetRecord(std::uint8_t mode);
  std::uint8_t FilteredStep(std::uint8_t mode, std::uint8_t* buffer, WalkPosition& at);
  std::uint8_t BitmapStep(std::uint8_t mode, WalkPosition& at);
  bool SeekRangeEnd(bool forward, std::uint8_t* buffer, WalkPosition& at);
  TMVRBTreeRecordIndex* CursorIndex();
  bool BitmapUsable();
  void ResetBitmap();
  void BuildBitmap();
  std::optional<std::int64_t> BitOf(const TMVRRecordID& id, std::span<const std::uint8_t> record);
  TMVRRecordID RecordAtBit(std::int64_t bit);
  std::span<std::uint8_t> RecordData(std::uint8_t* buffer) const {
    return {buffer, static_cast<std::size_t>(RecordDataSize)};
  }

  void RequireTable(std::int32_t code) const;
  void CheckFieldNo(std::int32_t field_no, std::int32_t code) const;

  std::vector<std::unique_ptr<TMVRLocalBLOBStream>> open_blobs_;
  std::unique_ptr<TMVRRecordBitmap> bitmap_;
};

}  // namespace mvr

/*
 * Implements the cursor's life cycle, its unfiltered reads and the list of its open BLOB streams.
 * OpenTable borrows the table data from the session's database data, and InitFieldDefs then copies
 * the definitions and computes the buffer layout; CloseTable gives the table back. Reads, counts
 * and record numbers run under the database lock and branch on Filter.Active(): with a filter they
 * go through the record bitmap or a testing walk, without one straight to the table data.
 */
#include "engine/local/local_cursor.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/common/memory_manager.h"
#include "engine/common/mvr_exception.h"
#include "engine/local/local_session.h"

namespace mvr {

// An exception leaving a destructor would end the process, so errors from closing are swallowed
// here.
TMVRLocalCursor::~TMVRLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // Destruction releases what it can.
  }
}

// TableData is null before OpenTable and after CloseTable. The code comes from the caller, so the
// same message still tells which operation was refused.
void TMVRLocalCursor::RequireTable(std::int32_t code) const {
  if (TableData == nullptr) throw EMVRException(code, "Nil pointer occured");
}

// Valid numbers run from 0 to Count() - 1: with 5 fields, both -1 and 5 raise.
void TMVRLocalCursor::CheckFieldNo(std::int32_t field_no, std::int32_t code) const {
  if (field_no < 0 || field_no >= FieldDefs.Count()) {
    throw EMVRException(code, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, FieldDefs.Count()});
  }
}

void TMVRLocalCursor::OpenTable() {
  if (IsOpen) return;
  if (Session == nullptr || Session->DatabaseData == nullptr) throw EMVRException(20151, "Pointer is nil");
  DatabaseData = Session->DatabaseData;
  std::lock_guard guard(DatabaseData->Lock());
  TableData = &DatabaseData->OpenTableData(TableName, DisableTempFiles);
  TableData->SetOptionByte(OptionByte);
  IsBOF = true;
  IsEOF = false;
  IndexDefs.Assign(TableData->IndexDefs());
  open_blobs_.clear();
  // Set last, so an OpenTableData that throws leaves the cursor closed.
  IsOpen = true;
}

std::string TMVRLocalCursor::FindOrCreateIndex(const std::vector<std::string>& fields,
                                               const std::vector<std::string>& directions,
                                               const std::vector<std::string>& case_options) {
  RequireTable(10113);
  std::lock_guard guard(DatabaseData->Lock());
  bool created = false;
  const std::int32_t session = Session != nullptr ? Session->SessionID : 0;
  std::string name = TableData->FindOrCreateIndex(session, fields, directions, case_options, created);
  // IndexDefs is the cursor's own copy; without this refresh it would lack the index just made.
  if (created) IndexDefs.Assign(TableData->IndexDefs());
  return name;
}

void TMVRLocalCursor::InitFieldDefs() {
  RequireTable(10113);
  TableFieldDefs.Assign(TableData->FieldDefs());
  TableFieldDefs.CalculateLayout();
  FieldDefs.Assign(TableData->FieldDefs());
  FieldDefs.CalculateLayout();
  // Maps each cursor field to its number in the table; OpenBlob and CloseBlob translate through it
  // before they touch the record.
  for (std::int32_t i = 0; i < FieldDefs.Count(); ++i) FieldDefs.Field(i).FieldNoReference = i;
  ComputeBufferLayout();
  ConstraintDefs.Assign(TableData->ConstraintDefs());
}

void TMVRLocalCursor::CloseTable() {
  if (!IsOpen) return;
  // BLOBs first: their streams belong to this table's values.
  open_blobs_.clear();
  bitmap_.reset();  // its positions belong to the table data
  IsOpen = false;
  // The pointer is cleared before the release, so the cursor keeps no reference to the table data
  // even if the release throws.
  TableDataPort* table = std::exchange(TableData, nullptr);
  if (DatabaseData != nullptr && table != nullptr) {
    std::lock_guard guard(DatabaseData->Lock());
    DatabaseData->ReleaseTableData(*table);
  }
  TableFieldDefs.Clear();
  FieldDefs.Clear();
  IndexDefs.Clear();
  ConstraintDefs.Clear();
}

void TMVRLocalCursor::InitRecord(std::uint8_t* buffer, bool /*apply_defaults*/) {
  // Defaults are literal values filled in by the write road; the read road
  // only needs an all-null record.
  const std::int32_t null_bytes = TableFieldDefs.NullFlagBytes();
  // Set bits mean null. With 2 flag bytes and a RecordDataSize of 40, bytes 0 and 1 become 0xFF
  // and bytes 2 to 39 become 0; whatever lies beyond RecordDataSize is left as it was.
  std::memset(buffer, 0xFF, static_cast<std::size_t>(null_bytes));
  if (RecordDataSize > null_bytes) {
    std::memset(buffer + null_bytes, 0, static_cast<std::size_t>(RecordDataSize - null_bytes));
  }
}

void TMVRLocalCursor::FreeRecordBuffer(std::uint8_t*& buffer) {
  if (buffer == nullptr) return;
  // Must come before Free, as the table data finds the values through the buffer's contents.
  if (TableData != nullptr) TableData->ReleaseBlobs(buffer);
  TMVRMemoryManager::Instance().Free(buffer, static_cast<std::size_t>(RecordBufferSize));
  buffer = nullptr;
}

std::int64_t TMVRLocalCursor::RecordCount() {
  RequireTable(10119);
  std::lock_guard guard(DatabaseData->Lock());
  // Bitmap() rebuilds a missing or stale bitmap, so this count can cost a walk over the table.
  if (Filter.Active()) return Bitmap().Count();
  return TableData->RecordCount();
}

std::uint8_t TMVRLocalCursor::GetRecord(std::uint8_t mode) {
  RequireTable(10114);
  std::lock_guard guard(DatabaseData->Lock());
  if (Filter.Active()) return FilteredGetRecord(mode);
  RecordFetch fetch;
  fetch.GetMode = mode;
  fetch.IndexID = IndexID;
  fetch.RecordID = CurrentRecordID;
  fetch.RecordBuffer = CurrentBuffer;
  fetch.Bof = IsBOF;
  fetch.Eof = IsEOF;
  fetch.PositionCache = &PositionCache;
  TableData->GetRecord(Session != nullptr ? Session->SessionID : 0, fetch);
  IsBOF = fetch.Bof;
  IsEOF = fetch.Eof;
  // The end flags are taken over on every outcome, but the record ID only on delivery, so a move
  // past an end keeps the last record's ID.
  if (fetch.Result == 0) CurrentRecordID = fetch.RecordID;
  return fetch.Result;
}

void TMVRLocalCursor::SetRecNo(std::int64_t record_no) {
  RequireTable(10119);
  std::lock_guard guard(DatabaseData->Lock());
  if (Filter.Active()) {
    const std::int32_t count = Bitmap().Count();
    if (count <= 0) return;
    // Out-of-range numbers go to the nearest end: with 5 matching records, 9 becomes 5 and selects
    // set bit 4, counted from 0. Only the position changes; the record is not read into
    // CurrentBuffer.
    const auto n = static_cast<std::int32_t>(std::clamp<std::int64_t>(record_no, 1, count));
    CurrentRecordID = RecordAtBit(Bitmap().Bits().NthSetBit(n - 1));
    IsBOF = false;
    IsEOF = false;
    return;
  }
  if (TableData->RecordCount() <= 0) return;
  CurrentRecordID = TableData->SetRecNo(Session != nullptr ? Session->SessionID : 0, IndexID, record_no);
  IsBOF = false;
  IsEOF = false;
}

std::int64_t TMVRLocalCursor::GetRecNo() {
  RequireTable(10119);
  if (IsBOF || IsEOF) return -1;
  std::lock_guard guard(DatabaseData->Lock());
  if (Filter.Active()) {
    TMVRBitsArray& bits = Bitmap().Bits();
    WalkPosition at{CurrentRecordID, false, false};
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(RecordBufferSize));
    // With an index, BitOf needs the record's values to find its key. They are read into a scratch
    // buffer so that CurrentBuffer stays untouched.
    if (Fetch(0, scratch.data(), at) != 0) return -1;
    const auto bit = BitOf(CurrentRecordID, RecordData(scratch.data()));
    TableData->ReleaseBlobs(scratch.data());
    // A clear bit means that the current record does not pass the filter, so it has no number.
    if (!bit || *bit >= bits.BitCount() || !bits.GetBit(static_cast<std::int32_t>(*bit))) return -1;
    // Ranks count from 0, the reverse of SetRecNo: with bits 2, 5 and 9 set, bit 5 has rank 1 and
    // record number 2.
    return bits.RankOfBit(static_cast<std::int32_t>(*bit)) + 1;
  }
  return TableData->GetRecNo(Session != nullptr ? Session->SessionID : 0, IndexID, CurrentRecordID);
}

TMVRLocalBLOBStream& TMVRLocalCursor::OpenBlob(bool is_insert, bool is_edit, std::int32_t field_no,
                                               std::uint8_t mode, bool is_browse) {
  RequireTable(10120);
  std::lock_guard guard(DatabaseData->Lock());
  (void)is_edit;
  (void)is_browse;
  CheckFieldNo(field_no, 10110);
  const std::int32_t table_field = FieldDefs.Field(field_no).FieldNoReference;
  // A field may have several read streams but one writing stream at most. If it is open in mode 2,
  // opening it in mode 0 raises, while mode 1 is let through.
  if (mode != TMVRLocalBLOBStream::kModeRead) {
    for (const auto& open : open_blobs_) {
      if (open->FieldIndex() == table_field && open->Mode() != TMVRLocalBLOBStream::kModeRead) {
        throw EMVRException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {field_no, FieldDefs.Field(field_no).Name()});
      }
    }
  }
  OpenedBlobValue value = TableData->OpenBlob(Session != nullptr ? Session->SessionID : 0, CurrentBuffer,
                                              table_field, is_insert, mode, DisableTempFiles);
  // The list holds pointers, so the returned reference stays valid when the list grows; it ends
  // when the field's BLOB or the table is closed.
  open_blobs_.push_back(std::make_unique<TMVRLocalBLOBStream>(*this, table_field, mode, std::move(value)));
  return *open_blobs_.back();
}

void TMVRLocalCursor::CloseBlob(std::int32_t field_no) {
  RequireTable(10121);
  CheckFieldNo(field_no, 10118);
  std::lock_guard guard(DatabaseData->Lock());
  const std::int32_t table_field = FieldDefs.Field(field_no).FieldNoReference;
  bool released = false;
  // Closes every stream of the field, not just the latest. The index stays put after an erase
  // because the next entry slides into its place.
  for (std::size_t i = 0; i < open_blobs_.size();) {
    if (open_blobs_[i]->FieldIndex() != table_field) {
      ++i;
      continue;
    }
    // Taken off the list before anything is stored, so the stream is gone from it even if
    // StoreBlob throws.
    std::unique_ptr<TMVRLocalBLOBStream> entry = std::move(open_blobs_[i]);
    open_blobs_.erase(open_blobs_.begin() + static_cast<std::ptrdiff_t>(i));
    if (entry->Mode() != TMVRLocalBLOBStream::kModeRead) {
      // A written value goes into the record; it reaches the file when the
      // record is posted.
      TableData->StoreBlob(CurrentBuffer, table_field, entry->ReleaseValue());
    } else if (!entry->Modified() && !released) {
      // This call covers the whole record buffer, so once is enough however many read streams are
      // closed.
      TableData->ReleaseBlobs(CurrentBuffer);
      released = true;
    }
  }
}

}  // namespace mvr

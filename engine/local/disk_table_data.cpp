/*
 * Adapts one disk table to the port that cursors call. Raw record pointers are turned into sized
 * spans by Record() before they reach the storage, and results are copied back into the caller's
 * structures. BLOB streams change hands in both directions: OpenBlob passes them out to the
 * caller, StoreBlob takes them back into a record.
 */
#include "engine/local/disk_table_data.h"

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {

DiskTableData::DiskTableData(std::unique_ptr<TMVRDiskTable> table) : table_(std::move(table)) {
  // Both conversions capture this object, so they are valid only while it lives at the same
  // address. They go through table_, since the constructor's parameter is already moved from.
  positions_.RecordIDToInt64 = [this](const TMVRRecordID& id) { return table_->RecordIDToInt64(id); };
  positions_.Int64ToRecordID = [this](std::int64_t value) { return table_->Int64ToRecordID(value); };
}

// The buffer must hold at least RecordBufferSize() bytes, because its real length cannot be
// checked here. Null becomes an empty span.
std::span<std::uint8_t> DiskTableData::Record(std::uint8_t* buffer) const {
  if (buffer == nullptr) return {};
  return {buffer, static_cast<std::size_t>(table_->FieldManager().RecordBufferSize())};
}

std::int64_t DiskTableData::RecordCount() { return table_->RecordManager().RecordCount(); }

void DiskTableData::GetRecord(std::int32_t session_id, RecordFetch& fetch) {
  TMVRGetRecordRequest request;
  request.GetMode = static_cast<TMVRGetMode>(fetch.GetMode);
  request.IndexID = fetch.IndexID;
  request.RecordID = fetch.RecordID;
  request.RecordBuffer = Record(fetch.RecordBuffer);
  request.Bof = fetch.Bof;
  request.Eof = fetch.Eof;
  request.PositionCache = fetch.PositionCache;
  table_->GetRecord(session_id, request);
  // Copied back whatever the outcome; the caller looks at Result (0 means delivered) before it
  // accepts the record ID.
  fetch.RecordID = request.RecordID;
  fetch.Bof = request.Bof;
  fetch.Eof = request.Eof;
  fetch.Result = static_cast<std::uint8_t>(request.Result);
}

OpenedBlobValue DiskTableData::OpenBlob(std::int32_t session_id, std::uint8_t* record_buffer,
                                        std::int32_t field_index, bool is_insert, std::uint8_t mode,
                                        bool /*never_spill*/) {
  // Whether read values stay in memory was fixed when the first cursor
  // opened the table (the storage keeps it per table).
  // No buffer (an empty dataset) opens an empty value, as a new one does.
  const bool write = is_insert || mode == 0;
  // Mode 2 on an existing record gives write = false, so the stored value is opened; mode 0 or an
  // insert gives true.
  TMVRBlobStreamHolder holder = table_->OpenBlobStream(session_id, Record(record_buffer), field_index, write);
  OpenedBlobValue value;
  value.Raw = std::move(holder.Raw);
  value.Blob = std::move(holder.Blob);
  value.IsNew = write || record_buffer == nullptr;
  return value;
}

void DiskTableData::ReleaseBlobs(std::uint8_t* record_buffer) {
  if (record_buffer != nullptr) table_->ReleaseRecordBuffer(Record(record_buffer));
}

void DiskTableData::StoreBlob(std::uint8_t* record_buffer, std::int32_t field_index, OpenedBlobValue value) {
  TMVRBlobStreamHolder holder;
  auto* raw = dynamic_cast<TMVRTemporaryStream*>(value.Raw.get());
  // Checked before ownership moves: on a throw, the by-value parameter still owns the streams and
  // destroys them.
  if (record_buffer == nullptr || raw == nullptr || !value.Blob) {
    throw EMVRException(project_errors::kBlobValueNotStorable, "Cannot store the value of BLOB field #%d",
                        {field_index});
  }
  // The cast pointer takes over from the released one, so the stream has one owner throughout.
  value.Raw.release();
  holder.Raw.reset(raw);
  holder.Blob = std::move(value.Blob);
  if (table_->BlobManager() == nullptr) {
    throw EMVRException(project_errors::kBlobValueNotStorable, "Cannot store the value of BLOB field #%d",
                        {field_index});
  }
  table_->BlobManager()->StoreBlobValue(Record(record_buffer), field_index, holder);
}

std::string DiskTableData::FindOrCreateIndex(std::int32_t session_id, const std::vector<std::string>& fields,
                                             const std::vector<std::string>& directions,
                                             const std::vector<std::string>& case_options, bool& created) {
  const std::int32_t id = table_->FindOrCreateIndex(session_id, fields, directions, case_options, created);
  // The storage answers with an ID, but callers select an index by name.
  const auto* found = table_->IndexDefs().FindByID(id);
  if (found == nullptr) throw EMVRException(10324, "Cannot find index by ID = %d", {id});
  return found->Name();
}

}  // namespace mvr

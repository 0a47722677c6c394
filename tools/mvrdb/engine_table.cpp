/*
 * Opens one table from its two internal files, the metadata and the state, and then walks its
 * records and reads their BLOB values. The constructor sets up the field manager first, because
 * the record and BLOB managers are built on it, and then gives them their page-index roots. Next
 * fills a caller's record buffer, and ReadBlob works on that same buffer. Both use the one fixed
 * session.
 */
#include "tools/mvrdb/engine_table.h"

#include <algorithm>

#include "engine/compression/checked_stream.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_header.h"
#include "platform/memory_stream.h"
#include "tools/mvrdb/table_files.h"

namespace mvrdb {
namespace {

constexpr std::int32_t kBlobReadShort = 20162;
constexpr std::int32_t kBlobPiece = 1 << 16;

}  // namespace

EngineTable::EngineTable(mvr::DatabaseCatalog& catalog, const mvr::TableListEntry& entry)
    : catalog_(catalog), entry_(entry) {
  mvr::TMVRDiskPageManager& pages = catalog_.PageManager();
  const std::vector<std::uint8_t> stream_bytes =
      ReadInternalFile(pages, mvr::kPageTypeTableMetaData, entry_.metadata_start_page_no);
  {
    platform::TMemoryStream stream(stream_bytes);
    metadata_.LoadFromStream(stream);
    // What remains unread after the metadata has been parsed; it is kept for callers and not
    // treated as an error.
    trailing_bytes_ = stream.GetSize() - stream.Position();
  }
  // The field manager reads the field part of the same stream, as opening a
  // table does, so that its layout and counters are the engine's own.
  platform::TMemoryStream fields_stream(stream_bytes);
  fields_.LoadFieldDefs(fields_stream);

  records_ = std::make_unique<mvr::TMVRDiskRecordManager>(pages, fields_, entry_.table_id);
  records_->SetStrictPageCheck(pages.Header().version >= mvr::kMinimumCurrentVersion);
  records_->Initialize(fields_.RecordBufferSize(), fields_.StoredRecordSize(), fields_.FieldDefs().Count());
  records_->RecordPageIndex().SetRoot(metadata_.RecordPageIndexRoot);
  // blobs_ stays null for a table without BLOB fields, and both Next and ReadBlob test for that.
  if (fields_.HasBlobFields()) {
    blobs_ = std::make_unique<mvr::TMVRDiskBlobManager>(pages, fields_);
    blobs_->BlobPageIndex().SetRoot(metadata_.BlobPageIndexRoot);
  }

  const std::vector<std::uint8_t> state_bytes =
      ReadInternalFile(pages, mvr::kPageTypeTableMostUpdated, entry_.state_start_page_no);
  state_.Load(state_bytes.data(), static_cast<std::int32_t>(state_bytes.size()));
  // The state bytes hold the field counters followed by the record state. offset carries the
  // position from LoadCounters on to LoadState, so the two calls must keep this order.
  std::int32_t offset = 0;
  fields_.LoadCounters(state_bytes.data(), static_cast<std::int32_t>(state_bytes.size()), offset);
  records_->LoadState(state_bytes.data(), static_cast<std::int32_t>(state_bytes.size()), offset);
}

EngineTable::~EngineTable() = default;

bool EngineTable::Next(bool first, mvr::TMVRRecordID& id, std::span<std::uint8_t> record) {
  // Must come before GetRecord, which refills the buffer through which the cached values are
  // found.
  if (blobs_) blobs_->ReleaseRecordBuffer(record);
  mvr::TMVRGetRecordRequest request;
  request.GetMode = mvr::TMVRGetMode::kNext;
  request.Bof = first;
  request.Eof = false;
  // The previous id tells the manager where to continue. It is replaced only on delivery, so at
  // the end the caller's id is unchanged.
  request.RecordID = id;
  request.RecordBuffer = record;
  records_->GetRecord(kSession, request);
  if (request.Result != mvr::TMVRGetResult::kDelivered) return false;
  id = request.RecordID;
  return true;
}

std::int64_t EngineTable::ReadBlob(std::span<std::uint8_t> record, std::int32_t field_no,
                                   const std::function<void(std::span<const std::uint8_t>)>& sink) {
  // A NULL field returns 0 without calling the sink, just as an empty value does; callers that
  // need the difference must test for NULL themselves.
  if (!blobs_ || mvr::TMVRBaseFieldManager::IsNull(record, field_no)) return 0;
  mvr::TMVRBlobStreamHolder holder = blobs_->OpenBlobStream(kSession, record, field_no, false, false);
  const std::int64_t size = holder.Blob->GetSize();
  holder.Blob->SetPosition(0);
  // One buffer serves all pieces, so a span given to the sink holds its bytes only until the next
  // piece is read. A value of 150000 bytes arrives as 65536, 65536 and 18928.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::int64_t>(size, kBlobPiece)));
  for (std::int64_t done = 0; done < size;) {
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(size - done, kBlobPiece));
    mvr::ReadChecked(piece.data(), count, *holder.Blob, kBlobReadShort);
    sink(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(count)));
    done += count;
  }
  blobs_->ReleaseCachedBlob(record, field_no, true);
  return size;
}

}  // namespace mvrdb

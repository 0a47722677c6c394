/*
 * Copies a table's internal files into memory and parses them there, and streams BLOB values piece
 * by piece. Both table readers get their bytes from ReadInternalFile, which holds the complete
 * file in one vector; they differ in page type, start page and parser. ReadBlobValue works on an
 * already open table instead and keeps at most one piece in memory, so a large value costs no more
 * than a small one.
 */
#include "tools/mvrdb/table_files.h"

#include <algorithm>

#include "engine/compression/checked_stream.h"
#include "engine/core/page_types.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/internal_transacted_file.h"
#include "platform/memory_stream.h"

namespace mvrdb {
namespace {

constexpr std::int32_t kBlobReadShort = 20162;
constexpr std::int64_t kBlobPiece = 1 << 16;

}  // namespace

std::vector<std::uint8_t> ReadInternalFile(mvr::TMVRDiskPageManager& pages, std::uint16_t page_type,
                                           std::int32_t start_page_no) {
  mvr::TMVRInternalDBTransactedAccessFile file(pages, page_type);
  file.Open(start_page_no);
  // The size is taken after Open and sets both the buffer length and the read length, so the two
  // must stay equal.
  const std::int32_t size = file.GetFileSize(mvr::kSystemSessionId);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  file.ReadFile(mvr::kSystemSessionId, bytes.data(), true, size);
  return bytes;
}

void ReadTableMetadata(mvr::TMVRDiskPageManager& pages, const mvr::TableListEntry& table,
                       mvr::TMVRTableMetadata& metadata, std::int64_t* trailing_bytes) {
  platform::TMemoryStream stream(
      ReadInternalFile(pages, mvr::kPageTypeTableMetaData, table.metadata_start_page_no));
  metadata.LoadFromStream(stream);
  // Position marks where the parser stopped, so this must follow LoadFromStream.
  if (trailing_bytes != nullptr) *trailing_bytes = stream.GetSize() - stream.Position();
}

mvr::TMVRTableState ReadTableState(mvr::TMVRDiskPageManager& pages, const mvr::TableListEntry& table) {
  std::vector<std::uint8_t> bytes =
      ReadInternalFile(pages, mvr::kPageTypeTableMostUpdated, table.state_start_page_no);
  mvr::TMVRTableState state;
  state.Load(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return state;
}

std::int64_t ReadBlobValue(mvr::TMVRDiskTable& table, std::int32_t session, std::span<std::uint8_t> record,
                           std::int32_t field_no,
                           const std::function<void(std::span<const std::uint8_t>)>& sink) {
  // Returning here means the sink is never called.
  if (table.BlobManager() == nullptr || mvr::TMVRBaseFieldManager::IsNull(record, field_no)) return 0;
  mvr::TMVRBlobStreamHolder holder = table.OpenBlobStream(session, record, field_no, false);
  const std::int64_t size = holder.Blob->GetSize();
  holder.Blob->SetPosition(0);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(size, kBlobPiece)));
  for (std::int64_t done = 0; done < size;) {
    // A value of 150000 bytes arrives as 65536, 65536 and 18928; an empty one skips the loop.
    const auto count = static_cast<std::int32_t>(std::min(size - done, kBlobPiece));
    mvr::ReadChecked(piece.data(), count, *holder.Blob, kBlobReadShort);
    // The span views the reused buffer, which the next round overwrites, so a sink must copy what
    // it keeps.
    sink(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(count)));
    done += count;
  }
  table.BlobManager()->ReleaseCachedBlob(record, field_no, true);
  return size;
}

}  // namespace mvrdb

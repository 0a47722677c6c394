#include "tools/mvrdb/table_files.h"

#include "engine/core/page_types.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/internal_transacted_file.h"
#include "platform/memory_stream.h"

namespace mvrdb {

std::vector<std::uint8_t> ReadInternalFile(mvr::TMVRDiskPageManager& pages, std::uint16_t page_type,
                                           std::int32_t start_page_no) {
  mvr::TMVRInternalDBTransactedAccessFile file(pages, page_type);
  file.Open(start_page_no);
  const std::int32_t size = file.GetFileSize(mvr::kSystemSessionId);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  file.ReadFile(mvr::kSystemSessionId, bytes.data(), true, size);
  return bytes;
}

void ReadTableMetadata(mvr::TMVRDiskPageManager& pages, const mvr::TableListEntry& table,
                       mvr::TMVRTableMetadata& metadata, std::int64_t* trailing_bytes) {
  platform::TMemoryStream stream(ReadInternalFile(pages, mvr::kPageTypeTableMetaData, table.metadata_start_page_no));
  metadata.LoadFromStream(stream);
  if (trailing_bytes != nullptr) *trailing_bytes = stream.GetSize() - stream.Position();
}

mvr::TMVRTableState ReadTableState(mvr::TMVRDiskPageManager& pages, const mvr::TableListEntry& table) {
  std::vector<std::uint8_t> bytes = ReadInternalFile(pages, mvr::kPageTypeTableMostUpdated, table.state_start_page_no);
  mvr::TMVRTableState state;
  state.Load(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return state;
}

}  // namespace mvrdb

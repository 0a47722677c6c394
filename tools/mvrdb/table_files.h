// Reading a table's two transacted internal files for mvrdb: the metadata
// stream (compressed, page type 8) and the state stream (page type 9), both
// in the system session and revalidated, without opening the table data.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/metadata/table_metadata.h"
#include "engine/disk/table_list_file.h"

namespace mvr {
class TMVRDiskPageManager;
}

namespace mvrdb {

// The whole content of the transacted file of `page_type` at `start_page_no`;
// raises the internal file's errors (30387, 30388, 20189, 30954, 30955, 20153).
std::vector<std::uint8_t> ReadInternalFile(mvr::TMVRDiskPageManager& pages, std::uint16_t page_type,
                                           std::int32_t start_page_no);

// Loads the metadata stream of a table into `metadata`. `trailing_bytes`
// receives how many bytes follow the two page-index roots (0 in a sound file).
void ReadTableMetadata(mvr::TMVRDiskPageManager& pages, const mvr::TableListEntry& table,
                       mvr::TMVRTableMetadata& metadata, std::int64_t* trailing_bytes = nullptr);
mvr::TMVRTableState ReadTableState(mvr::TMVRDiskPageManager& pages, const mvr::TableListEntry& table);

}  // namespace mvrdb

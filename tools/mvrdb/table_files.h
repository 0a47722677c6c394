// Reading table data for mvrdb: a table's two transacted internal files as
// raw streams (the metadata stream, compressed, page type 8, and the state
// stream, page type 9, in the system session and revalidated), and a BLOB
// value of an open table read in full.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/core/metadata/table_metadata.h"
#include "engine/disk/table_list_file.h"

namespace mvr {
class TMVRDiskPageManager;
class TMVRDiskTable;
}  // namespace mvr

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

// Reads the whole uncompressed value of BLOB field `field_no` of `record`
// through the table's BLOB stream and hands it to `sink` in pieces; returns
// its size (0 for NULL). The value's cache entry is released after. Raises
// what the BLOB layers raise; a value shorter than its size raises 20162.
std::int64_t ReadBlobValue(mvr::TMVRDiskTable& table, std::int32_t session, std::span<std::uint8_t> record,
                           std::int32_t field_no,
                           const std::function<void(std::span<const std::uint8_t>)>& sink);

}  // namespace mvrdb

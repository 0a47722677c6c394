// EngineTable: one table of an open database file, read for mvrdb straight
// from the storage layers, the way opening a table does it: the metadata
// stream (fields into a field manager, then indexes, constraints and the two
// page-index roots), a record manager and, for tables with BLOB fields, a BLOB
// manager, and the table state (autoincrement counters, change counter,
// record count). Everything is read in one session of a read-only open.
//
// Owns its managers; the catalog must outlive it. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/field_manager.h"
#include "engine/core/metadata/table_metadata.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/disk/disk_record_manager.h"

namespace mvrdb {

class EngineTable {
 public:
  static constexpr std::int32_t kSession = 0;

  // Reads the metadata and state of `entry`; raises what the internal files,
  // the metadata stream and the record geometry raise.
  EngineTable(mvr::DatabaseCatalog& catalog, const mvr::TableListEntry& entry);
  ~EngineTable();
  EngineTable(const EngineTable&) = delete;
  EngineTable& operator=(const EngineTable&) = delete;

  const mvr::TableListEntry& Entry() const { return entry_; }
  const mvr::TMVRTableMetadata& Metadata() const { return metadata_; }
  const mvr::TMVRTableState& State() const { return state_; }
  // Bytes of the metadata stream after the two page-index roots.
  std::int64_t MetadataTrailingBytes() const { return trailing_bytes_; }
  mvr::TMVRBaseFieldManager& Fields() { return fields_; }
  mvr::TMVRDiskRecordManager& Records() { return *records_; }
  // None for a table without BLOB fields.
  mvr::TMVRDiskBlobManager* Blobs() { return blobs_.get(); }

  // Moves `id` to the next record in natural order (the first one when
  // `first`) and reads it into `record`, a buffer of RecordBufferSize bytes
  // whose cached BLOB values are released first. False at the end.
  bool Next(bool first, mvr::TMVRRecordID& id, std::span<std::uint8_t> record);
  // Reads the whole value of BLOB field `field_no` of `record`, handing it to
  // `sink` in pieces; returns its size. A short value raises 20162.
  std::int64_t ReadBlob(std::span<std::uint8_t> record, std::int32_t field_no,
                        const std::function<void(std::span<const std::uint8_t>)>& sink);

 private:

  mvr::DatabaseCatalog& catalog_;
  mvr::TableListEntry entry_;
  mvr::TMVRTableMetadata metadata_;
  mvr::TMVRTableState state_;
  std::int64_t trailing_bytes_ = 0;
  mvr::TMVRBaseFieldManager fields_;
  std::unique_ptr<mvr::TMVRDiskRecordManager> records_;
  std::unique_ptr<mvr::TMVRDiskBlobManager> blobs_;
};

}  // namespace mvrdb

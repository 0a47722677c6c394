// DatabaseDataPort and TableDataPort: what the local session and cursor need
// of the shared database and table data objects below them, and nothing more.
// The registry (database_data_registry.h) owns the database data objects;
// a database data object owns its table data objects.
//
// A database data object is shared by every session connected to its file
// and is used under its own lock (Lock()); a table data object uses the lock
// of its database. Callers take the registry lock before a database lock and
// a database lock before nothing else of this layer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compression/compressed_blob_stream.h"
#include "engine/compression/mvr_stream.h"
#include "engine/core/cursor_caches.h"
#include "engine/core/metadata/constraint_def.h"
#include "engine/core/metadata/field_def.h"
#include "engine/core/metadata/index_def.h"
#include "engine/core/record_manager.h"
#include "engine/disk/database_header.h"

namespace mvr {

// One read of one record: in, the cursor's state and the mode; out, the
// state after the read and the result (0 record, 1 beginning, 2 end, 3 none).
struct RecordFetch {
  std::uint8_t GetMode = 0;  // 0 current, 1 next, 2 prior
  std::int32_t IndexID = -1;
  TMVRRecordID RecordID;
  std::uint8_t* RecordBuffer = nullptr;  // receives the record data; null: position only
  bool Bof = false;
  bool Eof = false;
  std::uint8_t Result = 3;
  TMVRIndexPositionCache* PositionCache = nullptr;  // the cursor's; moves along an index use it
};

// The stored bytes of one BLOB value and how to read them: either the
// stream over them (Blob) or a descriptor from which one is made.
struct OpenedBlobValue {
  std::unique_ptr<TMVRStream> Raw;                 // owned; holds the stored form
  std::unique_ptr<TMVRCompressedBLOBStream> Blob;  // over Raw; null: made from Descriptor
  TMVRBLOBStreamDescriptor Descriptor;
  bool IsNew = true;  // no stored value: an empty one
};

// The settings a session hands to a new database data object.
struct DatabaseDataSettings {
  std::string FileName;
  std::string SessionName;
  TMVRPassword Password;
  std::int32_t PageSize = 4096;
  std::int32_t ExtentPageCount = 8;
  std::int32_t MaxConnections = 500;
  bool ReadOnly = false;
  // Locale of the text order of index keys.
  std::string Collation = "en-US";
  // Code page in which the collation reads single-byte text.
  std::string CodePage = "ISO-8859-1";
};

// What a session asks when it connects.
struct DatabaseConnectRequest {
  bool Exclusive = false;
  bool MultiUser = false;
};

// What the first connect learnt from the file.
struct DatabaseConnectReply {
  std::int32_t SessionID = -1;
  bool NeedRepair = false;
  bool MultiUser = false;
};

class TableDataPort;
class TMVRBTreeRecordIndex;

class DatabaseDataPort {
 public:
  explicit DatabaseDataPort(DatabaseDataSettings settings) : settings_(std::move(settings)) {}
  DatabaseDataPort(const DatabaseDataPort&) = delete;
  DatabaseDataPort& operator=(const DatabaseDataPort&) = delete;
  virtual ~DatabaseDataPort() = default;

  const DatabaseDataSettings& Settings() const noexcept { return settings_; }
  // The database lock.
  std::recursive_mutex& Lock() noexcept { return lock_; }

  // True for a file database (the disk storage); false for "MEMORY" / "TEMP".
  virtual bool IsDiskDatabase() const = 0;
  // Adds a session. The first one opens the file with the settings; a later
  // one whose multi-user mode differs raises 20235.
  virtual DatabaseConnectReply AddUser(const DatabaseConnectRequest& request) = 0;
  // Drops a session; the last one closes the file.
  virtual void RemoveUser(std::int32_t session_id) = 0;
  virtual std::size_t UserCount() const = 0;

  // The effective state, valid while a session is connected.
  virtual bool ReadOnly() const = 0;
  virtual bool MultiUser() const = 0;
  virtual bool IsEncrypted() const = 0;
  virtual TMVRPassword Password() const = 0;
  virtual std::int32_t PageSize() const = 0;
  virtual std::int32_t ExtentPageCount() const = 0;
  virtual std::int32_t MaxConnections() const = 0;
  // The Version of the file's header.
  virtual double FileVersion() const = 0;

  virtual void GetTableNames(std::vector<std::string>& names) = 0;
  virtual bool TableExists(std::string_view name);
  // Creates the file from the settings (the object is unconnected).
  virtual void CreateDatabase() = 0;

  // The table data of `table_name`, opened from storage unless a cursor has
  // it open already; counts one cursor more on it. Raises the storage's
  // table-open errors.
  virtual TableDataPort& OpenTableData(std::string_view table_name, bool disable_temp_files) = 0;
  // One cursor fewer on `table`; the last one frees it.
  virtual void ReleaseTableData(TableDataPort& table) = 0;

  virtual void Commit(std::int32_t session_id, bool flush) = 0;
  virtual void Rollback(std::int32_t session_id) = 0;
  virtual void FlushFileBuffers() = 0;

 protected:
  DatabaseDataSettings settings_;

 private:
  std::recursive_mutex lock_;
};

class TableDataPort {
 public:
  TableDataPort() = default;
  TableDataPort(const TableDataPort&) = delete;
  TableDataPort& operator=(const TableDataPort&) = delete;
  virtual ~TableDataPort() = default;

  virtual const std::string& TableName() const = 0;
  // The table's object ID; -1 when the storage has none.
  virtual std::int32_t TableID() const { return -1; }
  // The table's definitions, laid out (CalculateLayout has run).
  virtual const TMVRFieldDefs& FieldDefs() const = 0;
  virtual const TMVRIndexDefs& IndexDefs() const = 0;
  virtual const TMVRConstraintDefs& ConstraintDefs() const = 0;
  virtual std::int64_t RecordCount() = 0;
  // The option byte of the opening cursor.
  virtual void SetOptionByte(std::uint8_t option) = 0;

  // Reads the record `fetch` selects into fetch.RecordBuffer (the record
  // data in the field layout) and updates the position in `fetch`.
  virtual void GetRecord(std::int32_t session_id, RecordFetch& fetch) = 0;
  // Record numbers (from 1) in the order of index `index_id` (-1: natural
  // order): the record at a number clamped to the record count (page -1 on
  // an empty table), and the number of a record (-1 when it is gone). A
  // table without record numbers raises kValueOutOfRange.
  virtual TMVRRecordID SetRecNo(std::int32_t session_id, std::int32_t index_id, std::int64_t record_no);
  // The name of an index for the fields, directions ("ASC", "DESC") and
  // case options ("CASE", "NO_CASE"); a table that can keep temporary
  // indexes makes one for the session when none serves (`created` true).
  // Empty when there is none.
  virtual std::string FindOrCreateIndex(std::int32_t session_id, const std::vector<std::string>& fields,
                                        const std::vector<std::string>& directions,
                                        const std::vector<std::string>& case_options, bool& created);
  virtual std::int64_t GetRecNo(std::int32_t session_id, std::int32_t index_id, const TMVRRecordID& id);
  // The stored value of BLOB field `field_index` of the record in
  // `record_buffer`; an empty new value for `is_insert`, write mode (0), a
  // null field or no buffer. `never_spill` keeps the value in memory.
  virtual OpenedBlobValue OpenBlob(std::int32_t session_id, std::uint8_t* record_buffer,
                                   std::int32_t field_index, bool is_insert, std::uint8_t mode,
                                   bool never_spill) = 0;
  // ---- what filtering cursors use (kValueOutOfRange where a storage has
  // none of it)
  // The table change counter: every insert, update and delete moves it.
  virtual std::int32_t ChangeCount() { return 0; }
  // Record positions as numbers, and one past the highest there can be.
  virtual const TMVRRecordPositions& RecordPositions();
  virtual std::int64_t GetRecordIDLimit(std::int32_t session_id);
  // The open record index of that object ID.
  virtual TMVRBTreeRecordIndex& RecordIndex(std::int32_t index_id);

  // Lets the table release what it cached for `record_buffer`.
  virtual void ReleaseBlobs(std::uint8_t* /*record_buffer*/) {}
  // Stores a written value of BLOB field `field_index` into the record in
  // `record_buffer` (it reaches the file when the record is posted); takes
  // the value's streams.
  virtual void StoreBlob(std::uint8_t* record_buffer, std::int32_t field_index, OpenedBlobValue value) = 0;
};

}  // namespace mvr

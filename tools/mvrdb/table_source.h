// What the table subcommands of mvrdb (schema, dump) read from a database:
// its table names and, per table, the engine's definitions, the table state,
// the records in natural order and the BLOB values. The subcommands see only
// these two interfaces, so the layer that serves them can change without
// touching the subcommands; OpenDatabaseSource picks the implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/metadata/constraint_def.h"
#include "engine/core/metadata/field_def.h"
#include "engine/core/metadata/index_def.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {

// One open table. Owned by the caller; must not outlive its DatabaseSource.
// Not thread-safe.
class TableSource {
 public:
  using BlobSink = std::function<void(std::span<const std::uint8_t>)>;

  virtual ~TableSource() = default;

  virtual const std::string& Name() const = 0;
  virtual std::int32_t TableID() const = 0;
  // The engine's definitions: fields with their layout computed, indexes,
  // constraints, and the roots of the two page indexes.
  virtual const mvr::TMVRFieldDefs& Fields() const = 0;
  virtual const mvr::TMVRIndexDefs& Indexes() const = 0;
  virtual const mvr::TMVRConstraintDefs& Constraints() const = 0;
  virtual std::int32_t RecordPageIndexRoot() const = 0;
  virtual std::int32_t BlobPageIndexRoot() const = 0;
  // The table state.
  virtual std::int64_t RecordCount() const = 0;
  virtual std::int32_t ChangeCount() const = 0;
  // Moves to the next record in natural order (the first one on the first
  // call) and points `record` at it in the record-buffer layout; the bytes
  // stay valid until the next call. False after the last record. Raises the
  // storage layers' errors for damaged pages.
  virtual bool NextRecord(std::span<const std::uint8_t>& record) = 0;
  // Reads the whole uncompressed value of BLOB field `field_no` of the record
  // last delivered and hands it to `sink` piece by piece, in order. A NULL
  // field gives nothing.
  virtual void ReadBlob(std::int32_t field_no, const BlobSink& sink) = 0;
};

// One open database. Not thread-safe.
class DatabaseSource {
 public:
  virtual ~DatabaseSource() = default;

  // Every table name, in the table list's order.
  virtual std::vector<std::string> TableNames() = 0;
  // Opens a table by name (compared without regard to case); an unknown name
  // raises "Table '%s' not exists." (30396).
  virtual std::unique_ptr<TableSource> OpenTable(std::string_view name) = 0;
};

// Opens FILE read-only with the password options of `parser`
// (database_open.h).
std::unique_ptr<DatabaseSource> OpenDatabaseSource(const std::string& file, const ArgParser& parser,
                                                   CommandIo& io);

}  // namespace mvrdb

// The table source of mvrdb read straight from the storage layers
// (engine_table.h): the table list, then per table its metadata and state
// files, its record pages in natural order and its BLOBs.
#include <vector>

#include "tools/mvrdb/database_open.h"
#include "tools/mvrdb/engine_table.h"
#include "tools/mvrdb/table_source.h"

namespace mvrdb {
namespace {

class EngineTableSource final : public TableSource {
 public:
  EngineTableSource(mvr::DatabaseCatalog& catalog, const mvr::TableListEntry& entry)
      : table_(catalog, entry), record_(static_cast<std::size_t>(table_.Fields().RecordBufferSize())) {}
  ~EngineTableSource() override {
    if (table_.Blobs() != nullptr) table_.Blobs()->ReleaseRecordBuffer(record_);
  }

  const std::string& Name() const override { return table_.Entry().name; }
  std::int32_t TableID() const override { return table_.Entry().table_id; }
  const mvr::TMVRTableMetadata& Metadata() const override { return table_.Metadata(); }
  const mvr::TMVRTableState& State() const override { return table_.State(); }

  bool NextRecord(std::span<const std::uint8_t>& record) override {
    if (!table_.Next(first_, id_, record_)) return false;
    first_ = false;
    record = record_;
    return true;
  }

  void ReadBlob(std::int32_t field_no, const BlobSink& sink) override { table_.ReadBlob(record_, field_no, sink); }

 private:
  EngineTable table_;
  std::vector<std::uint8_t> record_;
  mvr::TMVRRecordID id_;
  bool first_ = true;
};

class EngineDatabaseSource final : public DatabaseSource {
 public:
  explicit EngineDatabaseSource(std::unique_ptr<mvr::DatabaseCatalog> catalog) : catalog_(std::move(catalog)) {}

  std::vector<std::string> TableNames() override {
    std::vector<std::string> names;
    catalog_->Tables().ListTables(names);
    return names;
  }

  std::unique_ptr<TableSource> OpenTable(std::string_view name) override {
    return std::make_unique<EngineTableSource>(*catalog_, catalog_->Tables().GetTableInfo(name));
  }

 private:
  std::unique_ptr<mvr::DatabaseCatalog> catalog_;
};

}  // namespace

std::unique_ptr<DatabaseSource> OpenDatabaseSource(const std::string& file, const ArgParser& parser,
                                                   CommandIo& io) {
  return std::make_unique<EngineDatabaseSource>(OpenCatalogReadOnly(file, parser, io));
}

}  // namespace mvrdb

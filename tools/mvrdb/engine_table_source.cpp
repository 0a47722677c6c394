// The table source of mvrdb read straight from the storage layers: the table
// list, the table's metadata and state files, its record pages and its BLOBs,
// in the system session of a read-only open.
#include <stdexcept>

#include "engine/common/mvr_exception.h"
#include "engine/disk/database_catalog.h"
#include "tools/mvrdb/database_open.h"
#include "tools/mvrdb/table_files.h"
#include "tools/mvrdb/table_source.h"

namespace mvrdb {
namespace {

class EngineTableSource final : public TableSource {
 public:
  EngineTableSource(mvr::DatabaseCatalog& catalog, const mvr::TableListEntry& entry)
      : catalog_(catalog), entry_(entry) {
    ReadTableMetadata(catalog_.PageManager(), entry_, metadata_);
    state_ = ReadTableState(catalog_.PageManager(), entry_);
  }

  const std::string& Name() const override { return entry_.name; }
  std::int32_t TableID() const override { return entry_.table_id; }
  const mvr::TMVRTableMetadata& Metadata() const override { return metadata_; }
  const mvr::TMVRTableState& State() const override { return state_; }

  bool NextRecord(std::span<const std::uint8_t>& record) override {
    (void)record;
    if (metadata_.RecordPageIndexRoot < 0) return false;
    throw std::runtime_error("Reading records is not built yet");
  }

  void ReadBlob(std::int32_t field_no, const BlobSink& sink) override {
    (void)field_no;
    (void)sink;
    throw std::runtime_error("Reading BLOBs is not built yet");
  }

 private:
  mvr::DatabaseCatalog& catalog_;
  mvr::TableListEntry entry_;
  mvr::TMVRTableMetadata metadata_;
  mvr::TMVRTableState state_;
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

// The table source of mvrdb over the disk table of the storage layer
// (TMVRDiskTable): the table list, then per table its metadata and state, its
// records in natural order and its BLOB values, in the single-user session of
// a read-only open.
#include <vector>

#include "engine/disk/disk_table.h"
#include "tools/mvrdb/database_open.h"
#include "tools/mvrdb/table_files.h"
#include "tools/mvrdb/table_source.h"

namespace mvrdb {
namespace {

constexpr std::int32_t kSession = 0;

class EngineTableSource final : public TableSource {
 public:
  explicit EngineTableSource(std::unique_ptr<mvr::TMVRDiskTable> table)
      : table_(std::move(table)), record_(table_->NewRecordBuffer()) {
    request_.GetMode = mvr::TMVRGetMode::kNext;
    request_.RecordBuffer = record_;
  }
  ~EngineTableSource() override { table_->ReleaseRecordBuffer(record_); }

  const std::string& Name() const override { return table_->Name(); }
  std::int32_t TableID() const override { return table_->TableID(); }
  const mvr::TMVRFieldDefs& Fields() const override { return table_->FieldDefs(); }
  const mvr::TMVRIndexDefs& Indexes() const override { return table_->IndexDefs(); }
  const mvr::TMVRConstraintDefs& Constraints() const override { return table_->ConstraintDefs(); }
  std::int32_t RecordPageIndexRoot() const override {
    return table_->RecordManager().RecordPageIndex().RootPageNo();
  }
  std::int32_t BlobPageIndexRoot() const override { return table_->BlobPageIndexRoot(); }
  std::int64_t RecordCount() const override { return table_->RecordManager().RecordCount(); }
  std::int32_t ChangeCount() const override { return table_->RecordManager().ChangeCount(); }

  bool NextRecord(std::span<const std::uint8_t>& record) override {
    table_->ReleaseRecordBuffer(record_);
    table_->GetRecord(kSession, request_);
    if (request_.Result != mvr::TMVRGetResult::kDelivered) return false;
    record = record_;
    return true;
  }

  void ReadBlob(std::int32_t field_no, const BlobSink& sink) override {
    ReadBlobValue(*table_, kSession, record_, field_no, sink);
  }

 private:
  std::unique_ptr<mvr::TMVRDiskTable> table_;
  std::vector<std::uint8_t> record_;
  mvr::TMVRGetRecordRequest request_;
};

class EngineDatabaseSource final : public DatabaseSource {
 public:
  explicit EngineDatabaseSource(std::unique_ptr<mvr::DatabaseCatalog> catalog)
      : catalog_(std::move(catalog)) {}

  std::vector<std::string> TableNames() override {
    std::vector<std::string> names;
    catalog_->Tables().ListTables(names);
    return names;
  }

  std::unique_ptr<TableSource> OpenTable(std::string_view name) override {
    // BLOB values may spill to temporary files: a tool reads files of any size.
    return std::make_unique<EngineTableSource>(mvr::TMVRDiskTable::Open(*catalog_, name, kSession, false));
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

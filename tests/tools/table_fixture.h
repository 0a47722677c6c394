// Databases for the table subcommand tests, made on the write road: a new
// file in a scratch directory, tables added to its table list, and each
// table's metadata and state streams written into its internal files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/core/metadata/table_metadata.h"
#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/internal_transacted_file.h"
#include "platform/memory_stream.h"
#include "tests/tools/tool_run.h"
#include "tools/mvrdb/command.h"

namespace mvrdb::testing {

// The native code at the end of a failed run's message, 0 when there is none.
inline int NativeCodeIn(const std::string& err) {
  const std::string marker = "Native error: ";
  std::size_t at = err.rfind(marker);
  return at == std::string::npos ? 0 : std::stoi(err.substr(at + marker.size()));
}

inline std::vector<std::uint8_t> MetadataBytes(const mvr::TMVRTableMetadata& metadata) {
  platform::TMemoryStream stream;
  metadata.SaveToStream(stream);
  return stream.Release();
}

// Writes a table's metadata and state streams into its internal files.
inline void WriteTableFiles(mvr::TMVRDiskPageManager& pages, const mvr::TableListEntry& entry,
                            const std::vector<std::uint8_t>& metadata_bytes,
                            const std::vector<std::uint8_t>& state_bytes) {
  mvr::TMVRInternalDBTransactedAccessFile metadata(pages, mvr::kPageTypeTableMetaData);
  metadata.Open(entry.metadata_start_page_no);
  metadata.WriteFile(mvr::kSystemSessionId, metadata_bytes.data(), 1, 1,
                     static_cast<std::int32_t>(metadata_bytes.size()));
  mvr::TMVRInternalDBTransactedAccessFile state(pages, mvr::kPageTypeTableMostUpdated);
  state.Open(entry.state_start_page_no);
  state.WriteFile(mvr::kSystemSessionId, state_bytes.data(), 0, 0,
                  static_cast<std::int32_t>(state_bytes.size()));
}

// A table made on the engine's write road (TMVRDiskTable): Begin a record,
// set its fields, Insert it (each insert and delete commits). The catalog
// must be open for writing and outlive the builder.
class TableBuilder {
 public:
  static constexpr std::int32_t kSession = 0;

  TableBuilder(mvr::DatabaseCatalog& catalog, const std::string& name,
               const std::function<void(mvr::TMVRTableMetadata&)>& define) {
    mvr::TMVRTableMetadata metadata;
    define(metadata);
    table_ = mvr::TMVRDiskTable::Create(catalog, name, metadata.Fields, metadata.Constraints,
                                        metadata.Indexes, kSession);
    record_ = table_->NewRecordBuffer();
  }
  ~TableBuilder() { table_->ReleaseRecordBuffer(record_); }

  void Begin() {
    table_->ReleaseRecordBuffer(record_);
    table_->FieldManager().InitRecordBuffer(record_, false, nullptr);
  }
  template <typename T>
  void Set(std::int32_t field_no, T value) {
    mvr::TMVRBaseFieldManager::WriteRecordField(field_no, table_->FieldDefs(), &value, record_);
  }
  // Stored bytes as they are, for the string and byte types.
  void SetBytes(std::int32_t field_no, const std::vector<std::uint8_t>& bytes) {
    const mvr::TMVRFieldDef& field = table_->FieldDefs().Field(field_no);
    std::vector<std::uint8_t> slot(static_cast<std::size_t>(field.MemoryDataSize), 0);
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), slot.size()), slot.begin());
    mvr::TMVRBaseFieldManager::WriteRecordField(field_no, table_->FieldDefs(), slot.data(), record_);
  }
  void SetText(std::int32_t field_no, const std::string& text) {
    SetBytes(field_no, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  void SetBlob(std::int32_t field_no, const std::vector<std::uint8_t>& value) {
    mvr::TMVRBlobStreamHolder writer = table_->OpenBlobStream(kSession, record_, field_no, true);
    if (!value.empty()) writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
    table_->BlobManager()->StoreBlobValue(record_, field_no, writer);
  }
  mvr::TMVRRecordID Insert() { return table_->InsertRecord(kSession, record_); }
  // Deletes a record inserted before, leaving a free slot (or page).
  void Delete(const mvr::TMVRRecordID& id) { table_->DeleteRecord(kSession, id); }

  mvr::TMVRDiskTable& Table() { return *table_; }

 private:
  std::unique_ptr<mvr::TMVRDiskTable> table_;
  std::vector<std::uint8_t> record_;
};

// Stamps another table's id into a record page's owner field of the plain
// file `path`, as damage would.
inline void GiveRecordPageToAnotherTable(const std::string& path, std::int32_t page_no,
                                         std::int32_t page_size) {
  std::int64_t offset = 0;
  {
    mvr::DatabaseCatalog catalog(path, {}, true);
    offset = catalog.PageManager().FirstPageOffset() + std::int64_t{page_no} * page_size +
             mvr::page_header::kOwnerTableOffset;
  }
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  const std::int32_t other_table = 77;
  io.write(reinterpret_cast<const char*>(&other_table), 4);
}

class TableDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvr_tables_XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    path = (dir_ / "db.mvr").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void CreateDatabase(const mvr::TMVRPassword& password = {}, std::uint16_t page_size = 2048) {
    password_ = password;
    mvr::DatabaseCatalog::CreateDatabase(path, password, {page_size, 4, 20});
  }

  // Adds a table whose metadata file holds `metadata_bytes` (compressed as
  // the engine stores it) and whose state file holds `state_bytes`.
  mvr::TableListEntry AddRawTable(const std::string& name, const std::vector<std::uint8_t>& metadata_bytes,
                                  const std::vector<std::uint8_t>& state_bytes) {
    mvr::DatabaseCatalog catalog(path, password_, false);
    mvr::TableListEntry entry = catalog.AddTable(name);
    WriteTableFiles(catalog.PageManager(), entry, metadata_bytes, state_bytes);
    catalog.PageManager().Commit(mvr::kSystemSessionId);
    return entry;
  }

  // Adds a table of the given definitions, with no records.
  mvr::TableListEntry AddTable(const std::string& name, const mvr::TMVRTableMetadata& metadata,
                               std::int32_t record_count = 0) {
    mvr::TMVRTableState state;
    state.AutoincCounters.assign(static_cast<std::size_t>(metadata.Fields.Count()), 0);
    state.RecordCount = record_count;
    return AddRawTable(name, MetadataBytes(metadata), state.Save());
  }

  // A writable catalog of the file, for TableBuilder.
  std::unique_ptr<mvr::DatabaseCatalog> OpenForWriting() {
    return std::make_unique<mvr::DatabaseCatalog>(path, password_, false);
  }

  std::string path;

 private:
  std::filesystem::path dir_;
  mvr::TMVRPassword password_;
};

}  // namespace mvrdb::testing

// Databases for the table subcommand tests, made on the write road: a new
// file in a scratch directory, tables added to its table list, and each
// table's metadata and state streams written into its internal files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/core/metadata/table_metadata.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/disk/internal_transacted_file.h"
#include "platform/memory_stream.h"
#include "tools/mvrdb/command.h"

namespace mvrdb::testing {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

inline ToolRun RunTool(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  CommandIo io{in, out, err, false};
  int status = RunMvrdb(args, io);
  return {status, out.str(), err.str()};
}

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
  state.WriteFile(mvr::kSystemSessionId, state_bytes.data(), 0, 0, static_cast<std::int32_t>(state_bytes.size()));
}

// A table filled on the write road through the field, record and BLOB
// managers: Begin a record, set its fields, Insert it; Finish saves the
// metadata and state and commits. The catalog must be open for writing.
class TableBuilder {
 public:
  static constexpr std::int32_t kSession = 0;

  TableBuilder(mvr::DatabaseCatalog& catalog, const std::string& name,
               const std::function<void(mvr::TMVRTableMetadata&)>& define)
      : catalog_(catalog), entry_(catalog.AddTable(name)) {
    define(metadata_);
    platform::TMemoryStream stream(MetadataBytes(metadata_));
    fields_.LoadFieldDefs(stream);
    mvr::TMVRDiskPageManager& pages = catalog_.PageManager();
    records_ = std::make_unique<mvr::TMVRDiskRecordManager>(pages, fields_, entry_.table_id);
    records_->Initialize(fields_.RecordBufferSize(), fields_.StoredRecordSize(), fields_.FieldDefs().Count());
    records_->RecordPageIndex().CreateRoot(kSession);
    if (fields_.HasBlobFields()) {
      blobs_ = std::make_unique<mvr::TMVRDiskBlobManager>(pages, fields_);
      blobs_->BlobPageIndex().CreateRoot(kSession);
    }
    record_.assign(static_cast<std::size_t>(fields_.RecordBufferSize()), 0);
  }

  void Begin() { fields_.InitRecordBuffer(record_, false, nullptr); }
  template <typename T>
  void Set(std::int32_t field_no, T value) {
    mvr::TMVRBaseFieldManager::WriteRecordField(field_no, fields_.FieldDefs(), &value, record_);
  }
  // Stored bytes as they are, for the string and byte types.
  void SetBytes(std::int32_t field_no, const std::vector<std::uint8_t>& bytes) {
    const mvr::TMVRFieldDef& field = fields_.FieldDefs().Field(field_no);
    std::vector<std::uint8_t> slot(static_cast<std::size_t>(field.MemoryDataSize), 0);
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), slot.size()), slot.begin());
    mvr::TMVRBaseFieldManager::WriteRecordField(field_no, fields_.FieldDefs(), slot.data(), record_);
  }
  void SetText(std::int32_t field_no, const std::string& text) {
    SetBytes(field_no, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  void SetBlob(std::int32_t field_no, const std::vector<std::uint8_t>& value) {
    mvr::TMVRBlobStreamHolder writer = blobs_->OpenBlobStream(kSession, record_, field_no, true, true);
    if (!value.empty()) writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
    blobs_->StoreBlobValue(record_, field_no, writer);
  }
  mvr::TMVRRecordID Insert() {
    if (blobs_) blobs_->WriteModifiedBlobs(kSession, record_);
    mvr::TMVRRecordID id;
    EXPECT_TRUE(records_->InsertRecord(kSession, record_, id));
    return id;
  }
  // Deletes a record inserted before, leaving a free slot (or page).
  void Delete(const mvr::TMVRRecordID& id) {
    std::vector<std::uint8_t> stored(record_.size(), 0);
    mvr::TMVRGetRecordRequest request;
    request.GetMode = mvr::TMVRGetMode::kCurrent;
    request.Bof = false;
    request.RecordID = id;
    request.RecordBuffer = stored;
    records_->GetRecord(kSession, request);
    if (blobs_) blobs_->DeleteBlobs(kSession, stored);
    EXPECT_TRUE(records_->DeleteRecord(kSession, id));
  }
  mvr::TableListEntry Finish() {
    platform::TMemoryStream stream;
    metadata_.Fields.SaveToStream(stream);
    metadata_.Indexes.SaveToStream(stream);
    metadata_.Constraints.SaveToStream(stream);
    records_->SaveIndexRoot(stream);
    const std::int32_t no_root = -1;
    if (blobs_) {
      blobs_->SaveIndexRoot(stream);
    } else {
      stream.Write(&no_root, 4);
    }
    std::vector<std::uint8_t> state;
    fields_.SaveCounters(state);
    records_->SaveState(state);
    mvr::TMVRDiskPageManager& pages = catalog_.PageManager();
    WriteTableFiles(pages, entry_, stream.Release(), state);
    pages.Commit(kSession);
    pages.Commit(mvr::kSystemSessionId);
    return entry_;
  }

  mvr::TMVRBaseFieldManager& Fields() { return fields_; }
  mvr::TMVRDiskRecordManager& Records() { return *records_; }

 private:
  mvr::DatabaseCatalog& catalog_;
  mvr::TableListEntry entry_;
  mvr::TMVRTableMetadata metadata_;
  mvr::TMVRBaseFieldManager fields_;
  std::unique_ptr<mvr::TMVRDiskRecordManager> records_;
  std::unique_ptr<mvr::TMVRDiskBlobManager> blobs_;
  std::vector<std::uint8_t> record_;
};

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

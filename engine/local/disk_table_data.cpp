#include "engine/local/disk_table_data.h"

#include "engine/common/mvr_exception.h"
#include "engine/compression/temporary_stream.h"
#include "engine/core/metadata/type_support.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/local/catalog_database_data.h"

namespace mvr {
namespace {

class TMVRDiskTableData final : public TableDataPort {
 public:
  explicit TMVRDiskTableData(std::unique_ptr<TMVRDiskTable> table) : table_(std::move(table)) {}

  const std::string& TableName() const override { return table_->Name(); }
  const TMVRFieldDefs& FieldDefs() const override { return table_->FieldDefs(); }
  const TMVRIndexDefs& IndexDefs() const override { return table_->IndexDefs(); }
  const TMVRConstraintDefs& ConstraintDefs() const override { return table_->ConstraintDefs(); }
  std::int64_t RecordCount() override { return table_->GetRecordCountNatural(); }
  void SetOptionByte(std::uint8_t option) override { option_ = option; }

  void GetRecord(std::int32_t session_id, RecordFetch& fetch) override {
    TMVRGetRecordRequest request;
    request.GetMode = static_cast<TMVRGetMode>(fetch.GetMode);
    request.IndexID = fetch.IndexID;
    request.RecordID = fetch.RecordID;
    if (fetch.RecordBuffer != nullptr) request.RecordBuffer = Buffer(fetch.RecordBuffer);
    request.Bof = fetch.Bof;
    request.Eof = fetch.Eof;
    table_->GetRecord(session_id, request);
    fetch.RecordID = request.RecordID;
    fetch.Bof = request.Bof;
    fetch.Eof = request.Eof;
    fetch.Result = static_cast<std::uint8_t>(request.Result);
  }

  OpenedBlobValue OpenBlob(std::int32_t session_id, const std::uint8_t* record_buffer,
                           std::int32_t field_index, bool is_insert, std::uint8_t mode,
                           bool never_spill) override {
    const TMVRFieldDef& field = table_->FieldDefs().Field(field_index);
    OpenedBlobValue value;
    value.Descriptor.BlockSize = field.BlobBlockSize;
    value.Descriptor.CompAlg = field.BlobCompressionAlgorithm;
    value.Descriptor.CompMode = field.BlobCompressionMode;
    if (value.Descriptor.BlockSize == 0) throw EMVRException(20149, "Stream block size = 0 is not allowed");
    auto raw = std::make_unique<TMVRTemporaryStream>(never_spill);
    TMVRDiskBlobManager* blobs = table_->BlobManager();
    if (is_insert || mode == 0 || record_buffer == nullptr || blobs == nullptr ||
        TMVRBaseFieldManager::IsNull(std::span(record_buffer, 1 + field_index / 8), field_index)) {
      value.IsNew = true;
    } else {
      // The BLOB slot of the buffer names the value's cache entry, which the
      // manager attaches there: the buffer is the cursor's own.
      auto record = Buffer(const_cast<std::uint8_t*>(record_buffer));
      try {
        blobs->ReadBlobIntoStream(session_id, record, *raw, value.Descriptor, field_index);
        if (value.Descriptor.UncompressedSize < 0) throw EMVRException(20248, "Invalid blob field size");
      } catch (...) {
        blobs->ReleaseCachedBlob(record, field_index, true);
        throw;
      }
      raw->SetPosition(0);
      value.IsNew = false;
    }
    value.Raw = std::move(raw);
    return value;
  }

  void ReleaseBlobs(const std::uint8_t* record_buffer) override {
    if (record_buffer != nullptr)
      table_->ReleaseRecordBuffer(Buffer(const_cast<std::uint8_t*>(record_buffer)));
  }

 private:
  std::span<std::uint8_t> Buffer(std::uint8_t* data) const {
    return std::span(data, static_cast<std::size_t>(table_->FieldManager().RecordBufferSize()));
  }

  std::unique_ptr<TMVRDiskTable> table_;
  std::uint8_t option_ = 0;
};

}  // namespace

std::unique_ptr<TableDataPort> OpenDiskTableData(DatabaseCatalog& catalog, std::string_view table_name,
                                                 bool disable_temp_files) {
  return std::make_unique<TMVRDiskTableData>(TMVRDiskTable::Open(catalog, table_name, 0, disable_temp_files));
}

void InstallDiskTableOpener() { CatalogDatabaseData::SetTableOpener(&OpenDiskTableData); }

}  // namespace mvr

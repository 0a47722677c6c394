#include "engine/local/table_copy.h"

#include <cstring>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/core/metadata/type_support.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"

namespace mvr {
namespace {

constexpr std::int32_t kSession = 0;
constexpr std::int32_t kChunk = 1 << 20;

// Copies the BLOB fields of `source_record` into `target_record`, whose BLOB
// slots start empty (the source's references mean nothing in the target).
void CopyBlobs(TMVRDiskTable& source, std::span<std::uint8_t> source_record, TMVRDiskTable& target,
               std::span<std::uint8_t> target_record) {
  const TMVRFieldDefs& defs = target.FieldDefs();
  std::vector<std::uint8_t> chunk;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TMVRFieldDef& field = defs.Field(i);
    if (!table_types::IsBlobBaseType(field.BaseFieldType)) continue;
    std::memset(target_record.data() + field.MemoryOffset, 0, static_cast<std::size_t>(field.MemoryDataSize));
    TMVRBaseFieldManager::SetNull(target_record, i, true);
    if (TMVRBaseFieldManager::IsNull(source_record, i)) continue;
    TMVRBlobStreamHolder reader = source.OpenBlobStream(kSession, source_record, i, false);
    TMVRBlobStreamHolder writer = target.OpenBlobStream(kSession, target_record, i, true);
    chunk.resize(kChunk);
    for (;;) {
      std::int32_t n = reader.Blob->Read(chunk.data(), kChunk);
      if (n <= 0) break;
      writer.Blob->WriteBuffer(chunk.data(), n);
    }
    if (writer.Blob->GetSize() != reader.Blob->GetSize()) {
      throw EMVRException(20162, "Cannot read BLOB field value");
    }
    target.BlobManager()->StoreBlobValue(target_record, i, writer);
  }
}

void CopyTable(DatabaseCatalog& source_catalog, DatabaseCatalog& target_catalog, const std::string& name) {
  auto source = TMVRDiskTable::Open(source_catalog, name, kSession, true);
  auto target = TMVRDiskTable::Create(target_catalog, name, source->FieldDefs(), source->ConstraintDefs(),
                                      source->IndexDefs(), kSession);
  std::vector<std::uint8_t> source_record = source->NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.RecordBuffer = source_record;
  for (source->GetRecord(kSession, request); request.Result == TMVRGetResult::kDelivered;
       source->GetRecord(kSession, request)) {
    std::vector<std::uint8_t> target_record = source_record;
    try {
      CopyBlobs(*source, source_record, *target, target_record);
      target->InsertRecord(kSession, target_record);
    } catch (...) {
      target->ReleaseRecordBuffer(target_record);
      source->ReleaseRecordBuffer(source_record);
      throw;
    }
    target->ReleaseRecordBuffer(target_record);
    source->ReleaseRecordBuffer(source_record);
  }
}

}  // namespace

void CopyTables(const std::string& source_file, const std::string& target_file, const TMVRPassword& password,
                const std::function<bool(double percent)>& progress) {
  DatabaseCatalog source(source_file, password, true);
  DatabaseCatalog target(target_file, password, false);
  std::vector<std::string> names;
  source.Tables().ListTables(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (progress && !progress(100.0 * static_cast<double>(i) / static_cast<double>(names.size()))) {
      throw EMVRException(20238, "Cannot convert database to the new format.");
    }
    CopyTable(source, target, names[i]);
  }
}

}  // namespace mvr

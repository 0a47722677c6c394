// The write road over damaged database files: insert, update and delete a
// record with BLOB values in the first table, and add a table, each as its
// own open, write and close of the file made of the input bytes.
// Oracle: a write either fails with an engine error and changes nothing, or
// it succeeds and the integrity check stays as clean as it was before the
// first write. A failed record write leaves every byte of the file as it
// was; a failed table add, whose table list entry is committed and taken out
// again, leaves the content (the tables deliver the same records, the
// integrity check reports the same). Anything else aborts (a finding).
// Seeds: fuzz/corpus/databases/.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/metadata/type_support.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/write_oracle.h"
#include "platform/exception.h"

namespace {

void FillBlobs(mvr::TMVRDiskTable& table, std::span<std::uint8_t> record, std::int32_t large_size) {
  const auto& defs = table.FieldDefs();
  bool first = true;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    if (!mvr::table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
    std::vector<std::uint8_t> value(first ? large_size : 40, static_cast<std::uint8_t>('a' + i));
    first = false;
    auto writer = table.OpenBlobStream(0, record, i, true);
    writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
    table.BlobManager()->StoreBlobValue(record, i, writer);
  }
}

void InsertRecord(mvr::DatabaseCatalog&, mvr::TMVRDiskTable& table) {
  auto record = table.NewRecordBuffer();
  FillBlobs(table, record, 1500);
  table.InsertRecord(0, record);
  table.ReleaseRecordBuffer(record);
}

void UpdateFirstRecord(mvr::DatabaseCatalog&, mvr::TMVRDiskTable& table) {
  auto record = table.NewRecordBuffer();
  mvr::TMVRRecordID id;
  if (!mvr_fuzz::FindRecord(table, record, 0, id)) return;
  FillBlobs(table, record, 70);
  table.UpdateRecord(0, id, record);
  table.ReleaseRecordBuffer(record);
}

void DeleteSecondRecord(mvr::DatabaseCatalog&, mvr::TMVRDiskTable& table) {
  auto record = table.NewRecordBuffer();
  mvr::TMVRRecordID id;
  const bool found = mvr_fuzz::FindRecord(table, record, 1, id);
  table.ReleaseRecordBuffer(record);
  if (found) table.DeleteRecord(0, id);
}

void AddTable(mvr::DatabaseCatalog& catalog, mvr::TMVRDiskTable&) {
  mvr::TMVRFieldDefs fields;
  fields.AddField("Id", 12);
  fields.AddField("Data", 31).BlobBlockSize = 512;
  mvr::TMVRDiskTable::Create(catalog, "added", fields, mvr::TMVRConstraintDefs(), mvr::TMVRIndexDefs(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mvr_fuzz::ExportSeedPassword();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = mvr_fuzz::ScratchPath("write_road_fuzz");
  mvr_fuzz::WriteFileBytes(path, data, size);
  // A failed table add commits its table list entry and takes it out again:
  // its content must stay, not every byte.
  const mvr_fuzz::WriteStep steps[] = {{"insert", InsertRecord, true},
                                       {"update", UpdateFirstRecord, true},
                                       {"delete", DeleteSecondRecord, true},
                                       {"add table", AddTable, false}};
  mvr_fuzz::CheckWrites("write road", path, steps, false);
  mvr_fuzz::RemoveScratch(path);
  return 0;
}

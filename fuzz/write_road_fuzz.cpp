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
#include "fuzz/support/database_dump.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/integrity_check.h"
#include "platform/exception.h"

namespace {

using TableWrite = std::function<void(mvr::DatabaseCatalog&, mvr::TMVRDiskTable&)>;

void Finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "write road finding: %s\n%s\n", what, detail.c_str());
  std::abort();
}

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

// The record `skip` records into natural order; false when there are fewer.
bool FindRecord(mvr::TMVRDiskTable& table, std::span<std::uint8_t> record, int skip, mvr::TMVRRecordID& id) {
  mvr::TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  for (int n = 0; n <= skip; ++n) {
    table.GetRecord(0, request);
    if (request.Result != mvr::TMVRGetResult::kDelivered) return false;
    if (n < skip) table.ReleaseRecordBuffer(record);
  }
  id = request.RecordID;
  return true;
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
  if (!FindRecord(table, record, 0, id)) return;
  FillBlobs(table, record, 70);
  table.UpdateRecord(0, id, record);
  table.ReleaseRecordBuffer(record);
}

void DeleteSecondRecord(mvr::DatabaseCatalog&, mvr::TMVRDiskTable& table) {
  auto record = table.NewRecordBuffer();
  mvr::TMVRRecordID id;
  const bool found = FindRecord(table, record, 1, id);
  table.ReleaseRecordBuffer(record);
  if (found) table.DeleteRecord(0, id);
}

void AddTable(mvr::DatabaseCatalog& catalog, mvr::TMVRDiskTable&) {
  mvr::TMVRFieldDefs fields;
  fields.AddField("Id", 12);
  fields.AddField("Data", 31).BlobBlockSize = 512;
  mvr::TMVRDiskTable::Create(catalog, "added", fields, mvr::TMVRConstraintDefs(), mvr::TMVRIndexDefs(), 0);
}

// Opens the file for writing and runs `write` on its first table; true when
// it succeeded, false when it raised an engine error (its message in `error`).
bool RunWrite(const std::string& path, const TableWrite& write, std::string& error) {
  try {
    mvr::DatabaseCatalog catalog(path, mvr::TMVRPassword{mvr_fuzz::kSeedPassword, 0}, false);
    std::vector<std::string> names;
    catalog.Tables().ListTables(names);
    if (names.empty()) return false;
    auto table = mvr::TMVRDiskTable::Open(catalog, names.front(), 0);
    write(catalog, *table);
    return true;
  } catch (const platform::Exception& e) {
    error = e.what();
    return false;
  }
}

// Where two versions of the file part, for a finding's message.
std::string Difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t first = 0;
  while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
  std::size_t count = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) count += a[i] != b[i];
  return "size " + std::to_string(a.size()) + " -> " + std::to_string(b.size()) + ", first change at " +
         std::to_string(first) + ", " + std::to_string(count) + " bytes changed";
}

// The content is what the tables deliver and what the integrity check
// reports; both versions are read at the same path so that messages compare
// equal. The file is left as `after`.
bool ContentChanged(const std::string& path, const std::vector<std::uint8_t>& before,
                    const std::vector<std::uint8_t>& after) {
  const std::string after_content = mvr_fuzz::DatabaseContent(path);
  mvr_fuzz::WriteFileBytes(path, before.data(), before.size());
  const std::string before_content = mvr_fuzz::DatabaseContent(path);
  mvr_fuzz::WriteFileBytes(path, after.data(), after.size());
  return after_content != before_content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mvr_fuzz::ExportSeedPassword();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = mvr_fuzz::ScratchPath("write_road_fuzz");
  mvr_fuzz::WriteFileBytes(path, data, size);
  const mvr_fuzz::IntegrityReport before = mvr_fuzz::CheckIntegrity(path);
  bool any_written = false;
  struct Write {
    const char* name;
    TableWrite write;
    bool byte_exact;
  };
  const Write writes[] = {{"insert", InsertRecord, true},
                          {"update", UpdateFirstRecord, true},
                          {"delete", DeleteSecondRecord, true},
                          {"add table", AddTable, false}};
  for (const auto& [name, write, byte_exact] : writes) {
    const std::vector<std::uint8_t> snapshot = mvr_fuzz::ReadFileBytes(path);
    std::string error;
    if (RunWrite(path, write, error)) {
      any_written = true;
      continue;
    }
    const std::vector<std::uint8_t> after = mvr_fuzz::ReadFileBytes(path);
    if (after != snapshot && (byte_exact || ContentChanged(path, snapshot, after))) {
      // Both versions stay for a look at the change.
      mvr_fuzz::WriteFileBytes(path + ".before", snapshot.data(), snapshot.size());
      mvr_fuzz::WriteFileBytes(path + ".after", after.data(), after.size());
      Finding(
          byte_exact ? "a failed write changed the file" : "a failed write changed the content of the file",
          std::string(name) + ": " + error + "\n" + Difference(snapshot, after) + "\nfiles: " + path +
              ".before, .after");
    }
  }
  if (before.sound && any_written) {
    const mvr_fuzz::IntegrityReport after = mvr_fuzz::CheckIntegrity(path);
    if (!after.sound) Finding("a sound file fails the integrity check after writes", after.text);
  }
  mvr_fuzz::RemoveScratch(path);
  return 0;
}

// Writes to a table with record indexes over damaged database files: two
// inserts of the same key (the second breaks a unique index), an update that
// changes the first record's key, a delete, adding an index (and a unique
// one, which repeated keys refuse) and dropping the table's first index,
// each as its own open, write and close of the file made of the input bytes.
// The key is the table's first text field and first INTEGER field.
// Oracle: a write either fails with an engine error and leaves every byte of
// the file as it was, or it succeeds and the integrity check (record index
// trees against the records included) stays as clean as it was before the
// first write. Anything else aborts (a finding).
// Seeds: fuzz/corpus/databases/ (indexed_* hold indexed tables).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/metadata/index_def.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/write_oracle.h"
#include "platform/exception.h"

namespace {

// The first field of base type `base_type`; -1 when there is none.
std::int32_t FirstField(const mvr::TMVRDiskTable& table, std::uint8_t base_type) {
  const auto& defs = table.FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    if (defs.Field(i).BaseFieldType == base_type) return i;
  }
  return -1;
}

constexpr std::uint8_t kBaseString = 3;
constexpr std::uint8_t kBaseInteger = 7;

void SetKey(mvr::TMVRDiskTable& table, std::span<std::uint8_t> record, const char* text,
            std::int32_t number) {
  const std::int32_t text_field = FirstField(table, kBaseString);
  const std::int32_t number_field = FirstField(table, kBaseInteger);
  if (text_field >= 0) {
    // The field write reads the field's whole slot.
    const mvr::TMVRFieldDef& field = table.FieldDefs().Field(text_field);
    std::vector<char> slot(static_cast<std::size_t>(std::max(field.MemoryDataSize, 0)) + 1, '\0');
    std::copy_n(text, std::min(std::strlen(text), slot.size() - 1), slot.begin());
    mvr::TMVRBaseFieldManager::WriteRecordField(text_field, table.FieldDefs(), slot.data(), record);
  }
  if (number_field >= 0) {
    mvr::TMVRBaseFieldManager::WriteRecordField(number_field, table.FieldDefs(), &number, record);
  }
}

void InsertKey(mvr::TMVRDiskTable& table) {
  auto record = table.NewRecordBuffer();
  SetKey(table, record, "fuzz", 17);
  table.InsertRecord(0, record);
  table.ReleaseRecordBuffer(record);
}

void UpdateFirstKey(mvr::TMVRDiskTable& table) {
  auto record = table.NewRecordBuffer();
  mvr::TMVRRecordID id;
  if (!mvr_fuzz::FindRecord(table, record, 0, id)) return;
  SetKey(table, record, "AAA", -3);
  table.UpdateRecord(0, id, record);
  table.ReleaseRecordBuffer(record);
}

void DeleteSecond(mvr::TMVRDiskTable& table) {
  auto record = table.NewRecordBuffer();
  mvr::TMVRRecordID id;
  const bool found = mvr_fuzz::FindRecord(table, record, 1, id);
  table.ReleaseRecordBuffer(record);
  if (found) table.DeleteRecord(0, id);
}

void AddKeyIndex(mvr::TMVRDiskTable& table, const char* name, bool unique) {
  const std::int32_t text_field = FirstField(table, kBaseString);
  const std::int32_t number_field = FirstField(table, kBaseInteger);
  mvr::TMVRIndexDefs defs;
  mvr::TMVRIndexDef& def = defs.InternalAddCreated();
  def.SetName(name);
  def.Unique = unique;
  std::vector<mvr::TMVRIndexColumn> columns;
  if (number_field >= 0) columns.push_back({table.FieldDefs().Field(number_field).Name(), true, false});
  if (text_field >= 0 && !unique)
    columns.push_back({table.FieldDefs().Field(text_field).Name(), false, true});
  if (columns.empty()) return;
  def.SetColumnCount(static_cast<std::int32_t>(columns.size()));
  for (std::size_t i = 0; i < columns.size(); ++i) def.Columns(static_cast<std::int32_t>(i)) = columns[i];
  table.AddIndex(0, def);
}

void DropFirstIndex(mvr::TMVRDiskTable& table) {
  if (table.IndexDefs().Count() == 0) return;
  const std::string name = table.IndexDefs().GetIndexDef(0).Name();
  table.DropIndex(0, name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mvr_fuzz::ExportSeedPassword();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = mvr_fuzz::ScratchPath("indexed_write_fuzz");
  mvr_fuzz::WriteFileBytes(path, data, size);
  auto on_table = [](void (*write)(mvr::TMVRDiskTable&)) {
    return [write](mvr::DatabaseCatalog&, mvr::TMVRDiskTable& table) { write(table); };
  };
  const mvr_fuzz::WriteStep steps[] = {
      {"insert", on_table(InsertKey)},
      {"insert again", on_table(InsertKey)},
      {"update key", on_table(UpdateFirstKey)},
      {"delete", on_table(DeleteSecond)},
      {"add index", [](mvr::DatabaseCatalog&, mvr::TMVRDiskTable& t) { AddKeyIndex(t, "FuzzByKey", false); }},
      {"add unique index", [](mvr::DatabaseCatalog&, mvr::TMVRDiskTable& t) { AddKeyIndex(t, "FuzzUnique", true); }},
      {"drop index", on_table(DropFirstIndex)},
  };
  // MVR_FUZZ_TRACE=1: each write's outcome on stderr, to see what the seeds reach.
  static const bool trace = std::getenv("MVR_FUZZ_TRACE") != nullptr;
  mvr_fuzz::CheckWrites("indexed write", path, steps, trace);
  mvr_fuzz::RemoveScratch(path);
  return 0;
}

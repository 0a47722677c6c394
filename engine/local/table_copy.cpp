#include "engine/local/table_copy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/core/metadata/type_support.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/record_walk.h"

namespace mvr {
namespace {

constexpr std::int32_t kSession = 0;
// 1 << 20 is 1048576 bytes, the size of the copy buffer however long the BLOB value is.
constexpr std::int32_t kChunk = 1 << 20;
constexpr std::int32_t kStopped = 20238;

// Copies the BLOB fields of `source_record` into `target_record`, whose BLOB
// slots start empty (the source's references mean nothing in the target).
void CopyBlobs(TMVRDiskTable& source, std::span<std::uint8_t> source_record, TMVRDiskTable& target,
               std::span<std::uint8_t> target_record) {
  // Index i is used for both records, which holds because CreateLike gave the target the source's
  // field definitions.
  const TMVRFieldDefs& defs = target.FieldDefs();
  std::vector<std::uint8_t> chunk;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TMVRFieldDef& field = defs.Field(i);
    if (!table_types::IsBlobBaseType(field.BaseFieldType)) continue;
    std::memset(target_record.data() + field.MemoryOffset, 0, static_cast<std::size_t>(field.MemoryDataSize));
    // Set before the source is checked, so a null source value leaves a null field over a zeroed
    // slot.
    TMVRBaseFieldManager::SetNull(target_record, i, true);
    if (TMVRBaseFieldManager::IsNull(source_record, i)) continue;
    TMVRBlobStreamHolder reader = source.OpenBlobStream(kSession, source_record, i, false);
    TMVRBlobStreamHolder writer = target.OpenBlobStream(kSession, target_record, i, true);
    chunk.resize(kChunk);
    for (;;) {
      std::int32_t n = reader.Blob->Read(chunk.data(), kChunk);
      // An early end looks the same as a complete value here; the size check after the loop tells
      // them apart.
      if (n <= 0) break;
      writer.Blob->WriteBuffer(chunk.data(), n);
    }
    // If a value of 3000000 bytes stops after two full chunks, the writer holds 2097152 bytes and
    // the record fails instead of being stored cut short.
    if (writer.Blob->GetSize() != reader.Blob->GetSize()) {
      throw EMVRException(20162, "Cannot read BLOB field value");
    }
    target.BlobManager()->StoreBlobValue(target_record, i, writer);
  }
}

// Copies one record (BLOB values included); the target's buffer is released also on failure.
void CopyRecord(TMVRDiskTable& source, std::span<std::uint8_t> source_record, TMVRDiskTable& target) {
  // Works on its own copy, so the source record keeps its BLOB references and the caller can still
  // read and release it.
  std::vector<std::uint8_t> target_record(source_record.begin(), source_record.end());
  try {
    CopyBlobs(source, source_record, target, target_record);
    target.InsertRecord(kSession, target_record);
  } catch (...) {
    target.ReleaseRecordBuffer(target_record);
    throw;
  }
  target.ReleaseRecordBuffer(target_record);
}

// The new table, its keys in `collation` when one is given.
std::unique_ptr<TMVRDiskTable> CreateLike(DatabaseCatalog& target_catalog, TMVRDiskTable& source,
                                          const std::string& name, const TMVRTextCollation* collation) {
  auto created = TMVRDiskTable::Create(target_catalog, name, source.FieldDefs(), source.ConstraintDefs(),
                                       source.IndexDefs(), kSession);
  if (collation == nullptr) return created;
  // Creation made the index manager (empty trees) in the default order;
  // opened again, the table takes the collation before it makes one.
  created.reset();
  auto table = TMVRDiskTable::Open(target_catalog, name, kSession);
  table->SetCollation(*collation);
  return table;
}

void CopyTable(DatabaseCatalog& source_catalog, DatabaseCatalog& target_catalog, const std::string& name,
               const TMVRTextCollation* collation) {
  auto source = TMVRDiskTable::Open(source_catalog, name, kSession, true);
  auto target = CreateLike(target_catalog, *source, name, collation);
  WalkRecords(*source, kSession,
              [&](std::span<std::uint8_t> record) { CopyRecord(*source, record, *target); });
}

// Reads the record at `position` of listed page `page_no`, so that a damaged
// page costs only its own records; false when it cannot be read.
bool ReadRecordAt(TMVRDiskTable& source, std::int32_t page_no, std::int32_t position,
                  std::span<std::uint8_t> record) {
  try {
    TMVRGetRecordRequest request;
    request.Bof = false;
    request.GetMode = TMVRGetMode::kCurrent;
    request.RecordID = source.RecordManager().RecordOnPage(kSession, page_no, position);
    request.RecordBuffer = record;
    source.GetRecord(kSession, request);
    return request.Result == TMVRGetResult::kDelivered;
  } catch (const EMVRException&) {
    return false;
  }
}

// Copies the records of one listed page, at most as many as a page can hold
// whatever count the index gives it.
void SalvagePage(TMVRDiskTable& source, TMVRDiskTable& target, std::int32_t page_no, std::int64_t listed,
                 std::vector<std::uint8_t>& record, TableSalvage& result) {
  const std::int64_t readable =
      std::min<std::int64_t>(listed, source.RecordManager().Geometry().RecordsPerPage);
  result.lost += listed - readable;
  for (std::int32_t position = 0; position < readable; ++position) {
    bool copied = false;
    if (ReadRecordAt(source, page_no, position, record)) {
      try {
        CopyRecord(source, record, target);
        copied = true;
      } catch (const EMVRException&) {
        // A BLOB value that cannot be read: the record is lost, the rest goes on.
      }
      source.ReleaseRecordBuffer(record);
    }
    ++(copied ? result.copied : result.lost);
  }
}

// Walks the record page index (its walk is bounded: keys must ascend), not
// the stored record count, which is only a number from the file: a damaged
// count must neither drive the loop nor hide records the pages hold. A walk
// that breaks off ends the table's copy; the records the count names beyond
// what was seen are lost.
TableSalvage SalvageTable(DatabaseCatalog& source_catalog, DatabaseCatalog& target_catalog,
                          const std::string& name, const TMVRTextCollation* collation) {
  TableSalvage result{name, 0, 0, {}};
  std::unique_ptr<TMVRDiskTable> source;
  try {
    source = TMVRDiskTable::Open(source_catalog, name, kSession, true);
  } catch (const EMVRException& error) {
    result.unreadable = error.what();
    return result;
  }
  auto target = CreateLike(target_catalog, *source, name, collation);
  std::vector<std::uint8_t> record = source->NewRecordBuffer();
  TMVRBTreeRecordPageIndex& pages = source->RecordManager().RecordPageIndex();
  try {
    TMVRKeyPath path;
    for (bool more = pages.First(kSession, path); more; more = pages.Next(kSession, path)) {
      SalvagePage(*source, *target, pages.GetKey(kSession, path), pages.GetCount(kSession, path), record,
                  result);
    }
  } catch (const EMVRException&) {
    // A damaged index page: the pages after it cannot be found.
  }
  result.lost += std::max<std::int64_t>(0, source->GetRecordCountNatural() - result.copied - result.lost);
  return result;
}

// An empty callback means go on. With 4 tables the callers report 0, 25, 50 and 75, as they ask
// before each table. An empty list never gets here, so total is not 0.
bool GoOn(const std::function<bool(double percent)>& progress, std::size_t done, std::size_t total) {
  return !progress || progress(100.0 * static_cast<double>(done) / static_cast<double>(total));
}

}  // namespace

void CopyTables(const std::string& source_file, const std::string& target_file, const TMVRPassword& password,
                const std::function<bool(double percent)>& progress, const TMVRTextCollation* collation) {
  DatabaseCatalog source(source_file, password, true);
  DatabaseCatalog target(target_file, password, false);
  std::vector<std::string> names;
  source.Tables().ListTables(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!GoOn(progress, i, names.size()))
      throw EMVRException(kStopped, "Cannot convert database to the new format.");
    CopyTable(source, target, names[i], collation);
  }
}

std::vector<TableSalvage> SalvageTables(const std::string& source_file, const std::string& target_file,
                                        const TMVRPassword& password,
                                        const std::function<bool(double percent)>& progress,
                                        const TMVRTextCollation* collation) {
  DatabaseCatalog source(source_file, password, true);
  DatabaseCatalog target(target_file, password, false);
  std::vector<std::string> names;
  source.Tables().ListTables(names);
  std::vector<TableSalvage> results;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!GoOn(progress, i, names.size()))
      throw EMVRException(kStopped, "Cannot convert database to the new format.");
    results.push_back(SalvageTable(source, target, names[i], collation));
  }
  return results;
}

}  // namespace mvr

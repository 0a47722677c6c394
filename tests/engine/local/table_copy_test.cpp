/*
 * Builds a 600-record table in one database file, has CopyTables carry it into a second file that
 * starts without tables, then reopens both. The copy is compared with the original through its
 * index definitions, its record count, a walk of its index trees and an integrity check. Two
 * inserts that must be refused then show that the unique keys still work in the new file. SetValue
 * fills the record buffers for the source rows and for these last inserts.
 */
#include "engine/local/table_copy.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/integrity_checker.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/index_verify.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

constexpr std::int32_t kSession = 0;

// Writes a field straight into the record's memory image at the offset its definition gives. The
// caller must keep size within MemoryDataSize, because the copy does not check it.
void SetValue(TMVRDiskTable& table, std::vector<std::uint8_t>& record, std::int32_t field, const void* bytes,
              std::size_t size) {
  const TMVRFieldDef& def = table.FieldDefs().Field(field);
  // The whole slot is cleared first, so a value shorter than the field leaves zeros behind it and
  // not bytes of an earlier value.
  std::memset(record.data() + def.MemoryOffset, 0, static_cast<std::size_t>(def.MemoryDataSize));
  std::memcpy(record.data() + def.MemoryOffset, bytes, size);
  TMVRBaseFieldManager::SetNull(record, field, false);
}

// A table with a primary key, a unique truncated text index and a
// descending composite index is copied: the new file has the same index
// definitions, each tree rebuilt exactly from the copied records, and the
// key constraints still hold there.
TEST(TableCopyTest, IndexedTablesAreCopiedWithEveryIndexRebuilt) {
  testing::ScratchDir dir;
  const std::string source_file = dir.File("source.mvr");
  const std::string target_file = dir.File("target.mvr");
  DatabaseCreateOptions options;
  options.page_size = 1024;
  DatabaseCatalog::CreateDatabase(source_file, TMVRPassword(), options);
  DatabaseCatalog::CreateDatabase(target_file, TMVRPassword(), options);
  {
    // This scope closes the table and then the catalog before CopyTables is given the same path.
    DatabaseCatalog catalog(source_file, TMVRPassword(), false);
    TMVRFieldDefs fields;
    fields.AddField("Id", 7);
    fields.AddField("Name", 2, 30);
    TMVRIndexDefs indexes;
    auto add = [&](const std::string& name, std::vector<TMVRIndexColumn> columns, bool unique, bool primary) {
      TMVRIndexDef& def = indexes.InternalAddCreated();
      def.SetName(name);
      def.Unique = unique;
      def.Primary = primary;
      def.SetColumnCount(static_cast<std::int32_t>(columns.size()));
      for (std::size_t i = 0; i < columns.size(); ++i) def.Columns(static_cast<std::int32_t>(i)) = columns[i];
    };
    add("PK", {{"Id"}}, true, true);
    add("ByName", {{"Name", false, true}}, true, false);
    add("ByNameIdDesc", {{"Name", true}, {"Id", true}}, false, false);
    TMVRConstraintDefs constraints;
    TMVRConstraintDefPrimary& primary = constraints.AddPrimary();
    primary.SetName("C_PK$Id");
    // The constraint finds its index by name, so this must equal the "PK" added above.
    primary.Object.Name = "PK";
    auto table = TMVRDiskTable::Create(catalog, "people", fields, constraints, indexes, kSession);
    for (std::int32_t n = 0; n < 600; ++n) {
      std::vector<std::uint8_t> record = table->NewRecordBuffer();
      // 389 and 600 share no factor, so each id from 0 to 599 comes up once, out of order: 0, 389,
      // 178, 567. Repeats would break the unique indexes.
      const std::int32_t id = (n * 389) % 600;
      // The names share their first 20 characters and differ only in the digits of the id. The
      // longest has 23 characters, within the 30 declared.
      const std::string name = "a-name-of-twenty-chr" + std::to_string(id);
      SetValue(*table, record, 0, &id, sizeof id);
      SetValue(*table, record, 1, name.data(), name.size());
      table->InsertRecord(kSession, record);
    }
  }

  CopyTables(source_file, target_file, TMVRPassword(), nullptr);

  DatabaseCatalog source(source_file, TMVRPassword(), true);
  DatabaseCatalog target(target_file, TMVRPassword(), false);
  auto original = TMVRDiskTable::Open(source, "people", kSession);
  auto copy = TMVRDiskTable::Open(target, "people", kSession);
  ASSERT_EQ(copy->IndexDefs().Count(), 3);
  for (std::int32_t i = 0; i < 3; ++i) {
    const TMVRIndexDef& a = original->IndexDefs().GetIndexDef(i);
    const TMVRIndexDef& b = copy->IndexDefs().GetIndexDef(i);
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.Unique, b.Unique);
    EXPECT_EQ(a.Primary, b.Primary);
    // Fatal on a mismatch, since the loop below reads columns of both definitions by the first
    // one's count.
    ASSERT_EQ(a.ColumnCount(), b.ColumnCount());
    for (std::int32_t c = 0; c < a.ColumnCount(); ++c) EXPECT_EQ(a.Columns(c), b.Columns(c));
  }
  EXPECT_EQ(copy->RecordManager().RecordCount(), 600);
  testing::VerifyAllIndexes(*copy);
  TMVRIntegrityChecker checker(target.PageManager());
  const TMVRIntegrityReport report = checker.Check();
  EXPECT_FALSE(report.Damaged());
  EXPECT_EQ(report.leaked_pages, 0);

  std::vector<std::uint8_t> record = copy->NewRecordBuffer();
  // Id 17 is among the copied records, so the primary key refuses the insert.
  const std::int32_t id = 17;
  SetValue(*copy, record, 0, &id, sizeof id);
  EXPECT_EQ(NativeCodeOf([&] { copy->InsertRecord(kSession, record); }), 30319);
  const std::string name = "A-NAME-OF-TWENTY-CHR42";  // the unique index ignores case
  // 1000 lies outside the copied ids 0 to 599, so the primary key lets it pass and only the name
  // collides, with that of id 42.
  const std::int32_t fresh = 1000;
  SetValue(*copy, record, 0, &fresh, sizeof fresh);
  SetValue(*copy, record, 1, name.data(), name.size());
  EXPECT_EQ(NativeCodeOf([&] { copy->InsertRecord(kSession, record); }), 30320);
}

}  // namespace
}  // namespace mvr

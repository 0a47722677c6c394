/*
 * Drives TMVRDiskTable against real database files in scratch directories and checks what survives
 * closing and reopening. The main test writes rows with known contents, keeps a model of them in
 * memory, deletes some, and compares the reopened table with that model for several cipher and
 * compression pairs. The other tests cover emptying a table, damaged pages, repair on open,
 * refused definitions and grouped commits. Inner blocks matter throughout: they end the life of a
 * table and its catalog, so the code after them works from the file and not from objects still in
 * memory.
 */
#include "engine/disk/disk_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/common/project_errors.h"
#include "engine/core/page_header.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/free_space_manager.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;
using testing::ScratchDir;

// The tests use a single session, so nothing here exercises two sessions on one table.
constexpr std::int32_t kSession = 0;

// The values are field indexes into the definitions, so their order must match the AddField calls
// in TableFields. kFieldCount then equals the number of fields, 10, which the reopened table is
// checked against.
enum Field : std::int32_t {
  kId,
  kName,
  kWide,
  kTiny,
  kCount,
  kRatio,
  kPrecise,
  kDay,
  kData,
  kNote,
  kFieldCount
};

// Appends the fields in the order of the Field enum; inserting one in the middle without changing
// the enum would make the tests read the wrong column. Only Data depends on the algorithm: 0 goes
// with mode 0, any other value with mode 6.
void TableFields(TMVRFieldDefs& fields, std::uint8_t algorithm) {
  fields.AddField("Id", 12);
  fields.AddField("Name", 2, 20);
  fields.AddField("Wide", 4, 8);
  fields.AddField("Tiny", 5);
  fields.AddField("Count", 11);
  fields.AddField("Ratio", 20);
  fields.AddField("Precise", 22);
  fields.AddField("Day", 25);
  // The reference is used up before the next AddField call, so nothing depends on it staying valid
  // while the list grows.
  TMVRFieldDef& data = fields.AddField("Data", 31);
  data.BlobCompressionAlgorithm = algorithm;
  data.BlobCompressionMode = algorithm == 0 ? 0 : 6;
  // Fill writes values on both sides of this size: the short ones stay below 400 bytes, the long
  // ones start at 5000.
  data.BlobBlockSize = 3000;
  fields.AddField("Note", 33);
}

// Model of one inserted row. Wide, Ratio, Day and Note have no member because Fill leaves them
// unset. has_name is kept apart from name so that NULL is told from an empty string.
struct Expected {
  std::int32_t id = 0;
  bool has_name = false;
  std::string name;
  std::int16_t tiny = 0;
  std::int64_t count = 0;
  double precise = 0;
  std::vector<std::uint8_t> data;  // empty: NULL
};

// Gives data that compresses without being trivial: runs of seven equal bytes, broken by a random
// byte at each index divisible by 13. Index 14 gives 14 / 7 = 2, while index 13 is random. The
// generator is passed by reference, so successive values differ.
std::vector<std::uint8_t> BlobBytes(std::mt19937& random, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 13 == 0 ? random() : i / 7);
  return bytes;
}

// The parameter is a pair of cipher and BLOB compression algorithm. SetUp makes a new database per
// test case, and the test opens its own catalogs on file_ with the same password_.
class DiskTableTest : public ::testing::TestWithParam<std::tuple<std::uint8_t, std::uint8_t>> {
 protected:
  void SetUp() override {
    file_ = dir_.File("tables.mvr");
    const auto [cipher, algorithm] = GetParam();
    // Ciphers 0 to 7 get a password; the parameter value 255 falls through to a
    // default-constructed one.
    password_ = cipher < 8 ? TMVRPassword("secret", cipher) : TMVRPassword();
    DatabaseCreateOptions options;
    options.page_size = 1024;  // small pages: many record pages, deep page indexes
    DatabaseCatalog::CreateDatabase(file_, password_, options);
  }

  // Inserts the rows and appends each to `expected` in insertion order, the order CheckTable
  // relies on. The fixed seed makes each run write the same bytes.
  void Fill(TMVRDiskTable& table, std::vector<Expected>& expected, int records) {
    std::mt19937 random(7);
    for (int i = 0; i < records; ++i) {
      Expected row;
      // A new buffer per row keeps fields skipped for this row from inheriting the previous row's
      // values.
      auto record = table.NewRecordBuffer();
      const auto& defs = table.FieldDefs();
      if (i % 3 != 0) {
        row.has_name = true;
        row.name = "name" + std::to_string(i);
        // Room for the 20 characters of the field and a terminator. The copy leaves the terminator
        // out, so the zero fill is what ends the string.
        char text[21] = {};
        std::memcpy(text, row.name.data(), row.name.size());
        TMVRBaseFieldManager::WriteRecordField(kName, defs, text, record);
      }
      // With 120 rows this runs from -128 to -9, so the sign has to survive storage.
      row.tiny = static_cast<std::int16_t>(i % 256 - 128);
      TMVRBaseFieldManager::WriteRecordField(kTiny, defs, &row.tiny, record);
      // Lies above the signed 32-bit maximum of 2147483647, so a count cut to that width would not
      // compare equal.
      row.count = 4000000000LL + i;
      TMVRBaseFieldManager::WriteRecordField(kCount, defs, &row.count, record);
      // Most of these have no exact binary form, and CheckTable compares without tolerance, so the
      // stored double must come back unchanged.
      row.precise = i / 3.0;
      TMVRBaseFieldManager::WriteRecordField(kPrecise, defs, &row.precise, record);
      // Rows 1, 5, 9 and so on keep a NULL BLOB. Of the others, every row divisible by 10 gets a
      // long value: row 10 has 5000 + 130 = 5130 bytes, while row 2 has 20 + 6 = 26.
      if (i % 4 != 1) {
        const std::size_t size = i % 10 == 0 ? 5000 + i * 13 : static_cast<std::size_t>(20 + i * 3);
        row.data = BlobBytes(random, size);
        auto writer = table.OpenBlobStream(kSession, record, kData, true);
        writer.Blob->WriteBuffer(row.data.data(), static_cast<std::int32_t>(row.data.size()));
        // Must come before InsertRecord, because it works on the record buffer that is about to be
        // inserted.
        table.BlobManager()->StoreBlobValue(record, kData, writer);
      }
      table.InsertRecord(kSession, record);
      // The Id was never written here; the insert assigns it and leaves it in the buffer, so it
      // can only be read afterwards.
      std::int32_t id = 0;
      TMVRBaseFieldManager::ReadRecordField(kId, defs, &id, record);
      row.id = id;
      expected.push_back(row);
    }
  }

  // Reads every record in natural order and compares it with `expected`.
  void CheckTable(TMVRDiskTable& table, const std::vector<Expected>& expected) {
    auto record = table.NewRecordBuffer();
    const auto& defs = table.FieldDefs();
    TMVRGetRecordRequest request;
    // The checks read `record` after each GetRecord, so the request has to refer to this buffer
    // and not to a copy of it.
    request.RecordBuffer = record;
    std::size_t at = 0;
    // The same request is passed each time, and its state carries the position from one record to
    // the next.
    for (table.GetRecord(kSession, request); request.Result == TMVRGetResult::kDelivered;
         table.GetRecord(kSession, request)) {
      // Stops before expected[at] runs past the end if the table delivers too many records. A
      // failed ASSERT leaves only this helper, not the calling test.
      ASSERT_LT(at, expected.size());
      const Expected& row = expected[at++];
      std::int32_t id = 0;
      ASSERT_TRUE(TMVRBaseFieldManager::ReadRecordField(kId, defs, &id, record));
      EXPECT_EQ(id, row.id);
      char name[21] = {};
      EXPECT_EQ(TMVRBaseFieldManager::ReadRecordField(kName, defs, name, record), row.has_name);
      if (row.has_name) {
        EXPECT_EQ(std::string(name), row.name);
      }
      std::int16_t tiny = 0;
      TMVRBaseFieldManager::ReadRecordField(kTiny, defs, &tiny, record);
      EXPECT_EQ(tiny, row.tiny);
      std::int64_t count = 0;
      TMVRBaseFieldManager::ReadRecordField(kCount, defs, &count, record);
      EXPECT_EQ(count, row.count);
      double precise = 0;
      TMVRBaseFieldManager::ReadRecordField(kPrecise, defs, &precise, record);
      EXPECT_EQ(precise, row.precise);
      // No destination is needed, since the return value alone tells whether the field is set.
      EXPECT_FALSE(TMVRBaseFieldManager::ReadRecordField(kNote, defs, nullptr, record));
      auto stream = table.OpenBlobStream(kSession, record, kData, false);
      // A NULL BLOB is expected to open as a stream of size 0, which matches the empty vector in
      // the model.
      std::vector<std::uint8_t> data(static_cast<std::size_t>(stream.Blob->GetSize()));
      if (!data.empty()) stream.Blob->ReadBuffer(data.data(), static_cast<std::int32_t>(data.size()));
      EXPECT_EQ(data, row.data) << "record " << row.id;
      table.ReleaseRecordBuffer(record);
    }
    // Catches missing records, which the check inside the loop cannot see.
    EXPECT_EQ(at, expected.size());
    EXPECT_EQ(request.Result, TMVRGetResult::kEof);
  }

  ScratchDir dir_;
  std::string file_;
  TMVRPassword password_;
};

TEST_P(DiskTableTest, WrittenTablesReadBackAfterReopening) {
  std::vector<Expected> expected;
  {
    DatabaseCatalog catalog(file_, password_, false);
    TMVRConstraintDefs constraints;
    // Only the field name is given. The constraint's own name and the object ID are filled in by
    // the table, and both are checked after reopening.
    constraints.AddNotNull().Object.Name = "Id";
    TMVRFieldDefs fields;
    TableFields(fields, std::get<1>(GetParam()));
    auto table = TMVRDiskTable::Create(catalog, "baby", fields, constraints, TMVRIndexDefs(), kSession);
    Fill(*table, expected, 120);
    // Delete every fifth record: gaps in the pages, BLOB values freed.
    std::vector<TMVRRecordID> ids;
    // The IDs are collected first and the deletes follow, so the scan never runs over a table that
    // is changing.
    auto record = table->NewRecordBuffer();
    TMVRGetRecordRequest request;
    for (table->GetRecord(kSession, request); request.Result == TMVRGetResult::kDelivered;
         table->GetRecord(kSession, request)) {
      ids.push_back(request.RecordID);
    }
    ASSERT_EQ(ids.size(), expected.size());
    std::vector<Expected> kept;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Removes rows 2, 7, 12 up to 117, which is 24 of 120 and leaves 96. ids[i] and expected[i]
      // mean the same row because the natural order follows insertion here.
      if (i % 5 == 2) {
        table->DeleteRecord(kSession, ids[i]);
      } else {
        kept.push_back(expected[i]);
      }
    }
    expected = kept;
    EXPECT_EQ(table->RecordManager().RecordCount(), static_cast<std::int64_t>(expected.size()));
  }
  DatabaseCatalog catalog(file_, password_, true);
  // Created as "baby": the lookup ignores case, while the constraint name below keeps the original
  // spelling.
  auto table = TMVRDiskTable::Open(catalog, "BABY", kSession);
  EXPECT_EQ(table->FieldDefs().Count(), kFieldCount);
  EXPECT_EQ(table->ConstraintDefs().Constraint(0).Name(), "$C_NotNull$baby$Id");
  EXPECT_EQ(table->ConstraintDefs().Constraint(0).Object.ObjectID, table->FieldDefs().Field(kId).ObjectID());
  // The counter reflects the 120 inserts, not the 96 records left.
  EXPECT_EQ(table->FieldManager().AutoincCounters()[kId], 120);
  EXPECT_NO_THROW(table->RecordManager().RecordPageIndex().VerifyRecordCount(
      kSession, table->RecordManager().RecordCount()));
  CheckTable(*table, expected);
  // Record numbers and positions in natural order.
  TMVRGetRecordRequest request;
  std::int64_t number = 0;
  for (table->GetRecord(kSession, request); request.Result == TMVRGetResult::kDelivered;
       table->GetRecord(kSession, request)) {
    // Record numbers start at 1, so the count goes up before the comparisons. Each record must
    // convert to its number and back, and to an integer and back, with that integer strictly below
    // the limit.
    ++number;
    ASSERT_EQ(table->GetRecNoNatural(kSession, request.RecordID), number);
    ASSERT_EQ(table->SetRecNoNatural(kSession, number), request.RecordID);
    ASSERT_EQ(table->Int64ToRecordID(table->RecordIDToInt64(request.RecordID)), request.RecordID);
    ASSERT_LT(table->RecordIDToInt64(request.RecordID), table->GetRecordIDLimit(kSession));
  }
  EXPECT_EQ(number, table->GetRecordCountNatural());
  EXPECT_EQ(NativeCodeOf([&] { TMVRDiskTable::Open(catalog, "missing", kSession); }), 30396);
}

// A selection of 13 pairs, not the full product: each cipher from 0 to 7 appears at least once,
// and the case without a password runs with all four algorithms.
INSTANTIATE_TEST_SUITE_P(CiphersAndCompression, DiskTableTest,
                         ::testing::Values(std::make_tuple(255, 0), std::make_tuple(255, 1),
                                           std::make_tuple(255, 2), std::make_tuple(0, 1),
                                           std::make_tuple(1, 2), std::make_tuple(2, 0),
                                           std::make_tuple(3, 1), std::make_tuple(4, 1),
                                           std::make_tuple(5, 2), std::make_tuple(6, 0),
                                           std::make_tuple(7, 1), std::make_tuple(255, 3),
                                           std::make_tuple(4, 3)));

// Fills a table with short and long BLOB values, empties it and checks that records, BLOB pages
// and the Id counter are all reset.
TEST(DiskTableEmptyTest, EmptyTableFreesRecordsAndBlobs) {
  ScratchDir dir;
  const std::string file = dir.File("empty.mvr");
  DatabaseCatalog::CreateDatabase(file, TMVRPassword(), {1024, 4, 10});
  DatabaseCatalog catalog(file, TMVRPassword(), false);
  TMVRFieldDefs fields;
  fields.AddField("Id", 12);
  fields.AddField("Data", 31);
  auto table = TMVRDiskTable::Create(catalog, "t", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
  // Taken after Create, so the pages of the empty table itself are already in the baseline.
  const std::int64_t before = catalog.PageManager().FreeSpace().FindLastUsedPage();
  for (int i = 0; i < 30; ++i) {
    auto record = table->NewRecordBuffer();
    // Ten of the 30 values are 3000 bytes, larger than the 1024-byte page; the rest are 50.
    std::vector<std::uint8_t> value(i % 3 == 0 ? 3000 : 50, static_cast<std::uint8_t>(i));
    auto writer = table->OpenBlobStream(kSession, record, 1, true);
    writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
    table->BlobManager()->StoreBlobValue(record, 1, writer);
    table->InsertRecord(kSession, record);
  }
  table->EmptyTable(kSession);
  EXPECT_EQ(table->GetRecordCountNatural(), 0);
  EXPECT_EQ(table->BlobManager()->VerifyBlobPages(kSession), 0);
  auto record = table->NewRecordBuffer();
  table->InsertRecord(kSession, record);
  std::int32_t id = 0;
  TMVRBaseFieldManager::ReadRecordField(0, table->FieldDefs(), &id, record);
  EXPECT_EQ(id, 1) << "counters start again";
  // Freed pages are reused: the file did not keep growing.
  EXPECT_LE(catalog.PageManager().FreeSpace().FindLastUsedPage(), before + 40);
}

// A record page the index lists that another table owns (first, middle or
// last, with BLOB values or without) ends EmptyTable with 20292 and the table
// as it was: never a success that leaves records or BLOB values behind, nor
// the other table's page freed.
TEST(DiskTableEmptyTest, DamagedRecordPageEndsEmptyTableAndKeepsTheTable) {
  // Each of the six combinations builds its own file, so damage from one cannot affect the next.
  for (const bool blobs : {true, false}) {
    for (const int which : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << "blobs " << blobs << " page " << which);
      ScratchDir dir;
      const std::string file = dir.File("empty.mvr");
      constexpr std::int32_t kPageSize = 1024;
      DatabaseCatalog::CreateDatabase(file, TMVRPassword(), {kPageSize, 4, 10});
      std::vector<std::int32_t> pages;
      std::int64_t owner_offset = 0;
      {
        DatabaseCatalog catalog(file, TMVRPassword(), false);
        TMVRFieldDefs fields;
        fields.AddField("Id", 12);
        fields.AddField("Name", 2, 100);
        if (blobs) fields.AddField("Data", 31);
        auto table =
            TMVRDiskTable::Create(catalog, "t", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
        for (int i = 0; i < 40; ++i) {
          auto record = table->NewRecordBuffer();
          if (blobs) {
            std::vector<std::uint8_t> value(i % 3 == 0 ? 3000 : 50, static_cast<std::uint8_t>(i));
            auto writer = table->OpenBlobStream(kSession, record, 2, true);
            writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
            table->BlobManager()->StoreBlobValue(record, 2, writer);
          }
          const std::int32_t page = table->InsertRecord(kSession, record).PageNo;
          table->ReleaseRecordBuffer(record);
          // Notes a page only when it differs from the previous one, which gives the pages in the
          // order they were filled.
          if (pages.empty() || pages.back() != page) pages.push_back(page);
        }
        // First, second and last must be three separate pages for the cases to differ.
        ASSERT_GE(pages.size(), 3u);
        const std::int32_t damaged = which == 0 ? pages.front() : which == 1 ? pages[1] : pages.back();
        // File position of the owner field in the chosen page. Page 5 gives the first page offset
        // plus 5 * 1024 = 5120 plus the field's offset in the header. Widening before the
        // multiplication keeps it in 64 bits.
        owner_offset = catalog.PageManager().FirstPageOffset() + std::int64_t{damaged} * kPageSize +
                       page_header::kOwnerTableOffset;
      }
      // The patch waits until the catalog above is closed, so the new one below reads the changed
      // page.
      testing::PatchValue<std::int32_t>(file, owner_offset, 77);
      DatabaseCatalog catalog(file, TMVRPassword(), false);
      auto table = TMVRDiskTable::Open(catalog, "t", kSession);
      EXPECT_EQ(NativeCodeOf([&] { table->EmptyTable(kSession); }), 20292);
      EXPECT_EQ(table->GetRecordCountNatural(), 40);
      // A second table object shows that the stored state is intact too, not just the counters of
      // the object that failed.
      auto again = TMVRDiskTable::Open(catalog, "t", kSession);
      EXPECT_EQ(again->GetRecordCountNatural(), 40);
      EXPECT_EQ(again->RecordManager().RecordPageIndex().TotalCount(kSession), 40);
    }
  }
}

// Breaks the page index on purpose, shows that a plain open leaves the mismatch in place, then
// opens with repair and checks index, count and pages.
TEST(DiskTableRepairTest, RepairOnOpenRebuildsThePageIndex) {
  ScratchDir dir;
  const std::string file = dir.File("repair.mvr");
  DatabaseCatalog::CreateDatabase(file, TMVRPassword(), {1024, 4, 10});
  {
    DatabaseCatalog catalog(file, TMVRPassword(), false);
    TMVRFieldDefs fields;
    fields.AddField("Id", 12);
    fields.AddField("Name", 2, 40);
    auto table = TMVRDiskTable::Create(catalog, "t", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
    for (int i = 0; i < 100; ++i) {
      auto record = table->NewRecordBuffer();
      table->InsertRecord(kSession, record);
    }
    // The index loses its first page: it no longer agrees with the record count.
    std::int32_t first = -1;
    ASSERT_TRUE(table->RecordManager().RecordPageIndex().FirstPage(kSession, first));
    table->RecordManager().RecordPageIndex().SetRecordCount(kSession, first, 0);
    // The index was edited directly, so the change has to be committed here to be in the file when
    // the next catalog opens it.
    catalog.PageManager().Commit(kSession);
  }
  DatabaseCatalog catalog(file, TMVRPassword(), false);
  {
    auto table = TMVRDiskTable::Open(catalog, "t", kSession);
    EXPECT_EQ(NativeCodeOf([&] {
                table->RecordManager().RecordPageIndex().VerifyRecordCount(
                    kSession, table->RecordManager().RecordCount());
              }),
              20292);
  }
  // The two trailing flags, left out in the plain opens, request the repair. The count of 100 must
  // come out of it unchanged.
  auto repaired = TMVRDiskTable::Open(catalog, "t", kSession, true, true);
  EXPECT_EQ(repaired->RecordManager().RecordCount(), 100);
  EXPECT_NO_THROW(repaired->RecordManager().RecordPageIndex().VerifyRecordCount(kSession, 100));
  EXPECT_NO_THROW(repaired->RecordManager().VerifyRecordPages(kSession));
  // Dropping the repaired table first makes the next check depend on a newly opened one.
  repaired.reset();
  auto reopened = TMVRDiskTable::Open(catalog, "t", kSession);
  EXPECT_NO_THROW(reopened->RecordManager().RecordPageIndex().VerifyRecordCount(kSession, 100))
      << "the rebuilt index was committed";
}

TEST(DiskTableCreateTest, RefusedDefinitions) {
  ScratchDir dir;
  const std::string file = dir.File("refuse.mvr");
  DatabaseCatalog::CreateDatabase(file, TMVRPassword());
  DatabaseCatalog catalog(file, TMVRPassword(), false);
  // A table without fields is refused.
  EXPECT_EQ(NativeCodeOf([&] {
              TMVRDiskTable::Create(catalog, "empty", TMVRFieldDefs(), TMVRConstraintDefs(), TMVRIndexDefs(),
                                    kSession);
            }),
            20128);
  // An index over a field the table does not have: the key definition's
  // error, and the table is not made.
  TMVRIndexDefs indexes;
  TMVRIndexDef& missing = indexes.InternalAddCreated();
  missing.SetName("ByNothing");
  missing.SetColumnCount(1);
  missing.Columns(0).FieldName = "Nothing";
  TMVRFieldDefs fields;
  TableFields(fields, 0);
  EXPECT_EQ(NativeCodeOf([&] {
              TMVRDiskTable::Create(catalog, "indexed", fields, TMVRConstraintDefs(), indexes, kSession);
            }),
            20043);
  EXPECT_FALSE(catalog.Tables().TableExists("indexed"));
  // A record too large for a page fails after the table list entry was made:
  // the entry is taken out again.
  TMVRFieldDefs wide;
  wide.AddField("Text", 2, 5000);
  EXPECT_EQ(NativeCodeOf([&] {
              TMVRDiskTable::Create(catalog, "wide", wide, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
            }),
            20174);
  EXPECT_FALSE(catalog.Tables().TableExists("wide"));
  // The same name now works with valid fields, so the refused attempt left nothing that blocks it.
  EXPECT_NO_THROW(
      TMVRDiskTable::Create(catalog, "wide", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession));
}

}  // namespace
}  // namespace mvr

namespace mvr {
namespace {

// Writes inside WriteInOneCommit reach the file together at its end; a failure
// after some of them leaves none.
TEST(DiskTableOneCommitTest, AllWritesOrNone) {
  ScratchDir dir;
  const std::string file = dir.File("one_commit.mvr");
  DatabaseCatalog::CreateDatabase(file, TMVRPassword());
  std::vector<TMVRRecordID> ids;
  // Counts through a separate catalog, so it sees what the file holds. It is called only after the
  // writing catalog has closed.
  auto count_in_file = [&] {
    DatabaseCatalog reader(file, TMVRPassword(), true);
    return TMVRDiskTable::Open(reader, "t", kSession)->RecordManager().RecordCount();
  };
  {
    DatabaseCatalog catalog(file, TMVRPassword(), false);
    TMVRFieldDefs fields;
    fields.AddField("n", 7);
    auto table = TMVRDiskTable::Create(catalog, "t", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
    // One buffer serves all 300 inserts, since its only field is overwritten each time.
    std::vector<std::uint8_t> record = table->NewRecordBuffer();
    table->WriteInOneCommit(kSession, [&] {
      for (std::int32_t n = 0; n < 300; ++n) {
        TMVRBaseFieldManager::WriteRecordField(0, table->FieldDefs(), &n, record);
        ids.push_back(table->InsertRecord(kSession, record));
      }
    });
    EXPECT_EQ(table->RecordManager().RecordCount(), 300);
  }
  EXPECT_EQ(count_in_file(), 300);
  auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    // The braces still choose the iterator-range constructor, because stream iterators do not
    // convert to char.
    return std::vector<char>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  const std::vector<char> before = bytes();
  {
    DatabaseCatalog catalog(file, TMVRPassword(), false);
    auto table = TMVRDiskTable::Open(catalog, "t", kSession);
    EXPECT_THROW(table->WriteInOneCommit(kSession,
                                    [&] {
                                      for (std::size_t i = 0; i < 200; ++i)
                                        table->DeleteRecord(kSession, ids[i]);
                                      // Thrown after 200 of 300 deletes, so there is real work to
                                      // undo. The exception must also reach the caller.
                                      throw EMVRException(30999, "stop in the middle");
                                    }),
                 EMVRException);
    // The table object is back at the file's state.
    EXPECT_EQ(table->RecordManager().RecordCount(), 300);
  }
  // Compared byte for byte after the catalog has closed, so anything written while closing would
  // show as well.
  EXPECT_EQ(bytes(), before);
  {
    DatabaseCatalog catalog(file, TMVRPassword(), false);
    auto table = TMVRDiskTable::Open(catalog, "t", kSession);
    // ids[0] was among the deletes that were undone, so removing it now also shows that the record
    // is still there.
    table->DeleteRecord(kSession, ids[0]);  // writes go on after a failed batch
  }
  EXPECT_EQ(count_in_file(), 299);
}

}  // namespace
}  // namespace mvr

// TMVRTable's key ranges and filters over a real file: the records they
// select, in the order of the index, RecordCount and record numbers from
// the record bitmap, and the pages a range walk reads.
#include <gtest/gtest.h>

#include <set>

#include "engine/common/project_errors.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/filter/filter_literal.h"
#include "engine/core/filter/filter_parser.h"
#include "engine/local/disk_table_data.h"
#include "engine/local/local_cursor.h"
#include "tests/engine/disk/indexed_table_file.h"
#include "tests/support/engine_fixture.h"

namespace mvr {
namespace {

// The index of (k * 7919) % kRecords in SetUp visits each id once only while kRecords shares no
// factor with 7919. The tests also write some values that follow from 2000 as literals, such as id
// 1999 at the end of a range, so changing it means changing them too.
constexpr std::int32_t kRecords = 2000;
// Given to both indexes when the file is made, and used again by the page-read test to work out
// how many leaves a range may span.
constexpr std::int32_t kPerPage = 20;

// Builds an integer literal for SetRange. An empty vector in place of {Int(n)} leaves that end of
// the range open.
TMVRFilterLiteral Int(std::int64_t value) {
  TMVRFilterLiteral literal;
  literal.kind = TMVRFilterLiteral::Kind::kInteger;
  literal.integer = value;
  return literal;
}

// Table "t": id INTEGER 0..1999 inserted in a shuffled order, grp INTEGER
// id % 7; indexes "ById" (id) and "ByGrpId" (grp, id descending).
class TableFilterTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const std::string path = scratch_.File("filter.db");
    TMVRFieldDefs fields;
    fields.AddField("id", 7);
    fields.AddField("grp", 7);
    fields.AddField("name", 2, 30);
    testing::MakeIndexedTableFile(
        path, "t", fields,
        [&](TMVRDiskTable& table) {
          std::vector<std::uint8_t> record = table.NewRecordBuffer();
          // Wraps the 2000 inserts in a single commit instead of one for each record.
          table.WriteInOneCommit(0, [&] {
            for (std::int32_t k = 0; k < kRecords; ++k) {
              // For k = 0, 1, 2 this gives 0, 1919, 1838. 7919 is prime and does not divide 2000,
              // so no id repeats, and the largest product, 1999 * 7919, still fits in 32 bits. The
              // shuffle makes natural order differ from id order, so a walk that used the wrong
              // order would show.
              const std::int32_t id = (k * 7919) % kRecords;  // every id once, out of order
              const std::int32_t grp = id % 7;
              table.FieldManager().InitRecordBuffer(record, false, nullptr);
              TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &id, record);
              TMVRBaseFieldManager::WriteRecordField(1, table.FieldDefs(), &grp, record);
              // The field holds 30 characters and the buffer has one more byte for the terminating
              // zero. Filling it with zeros first ends the shorter names, such as "n7".
              std::vector<char> text(31, 0);
              const std::string name = "n" + std::to_string(id);
              std::copy(name.begin(), name.end(), text.begin());
              TMVRBaseFieldManager::WriteRecordField(2, table.FieldDefs(), text.data(), record);
              table.InsertRecord(0, record);
              // Remembers the insertion order, which the tests expect from a walk without an
              // index.
              natural_.push_back(id);
            }
          });
        },
        {{"ById", {{"id"}}, kPerPage}, {"ByGrpId", {{"grp"}, {"id", true}}, kPerPage}});
    database_ = std::make_unique<TMVRDatabase>(nullptr);
    database_->SetName("db");
    database_->SetDatabaseName("filtered");
    database_->SetDatabaseFileName(path);
    database_->SetReadOnly(true);
    database_->Open();
    table_ = std::make_unique<TMVRTable>(nullptr);
    table_->SetDatabaseName("filtered");
    table_->SetTableName("t");
  }
  // The table goes before the database it was opened on, and both go before the base fixture
  // cleans up.
  void TearDown() override {
    table_.reset();
    database_.reset();
    EngineTest::TearDown();
  }
  std::int32_t Field(const char* name) {
    std::int32_t value = 0;
    table_->FieldByName(name).GetData(&value);
    return value;
  }
  // Starts with First, so the result does not depend on where an earlier check left the cursor.
  std::vector<std::int32_t> Walk() {
    std::vector<std::int32_t> ids;
    for (table_->First(); !table_->Eof(); table_->Next()) ids.push_back(Field("id"));
    return ids;
  }
  // Goes from Last to Bof, so a correct result is the reverse of Walk's.
  std::vector<std::int32_t> WalkBack() {
    std::vector<std::int32_t> ids;
    for (table_->Last(); !table_->Bof(); table_->Prior()) ids.push_back(Field("id"));
    return ids;
  }
  // Reaches the disk table beneath the cursor for its page counters and managers. The table must
  // be open, and the cast to a reference throws std::bad_cast if the data is not a DiskTableData.
  TMVRDiskTable& Disk() { return dynamic_cast<DiskTableData&>(*table_->Cursor()->TableData).Table(); }

  std::vector<std::int32_t> natural_;
  std::unique_ptr<TMVRDatabase> database_;
  std::unique_ptr<TMVRTable> table_;
};

// Computes the expected ids from natural_ with the same condition in C++, then compares walks,
// count and record numbers. AND binds tighter than OR: 71 ids below 500 have grp 3, and 1999,
// whose grp is 4, comes in through the OR alone, which makes 72.
TEST_F(TableFilterTest, FilterSelectsItsRecordsInNaturalOrderAndNumbersThem) {
  table_->SetFilter("grp = 3 AND id < 500 OR id = 1999");
  table_->SetFiltered(true);
  table_->Open();
  std::vector<std::int32_t> expected;
  for (std::int32_t id : natural_) {
    if ((id % 7 == 3 && id < 500) || id == 1999) expected.push_back(id);
  }
  EXPECT_EQ(Walk(), expected);
  std::vector<std::int32_t> back(expected.rbegin(), expected.rend());
  EXPECT_EQ(WalkBack(), back);
  EXPECT_EQ(table_->RecordCount(), static_cast<std::int32_t>(expected.size()));
  // Numbers and moves through the built bitmap.
  for (std::size_t n : {std::size_t{1}, expected.size() / 2, expected.size()}) {
    table_->SetRecNo(static_cast<std::int64_t>(n));
    EXPECT_EQ(Field("id"), expected[n - 1]) << n;
    EXPECT_EQ(table_->RecNo(), static_cast<std::int64_t>(n));
  }
  // Walks again now that RecordCount has been called, so the moves give the same records before
  // and after counting.
  EXPECT_EQ(Walk(), expected);
  // Unfiltered again: the whole table.
  table_->SetFiltered(false);
  // The filter's text stays set while filtering is off, which is why SetFiltered(true) below needs
  // no new SetFilter.
  EXPECT_EQ(table_->RecordCount(), kRecords);
  // A bad expression leaves the table as it was.
  table_->SetFiltered(true);
  try {
    table_->SetFilter("grp = ");
    ADD_FAILURE();
  } catch (const EMVRException& error) {
    EXPECT_EQ(error.NativeError(), project_errors::kFilterSyntax);
  }
  // Both the old text and the old selection have to survive the failed SetFilter, while filtering
  // is on.
  EXPECT_EQ(table_->Filter(), "grp = 3 AND id < 500 OR id = 1999");
  EXPECT_EQ(table_->RecordCount(), static_cast<std::int32_t>(expected.size()));
}

TEST_F(TableFilterTest, RangeWalksTheIndexBetweenItsEnds) {
  table_->SetIndexName("ById");
  table_->Open();
  // first and last are the ids the range should yield, both included, after the exclusive flags
  // are applied. A first greater than last stands for an empty result, because the loop that fills
  // expected then never runs.
  struct Case {
    std::vector<TMVRFilterLiteral> start, end;
    bool start_exclusive, end_exclusive;
    std::int32_t first, last;
  };
  // The bounds need not exist in the table: -50 lies before the first key and 3000 after the last.
  // With an exclusive end, -50 to 2 yields 0 and 1.
  const Case cases[] = {
      {{Int(100)}, {Int(109)}, false, false, 100, 109}, {{Int(100)}, {Int(109)}, true, true, 101, 108},
      {{Int(1990)}, {}, false, false, 1990, 1999},      {{}, {Int(4)}, false, false, 0, 4},
      {{Int(-50)}, {Int(2)}, false, true, 0, 1},        {{Int(3000)}, {}, false, false, 1, 0},  // empty
  };
  for (const Case& c : cases) {
    // Each case replaces the range of the one before without a CancelRange between them, so a
    // leftover bound would show up in the next case.
    table_->SetRange(c.start, c.end, c.start_exclusive, c.end_exclusive);
    std::vector<std::int32_t> expected;
    for (std::int32_t id = c.first; id <= c.last; ++id) expected.push_back(id);
    EXPECT_EQ(Walk(), expected) << c.first << ".." << c.last;
    EXPECT_EQ(WalkBack(), std::vector<std::int32_t>(expected.rbegin(), expected.rend()));
    EXPECT_EQ(table_->RecordCount(), static_cast<std::int32_t>(expected.size()));
    if (!expected.empty()) {
      table_->SetRecNo(2);
      // The min keeps the subscript inside the vector should a case with a single record be added.
      // The present cases that are not empty have at least two.
      EXPECT_EQ(Field("id"), expected[std::min<std::size_t>(1, expected.size() - 1)]);
    }
  }
  table_->CancelRange();
  EXPECT_EQ(table_->RecordCount(), kRecords);
  // Another index takes the range's values for its own leading column.
  table_->SetRange({Int(2)}, {Int(3)});
  // The range was set as ids 2 to 3 under ById. After the switch the same values bound grp, so the
  // selection grows from 2 records to 572.
  table_->SetIndexName("ByGrpId");
  EXPECT_TRUE(table_->Ranged());
  std::int32_t in_groups = 0;
  // 2000 is 285 * 7 + 5, so the remainders 2 and 3 occur 286 times each.
  for (std::int32_t id = 0; id < kRecords; ++id) in_groups += (id % 7 == 2 || id % 7 == 3) ? 1 : 0;
  EXPECT_EQ(table_->RecordCount(), in_groups);
  EXPECT_EQ(Field("grp"), 2);
  EXPECT_EQ(Field("id"), 1997);  // id descending within the group
  // Natural order drops it.
  table_->SetIndexName("");
  // Without an index there is no leading column for the values to apply to, so the range is gone
  // and the count is that of the whole table.
  EXPECT_FALSE(table_->Ranged());
  EXPECT_EQ(table_->RecordCount(), kRecords);
}

// Gives one value for an index of two columns: equal ends on grp select the whole group 3, still
// ordered by its second column. The filter then cuts the group at id 1000, which leaves 143
// records from 1998 down to 1004. The third of them is 1984.
TEST_F(TableFilterTest, EqualityRangeOnTheLeadingColumnWithAFilter) {
  table_->SetIndexName("ByGrpId");
  table_->SetFilter("id >= 1000");
  table_->SetFiltered(true);
  table_->Open();
  table_->SetRange({Int(3)}, {Int(3)});
  std::vector<std::int32_t> expected;
  for (std::int32_t id = kRecords - 1; id >= 1000; --id) {
    if (id % 7 == 3) expected.push_back(id);  // id descending within the group
  }
  EXPECT_EQ(Walk(), expected);
  EXPECT_EQ(table_->RecordCount(), static_cast<std::int32_t>(expected.size()));
  table_->SetRecNo(3);
  EXPECT_EQ(Field("id"), expected[2]);
  EXPECT_EQ(table_->RecNo(), 3);
}

// Once counted, moves go through the bitmap, in the order of the index.
TEST_F(TableFilterTest, MovesThroughABuiltIndexOrderedBitmap) {
  table_->SetIndexName("ByGrpId");
  table_->SetFilter("id >= 1900 AND grp <= 1");
  table_->SetFiltered(true);
  table_->Open();
  std::vector<std::int32_t> expected;
  // Builds the index's key order by hand: groups ascending, ids descending inside each. That gives
  // 1995 down to 1904 for group 0 and then 1996 down to 1905 for group 1, 28 records in all.
  for (std::int32_t grp = 0; grp <= 1; ++grp) {
    for (std::int32_t id = kRecords - 1; id >= 1900; --id) {
      if (id % 7 == grp) expected.push_back(id);
    }
  }
  // This call has to come before the two assertions below, since counting is what builds the
  // bitmap. ASSERT stops the test here if the count is wrong, because the rest would then not be
  // testing moves through a bitmap.
  ASSERT_EQ(table_->RecordCount(), static_cast<std::int32_t>(expected.size()));
  ASSERT_TRUE(table_->Cursor()->CurrentBitmap()->Built);
  ASSERT_TRUE(table_->Cursor()->CurrentBitmap()->IndexOrdered);
  EXPECT_EQ(Walk(), expected);
  EXPECT_EQ(WalkBack(), std::vector<std::int32_t>(expected.rbegin(), expected.rend()));
  // Record 5 is expected[4], id 1967. Next goes to record 6, id 1960, and two Priors go back to
  // record 4, id 1974.
  table_->SetRecNo(5);
  table_->Next();
  EXPECT_EQ(Field("id"), expected[5]);
  EXPECT_EQ(table_->RecNo(), 6);
  table_->Prior();
  table_->Prior();
  EXPECT_EQ(Field("id"), expected[3]);
  // Moving about must not have discarded the bitmap.
  EXPECT_TRUE(table_->Cursor()->CurrentBitmap()->Built);
}

// Tries three ranges that cannot apply: one with no index chosen, one with more values than the
// index has columns, and one with text for an INTEGER column. The final count shows that none of
// them stayed in force.
TEST_F(TableFilterTest, SetRangeRefusals) {
  table_->Open();
  EXPECT_THROW(table_->SetRange({Int(1)}, {Int(2)}), platform::EDatabaseError);  // no index
  table_->SetIndexName("ById");
  EXPECT_THROW(table_->SetRange({Int(1), Int(2)}, {}), platform::EDatabaseError);  // one column only
  TMVRFilterLiteral text;
  text.kind = TMVRFilterLiteral::Kind::kText;
  text.text = "x";
  try {
    table_->SetRange({text}, {});
    ADD_FAILURE();
  } catch (const EMVRException& error) {
    EXPECT_EQ(error.NativeError(), project_errors::kFilterSyntax);
  }
  EXPECT_EQ(table_->RecordCount(), kRecords);
}

// A range of 1% of the table reads its part of the index and the record
// pages of its records, not the table.
TEST_F(TableFilterTest, OnePercentRangeReadsOnlyItsIndexAndRecordPages) {
  table_->SetIndexName("ById");
  table_->Open();
  // The depth is taken before the page counter is read, so pages fetched to find it are not
  // charged to the range.
  const std::int32_t depth = Disk().IndexManager().GetIndex(900).Depth(0);
  const std::int64_t before = Disk().PageManager().PagesRead();
  table_->SetRange({Int(1000)}, {Int(1019)});
  // A set, because several of the 20 records may lie on the same page, which should be allowed for
  // once.
  std::set<std::int32_t> record_pages;
  std::int32_t walked = 0;
  // Starts where SetRange left the cursor and does not call First, so the pages counted are those
  // of one positioning and one pass.
  for (; !table_->Eof(); table_->Next()) {
    record_pages.insert(table_->Cursor()->CurrentRecordID.PageNo);
    ++walked;
  }
  const std::int64_t read = Disk().PageManager().PagesRead() - before;
  EXPECT_EQ(walked, 20);
  // The path down to the range, the leaves it spans (one more where it
  // straddles a page boundary) and one page past its end.
  const std::int64_t index_pages = depth + (20 + kPerPage - 1) / kPerPage + 2;
  // An upper bound and not an exact count, since pages already in the cache are not read again.
  EXPECT_LE(read, index_pages + static_cast<std::int64_t>(record_pages.size()))
      << "record pages " << record_pages.size();
  std::printf("1%% range: %lld pages read, %zu record pages, %lld index pages at most\n",
              static_cast<long long>(read), record_pages.size(), static_cast<long long>(index_pages));
  // The whole table, for scale: a filter without a range reads every page.
  table_->CancelRange();
  table_->SetFilter("id >= 1000 AND id <= 1019");
  // Taken after SetFilter but before SetFiltered, so that all the reading done once the filter
  // takes effect is counted.
  const std::int64_t filtered_before = Disk().PageManager().PagesRead();
  table_->SetFiltered(true);
  EXPECT_EQ(table_->RecordCount(), 20);
  // (pages the range walk cached are not read again)
  EXPECT_GT(Disk().PageManager().PagesRead() - filtered_before, 3 * read);
}

// Key range, filter, second filter, row callback: each sees only what the
// ones before it let through, and a record passes all of them.
TEST_F(TableFilterTest, RecordTestsRunInTheirOrder) {
  table_->SetIndexName("ById");
  table_->SetFilter("grp <> 0");
  table_->SetFiltered(true);
  table_->Open();
  TMVRLocalCursor& cursor = *table_->Cursor();
  // The second filter is put straight on the cursor, parsed against that cursor's own field
  // definitions.
  cursor.Filter.SecondFilter = std::make_shared<TMVRFilterExpression>(
      ParseFilter("id < 130", cursor.TableFieldDefs, TMVRCodePageCollation::Instance()));
  std::vector<std::int32_t> seen;
  // Notes each id that gets as far as the callback, then accepts the even ones. What it sees thus
  // shows what the range and both filters let through.
  cursor.Filter.RowCallback = [&](std::span<const std::uint8_t> record) {
    std::int32_t id = 0;
    TMVRBaseFieldManager::ReadRecordField(0, cursor.TableFieldDefs, &id, record);
    seen.push_back(id);
    return id % 2 == 0;
  };
  table_->SetRange({Int(100)}, {Int(199)});
  // SetRange may already have tested records while positioning, so the list is emptied to hold the
  // walk alone.
  seen.clear();
  const std::vector<std::int32_t> walked = Walk();
  // From 100 to 129 the multiples of 7 are 105, 112, 119 and 126, so 26 ids reach the callback and
  // 13 even ones pass.
  std::vector<std::int32_t> reached, passed;
  for (std::int32_t id = 100; id < 130; ++id) {
    if (id % 7 == 0) continue;
    reached.push_back(id);
    if (id % 2 == 0) passed.push_back(id);
  }
  // Equality means the callback ran once for each record, in index order. This is checked before
  // RecordCount, which may run the tests again and add to the list.
  EXPECT_EQ(seen, reached);
  EXPECT_EQ(walked, passed);
  EXPECT_EQ(table_->RecordCount(), static_cast<std::int32_t>(passed.size()));
}

// A table without indexes, written to while a filtered table is open on it.
class FilterBitmapTest : public testing::EngineTest {
 protected:
  // Unlike the fixture above, this one does not open the database read-only, because the tests
  // insert and delete. Ids 0 to 99 with the filter "id >= 90" start every test with 10 matching
  // records.
  void SetUp() override {
    EngineTest::SetUp();
    const std::string path = scratch_.File("bitmap.db");
    TMVRFieldDefs fields;
    fields.AddField("id", 7);
    testing::MakeIndexedTableFile(path, "t", fields,
                                  [&](TMVRDiskTable& table) {
                                    for (std::int32_t id = 0; id < 100; ++id) Insert(table, id);
                                  },
                                  {});
    database_ = std::make_unique<TMVRDatabase>(nullptr);
    database_->SetName("db");
    database_->SetDatabaseName("bitmap");
    database_->SetDatabaseFileName(path);
    database_->Open();
    table_ = std::make_unique<TMVRTable>(nullptr);
    table_->SetDatabaseName("bitmap");
    table_->SetTableName("t");
    table_->SetFilter("id >= 90");
    table_->SetFiltered(true);
    table_->Open();
  }
  void TearDown() override {
    table_.reset();
    database_.reset();
    EngineTest::TearDown();
  }
  // Writes straight to the disk table, so no cursor is told of the new record. The returned id
  // lets a test report the write to the cursor itself.
  static TMVRRecordID Insert(TMVRDiskTable& table, std::int32_t id) {
    std::vector<std::uint8_t> record = table.NewRecordBuffer();
    TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &id, record);
    return table.InsertRecord(0, record);
  }
  TMVRLocalCursor& Cursor() { return *table_->Cursor(); }
  TMVRDiskTable& Disk() { return dynamic_cast<DiskTableData&>(*Cursor().TableData).Table(); }

  std::unique_ptr<TMVRDatabase> database_;
  std::unique_ptr<TMVRTable> table_;
};

TEST_F(FilterBitmapTest, ChangesThroughAnotherCursorMakeTheBitmapStale) {
  EXPECT_EQ(table_->RecordCount(), 10);
  ASSERT_TRUE(Cursor().CurrentBitmap()->Built);
  // A copy of the number and not a reference, so it keeps its value when the bitmap is built
  // again.
  const std::int32_t built_at = Cursor().CurrentBitmap()->BuiltAtChangeCount;
  // 500 passes the filter and 5 does not, so the count should rise by one, from 10 to 11, although
  // two records were added.
  Insert(Disk(), 500);  // not through this cursor
  Insert(Disk(), 5);
  EXPECT_NE(Disk().RecordManager().ChangeCount(), built_at);
  EXPECT_EQ(table_->RecordCount(), 11);  // built again
  EXPECT_EQ(Cursor().CurrentBitmap()->BuiltAtChangeCount, Disk().RecordManager().ChangeCount());
  // The new record was inserted last, so in natural order it is the last match, number 11.
  table_->SetRecNo(11);
  std::int32_t id = 0;
  table_->FieldByName("id").GetData(&id);
  EXPECT_EQ(id, 500);
}

TEST_F(FilterBitmapTest, WritesThroughTheCursorKeepItsBitmapInStep) {
  EXPECT_EQ(table_->RecordCount(), 10);
  const TMVRRecordBitmap& bitmap = *Cursor().CurrentBitmap();
  // The change count has to be read before the insert: RecordWritten is given the value from
  // before the write it reports.
  std::int32_t before = Disk().RecordManager().ChangeCount();
  const TMVRRecordID passing = Insert(Disk(), 777);
  // Insert's buffer is local to it, so the same record is made again here for the cursor to test
  // against the filter.
  std::vector<std::uint8_t> record = Disk().NewRecordBuffer();
  const std::int32_t value = 777;
  TMVRBaseFieldManager::WriteRecordField(0, Disk().FieldDefs(), &value, record);
  Cursor().RecordWritten(passing, record, before);
  EXPECT_TRUE(bitmap.Built);
  // This and the next check belong together: the bitmap counts as current and already includes the
  // new record.
  EXPECT_EQ(bitmap.BuiltAtChangeCount, Disk().RecordManager().ChangeCount());  // not stale
  EXPECT_EQ(table_->RecordCount(), 11);
  // A record that fails the tests gets no bit.
  before = Disk().RecordManager().ChangeCount();
  // Id 1 is below 90. The buffer is used again with its only field overwritten.
  const TMVRRecordID failing = Insert(Disk(), 1);
  const std::int32_t low = 1;
  TMVRBaseFieldManager::WriteRecordField(0, Disk().FieldDefs(), &low, record);
  Cursor().RecordWritten(failing, record, before);
  EXPECT_EQ(table_->RecordCount(), 11);
  // A delete clears the bit and keeps the bitmap current.
  before = Disk().RecordManager().ChangeCount();
  // The record is deleted first and reported second, again with the change count from before the
  // change.
  Disk().DeleteRecord(0, passing);
  Cursor().RecordDeleted(passing, before);
  EXPECT_EQ(bitmap.BuiltAtChangeCount, Disk().RecordManager().ChangeCount());
  EXPECT_EQ(table_->RecordCount(), 10);
  // The cursor has not moved since the table was opened, so it is still on the first match.
  EXPECT_EQ(table_->RecNo(), 1);
}

}  // namespace
}  // namespace mvr

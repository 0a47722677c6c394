/*
 * Exercises TMVRDiskRecordManager, which stores fixed-size records in page slots and finds them
 * again through a record page index, over a test page manager. Insert returns a record id made of
 * page number and slot; Walk follows the index in either direction until no record is delivered.
 * The tests compare such walks with the expected ids after deletions, changed page owners and a
 * rebuild. A page holds 8 records, so the loop limits decide which pages are full, emptied or
 * partly used.
 */
#include "engine/disk/disk_record_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/common/project_errors.h"
#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "tests/engine/core/map_page_manager.h"
#include "tests/engine/core/memory_page_store.h"
#include "tests/engine/core/stream_bytes.h"

namespace mvr {
namespace {

using testing::MapPageManager;
using testing::NativeCodeOf;

constexpr std::int32_t kSession = 0;
constexpr std::int32_t kTableId = 77;

TEST(RecordPageGeometryTest, RecordsPerPageInFloatingPoint) {
  // 40 records of 100 bytes plus a bitmap of 40 / 8 = 5 bytes take 4005 of 4056 bytes; a 41st
  // would need 4100 for the records alone.
  const auto geometry = TMVRRecordPageGeometry::For(4056, 100);
  EXPECT_EQ(geometry.RecordsPerPage, 40);
  EXPECT_EQ(geometry.BitmapSize, 5);
  // The upper limit: 4054 bytes plus one bitmap byte come to 4055. A record one byte longer would
  // fill the 4056 exactly and is refused with 20174.
  EXPECT_EQ(TMVRRecordPageGeometry::For(4056, 4054).RecordsPerPage, 1);
  EXPECT_EQ(NativeCodeOf([] { TMVRRecordPageGeometry::For(4056, 4055); }), 20174);
}

// A table of (INTEGER id, STRING(20) name) on 256-byte pages: 8 records a page.
class DiskRecordManagerTest : public ::testing::Test {
 protected:
  DiskRecordManagerTest() : pages_(256), records_(pages_, fields_, kTableId) {
    fields_.FieldDefs().AddField("id", 7);
    fields_.FieldDefs().AddField("name", 2, 20);
    // The fields have to be laid out before Initialize is given the buffer and stored sizes, and
    // the index needs a root before the first insert.
    fields_.CalculateLayout();
    records_.Initialize(fields_.RecordBufferSize(), fields_.StoredRecordSize(), 2);
    records_.RecordPageIndex().CreateRoot(kSession);
    buffer_.assign(static_cast<std::size_t>(fields_.RecordBufferSize()), 0);
  }

  TMVRRecordID Insert(std::int32_t id) {
    fields_.InitRecordBuffer(buffer_, false, nullptr);
    TMVRBaseFieldManager::WriteRecordField(0, fields_.FieldDefs(), &id, buffer_);
    char name[21] = {};
    std::snprintf(name, sizeof name, "rec%d", id);
    TMVRBaseFieldManager::WriteRecordField(1, fields_.FieldDefs(), name, buffer_);
    TMVRRecordID rid;
    EXPECT_TRUE(records_.InsertRecord(kSession, buffer_, rid));
    return rid;
  }

  std::int32_t IdOf(const std::vector<std::uint8_t>& record) {
    std::int32_t id = -1;
    TMVRBaseFieldManager::ReadRecordField(0, fields_.FieldDefs(), &id, record);
    return id;
  }

  // One request serves the whole walk: GetRecord moves its position on, so the loop sets nothing
  // between calls. A forward walk starts at Bof and a backward one at Eof. The result that ended
  // the walk is kept in last_result_, so a test can tell kEof from kBof.
  std::vector<std::int32_t> Walk(bool forward) {
    std::vector<std::int32_t> ids;
    TMVRGetRecordRequest request;
    request.RecordBuffer = buffer_;
    request.Bof = forward;
    request.Eof = !forward;
    request.GetMode = forward ? TMVRGetMode::kNext : TMVRGetMode::kPrior;
    for (;;) {
      records_.GetRecord(kSession, request);
      if (request.Result != TMVRGetResult::kDelivered) break;
      ids.push_back(IdOf(buffer_));
    }
    last_result_ = request.Result;
    return ids;
  }

  // records_ is constructed from pages_ and fields_, and members are initialised in declaration
  // order, so these two must stay above it.
  MapPageManager pages_;
  TMVRBaseFieldManager fields_;
  TMVRDiskRecordManager records_;
  std::vector<std::uint8_t> buffer_;
  TMVRGetResult last_result_ = TMVRGetResult::kNone;
};

TEST_F(DiskRecordManagerTest, EmptyTableAnswersEof) {
  EXPECT_TRUE(Walk(true).empty());
  EXPECT_EQ(last_result_, TMVRGetResult::kEof);
}

TEST_F(DiskRecordManagerTest, NaturalOrderBothWays) {
  std::vector<std::int32_t> expected;
  for (std::int32_t i = 0; i < 200; ++i) {
    Insert(i);
    expected.push_back(i);
  }
  EXPECT_EQ(records_.RecordCount(), 200);
  EXPECT_EQ(Walk(true), expected);
  EXPECT_EQ(last_result_, TMVRGetResult::kEof);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Walk(false), expected);
  EXPECT_EQ(last_result_, TMVRGetResult::kBof);
  EXPECT_NO_THROW(records_.RecordPageIndex().VerifyRecordCount(kSession, 200));
  pages_.Commit(kSession);

  // A second pass reads each record page from the medium once at most.
  MapPageManager cold(256, 4);
  // Commit comes before this copy so that the medium holds the new pages. reader then needs the
  // index root and the saved state, since it inserts nothing itself.
  cold.medium = pages_.medium;
  TMVRDiskRecordManager reader(cold, fields_, kTableId);
  reader.Initialize(fields_.RecordBufferSize(), fields_.StoredRecordSize(), 2);
  reader.RecordPageIndex().SetRoot(records_.RecordPageIndex().RootPageNo());
  std::vector<std::uint8_t> state;
  records_.SaveState(state);
  std::int32_t offset = 0;
  reader.LoadState(state.data(), static_cast<std::int32_t>(state.size()), offset);
  TMVRGetRecordRequest request;
  std::int32_t seen = 0;
  for (reader.GetRecord(kSession, request); request.Result == TMVRGetResult::kDelivered;
       reader.GetRecord(kSession, request)) {
    ++seen;
  }
  EXPECT_EQ(seen, 200);
  // 200 / 8 = 25 record pages allow fewer than 25 + 100 = 125 reads. Fetching the page again for
  // each of the 200 records would go over that.
  const long record_pages = 200 / 8;
  EXPECT_LT(cold.reads, record_pages + 4 * record_pages) << "record pages once, index pages per page step";
}

TEST_F(DiskRecordManagerTest, DeletedSlotsAreSkipped) {
  Insert(0);
  const TMVRRecordID middle = Insert(1);
  Insert(2);
  EXPECT_EQ(middle.Slot, 1);
  ASSERT_TRUE(records_.DeleteRecord(kSession, middle));
  EXPECT_FALSE(records_.DeleteRecord(kSession, middle));
  EXPECT_EQ(Walk(true), (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(records_.GetApproximateRecordNo(kSession, middle), 1);
  // The freed slot is taken again: natural order is not insertion order.
  EXPECT_EQ(Insert(3), middle);
  EXPECT_EQ(Walk(true), (std::vector<std::int32_t>{0, 3, 2}));
}

TEST_F(DiskRecordManagerTest, EmptiedPagesLeaveTheIndex) {
  std::vector<TMVRRecordID> ids;
  for (std::int32_t i = 0; i < 24; ++i) ids.push_back(Insert(i));
  // Records 8 to 15 fill the second page, so deleting them empties it.
  for (std::int32_t i = 8; i < 16; ++i)
    ASSERT_TRUE(records_.DeleteRecord(kSession, ids[static_cast<std::size_t>(i)]));
  std::int32_t page = -1;
  TMVRKeyPath path;
  EXPECT_FALSE(records_.RecordPageIndex().FindPage(kSession, ids[8].PageNo, path));
  EXPECT_EQ(Walk(true).size(), 16u);
  ASSERT_TRUE(records_.RecordPageIndex().FirstPage(kSession, page));
  // Record numbers count from 1 and skip deleted records: ids[20] has ids 0 to 7 and 16 to 19
  // before it, twelve in all. With 16 records left, 17 is out of range.
  EXPECT_EQ(records_.GetRecordNo(kSession, ids[20]), 13);
  EXPECT_EQ(records_.GotoRecordNo(kSession, 13), ids[20]);
  EXPECT_EQ(NativeCodeOf([&] { records_.GotoRecordNo(kSession, 17); }), 20113);
}

TEST_F(DiskRecordManagerTest, ForeignOrFreedPages) {
  const TMVRRecordID first = Insert(1);
  // Ids 1 to 8 fill the first page and 9 starts the second, so after the owner change only record
  // 9 is on a page the table owns.
  for (std::int32_t i = 2; i <= 9; ++i) Insert(i);
  pages_.Commit(kSession);
  {
    // The first listed page belongs to another table: forward from the start finds nothing.
    TMVRPage* page = pages_.GetPage(kSession, first.PageNo, false, kAnyPageType);
    page_header::SetOwnerTableId(page->Header(), kTableId + 1);
    pages_.ReleasePage(*page);
  }
  TMVRGetRecordRequest request;
  records_.GetRecord(kSession, request);
  EXPECT_EQ(request.Result, TMVRGetResult::kNone);
  // Backward from a record on that page yields the last record of the table.
  request = TMVRGetRecordRequest{};
  request.Bof = false;
  request.GetMode = TMVRGetMode::kPrior;
  request.RecordID = TMVRRecordID{first.PageNo, 3};
  request.RecordBuffer = buffer_;
  records_.GetRecord(kSession, request);
  ASSERT_EQ(request.Result, TMVRGetResult::kDelivered);
  EXPECT_EQ(IdOf(buffer_), 9);
  records_.SetStrictPageCheck(false);
  EXPECT_EQ(Walk(true).size(), 9u) << "without the check every page counts";
}

// A page the index lists in the middle of the table that is not the table's
// is damage: a walk reaching it raises instead of ending as if at the end.
TEST_F(DiskRecordManagerTest, ForeignPageInsideTheWalkRaises) {
  std::vector<TMVRRecordID> ids;
  for (std::int32_t i = 0; i < 24; ++i) ids.push_back(Insert(i));
  const std::int32_t middle = ids[8].PageNo;
  // Guards the layout the test builds on: the page of ids 8 to 15 must differ from its neighbours,
  // because a foreign first page ends a forward request with kNone instead of raising.
  ASSERT_NE(middle, ids[0].PageNo);
  ASSERT_NE(middle, ids[16].PageNo);
  pages_.Commit(kSession);
  {
    TMVRPage* page = pages_.GetPage(kSession, middle, false, kAnyPageType);
    page_header::SetOwnerTableId(page->Header(), kTableId + 1);
    pages_.ReleasePage(*page);
  }
  EXPECT_EQ(NativeCodeOf([&] { Walk(true); }), 20292) << "forward onto the page";
  EXPECT_EQ(NativeCodeOf([&] { Walk(false); }), 20292) << "backward onto the page";
  TMVRGetRecordRequest request;
  request.Bof = false;
  request.GetMode = TMVRGetMode::kNext;
  request.RecordID = ids[9];
  EXPECT_EQ(NativeCodeOf([&] { records_.GetRecord(kSession, request); }), 20292) << "from a record on it";
}

TEST_F(DiskRecordManagerTest, VerifyRecordPagesComparesCounts) {
  for (std::int32_t i = 0; i < 20; ++i) Insert(i);
  EXPECT_EQ(records_.VerifyRecordPages(kSession), 3);
  TMVRKeyPath path;
  ASSERT_TRUE(records_.RecordPageIndex().First(kSession, path));
  // The 20 records take 8 + 8 + 4 slots on three pages. Lowering the first count from 8 to 7 makes
  // index and page disagree, which VerifyRecordPages must raise.
  records_.RecordPageIndex().SetCount(kSession, path, 7);
  EXPECT_EQ(NativeCodeOf([&] { records_.VerifyRecordPages(kSession); }), project_errors::kIndexPageMalformed);
}

TEST_F(DiskRecordManagerTest, StateAndRootRoundTrip) {
  for (std::int32_t i = 0; i < 7; ++i) Insert(i);
  // With no record position given, the estimate is the middle of the table: 7 / 2 = 3 in whole
  // numbers.
  EXPECT_EQ(records_.GetApproximateRecordNo(kSession, TMVRRecordID{}), 3);
  std::vector<std::uint8_t> state;
  records_.SaveState(state);
  ASSERT_EQ(state.size(), 8u);
  TMVRDiskRecordManager other(pages_, fields_, kTableId);
  other.Initialize(fields_.RecordBufferSize(), fields_.StoredRecordSize(), 2);
  std::int32_t offset = 0;
  other.LoadState(state.data(), 8, offset);
  EXPECT_EQ(other.RecordCount(), 7);
  EXPECT_EQ(other.ChangeCount(), 7);
  // LoadState moves offset past what it has read, so it is reset; 6 bytes are then too few for the
  // 8-byte state.
  offset = 0;
  EXPECT_EQ(NativeCodeOf([&] { other.LoadState(state.data(), 6, offset); }),
            project_errors::kTableStateTruncated);
  auto root = testing::SavedBytes([&](platform::TStream& s) { records_.SaveIndexRoot(s); });
  EXPECT_EQ(NativeCodeOf([&] { other.LoadIndexRoot(*testing::StreamOf(root, 3)); }),
            project_errors::kReadPageIndexRoots);
  other.LoadIndexRoot(*testing::StreamOf(root));
  EXPECT_EQ(other.RecordPageIndex().RootPageNo(), records_.RecordPageIndex().RootPageNo());
}

TEST_F(DiskRecordManagerTest, RebuildAndEmpty) {
  for (std::int32_t i = 0; i < 30; ++i) Insert(i);
  pages_.Commit(kSession);
  // The predicate accepts each page number, so telling record pages from index pages is left to
  // the rebuild. The count must come out at 30 again, from pages of 8 + 8 + 8 + 6 records.
  records_.RebuildPageIndex(kSession, pages_.next_page_no, [](std::int32_t) { return true; });
  EXPECT_EQ(records_.RecordCount(), 30);
  EXPECT_EQ(Walk(true).size(), 30u);
  records_.EmptyTable(kSession);
  EXPECT_EQ(records_.RecordCount(), 0);
  EXPECT_TRUE(Walk(true).empty());
}

}  // namespace
}  // namespace mvr

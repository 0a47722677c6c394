/*
 * Drives the index manager over a small in-memory table, from opening an index to walking,
 * updating, building, dropping and renaming. The fixture fills a record store, builds a tree of
 * matching keys in a page store and registers the definitions, and each test then puts its own
 * manager on top of these shared parts. Calls name an index by its object ID, while the
 * definitions are also reached by position. The stores count record reads, page fetches and pages
 * still held, which lets the tests check the cost of a call and that its pages were handed back.
 */
#include "engine/core/index/index_manager.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/common/project_errors.h"
#include "engine/core/cursor_caches.h"
#include "tests/engine/core/index_test_table.h"
#include "tests/engine/core/index_tree_builder.h"
#include "tests/engine/core/memory_page_store.h"

namespace mvr {
namespace {

using testing::IndexTestTable;
using testing::NativeCodeOf;
using testing::Raw;
using Bytes = std::vector<std::uint8_t>;

// Field type code for the table's column. It equals the object ID 7 of the index by coincidence;
// the two are unrelated.
constexpr std::uint8_t kInteger = 7;

// Records 0..5 with value 10 x slot, one INTEGER index (object ID 7), and a
// second definition over a field the table lacks (object ID 8).
class IndexManagerTest : public ::testing::Test {
 protected:
  IndexManagerTest() : table({{kInteger, 0}}), store(18 + 64, 100) {
    TMVRIndexDef def = IndexTestTable::Index({{"F0"}}, 7);
    TMVRRecordKeyRef key(def, &table.manager);
    std::vector<testing::IndexEntry> entries;
    // The slots run upwards and so do the values, 0 to 50, so the builder receives its entries in
    // ascending key order.
    for (std::uint16_t slot = 0; slot < 6; ++slot) {
      Bytes record = table.Record();
      table.Set(record, 0, Raw<std::int32_t>(10 * slot));
      records.Put({1, slot}, record);
      // The key must have its full size here, because BuildKey writes through the bare pointer.
      testing::IndexEntry entry{Bytes(static_cast<std::size_t>(key.KeySize())), {1, slot}};
      key.BuildKey(record, entry.key.data());
      entries.push_back(entry);
    }
    // The root page is known only once the tree is built, so it is set before the definition is
    // assigned to the collection.
    def.RootPageNo = testing::IndexTreeBuilder(store, key.KeySize(), 3, 3).Build(entries);
    // The order of these two calls matters: ID 7 lands at position 0 and ID 8 at position 1, and
    // the write tests address them by position.
    static_cast<TMVRIndexDef&>(definitions.InternalAddCreated()).Assign(def);
    static_cast<TMVRIndexDef&>(definitions.InternalAddCreated()).Assign(IndexTestTable::Index({{"NOPE"}}, 8));
  }

  IndexTestTable table;
  testing::MemoryPageStore store;
  testing::MapRecordStore records;
  TMVRIndexDefs definitions;
};

TEST_F(IndexManagerTest, OpensEachIndexOnceOnFirstUse) {
  TMVRBaseIndexManager manager(definitions, store, table.manager, records);
  EXPECT_EQ(manager.OpenIndexCount(), 0u);
  TMVRBTreeRecordIndex& index = manager.GetIndex(7);
  EXPECT_EQ(&manager.GetIndex(7), &index);
  EXPECT_EQ(manager.OpenIndexCount(), 1u);
  // ID 99 has no definition at all, while ID 8 has one whose field cannot be found, so the two
  // failures carry different codes.
  EXPECT_EQ(NativeCodeOf([&] { manager.GetIndex(99); }), 20018);
  EXPECT_EQ(NativeCodeOf([&] { manager.GetIndex(8); }), 20043);
  manager.CloseIndex(7);
  // Zero here also shows that the failed opening of ID 8 left no index counted as open.
  EXPECT_EQ(manager.OpenIndexCount(), 0u);
  EXPECT_EQ(store.Held(), 0);
}

TEST_F(IndexManagerTest, AMoveFromAVanishedRecordTakesTheNearestOne) {
  TMVRBaseIndexManager manager(definitions, store, table.manager, records);
  Bytes buffer = table.Record();
  table.Set(buffer, 0, Raw<std::int32_t>(20));  // the values of slot 2, about to go
  // Only the record goes. Its entry with key 20 stays in the tree, so the move has to step past it
  // in either direction.
  records.records.erase({1, 2});
  for (const auto& [mode, slot] : {std::pair{TMVRGetMode::kNext, 3}, std::pair{TMVRGetMode::kPrior, 1}}) {
    // Each direction gets a fresh copy, so the second move starts from 20 whatever the first one
    // left in its buffer.
    Bytes copy = buffer;
    TMVRGetRecordRequest request;
    request.IndexID = 7;
    request.GetMode = mode;
    request.RecordID = {1, 2};
    request.RecordBuffer = copy;
    request.Bof = false;
    manager.GetRecordByIndex(0, request, 0, nullptr);
    ASSERT_EQ(request.Result, TMVRGetResult::kDelivered);
    EXPECT_EQ(request.RecordID, (TMVRRecordID{1, static_cast<std::uint16_t>(slot)}));
  }
  // A record that is still there is read again and stepped from.
  Bytes stale = table.Record();
  // 999 lies beyond the last key, 50. A move that relied on the buffer would find nothing after
  // it; arriving at slot 5 shows that the stored value 40 was used.
  table.Set(stale, 0, Raw<std::int32_t>(999));
  TMVRGetRecordRequest request;
  request.IndexID = 7;
  request.GetMode = TMVRGetMode::kNext;
  request.RecordID = {1, 4};
  request.RecordBuffer = stale;
  request.Bof = false;
  manager.GetRecordByIndex(0, request, 0, nullptr);
  EXPECT_EQ(request.RecordID, (TMVRRecordID{1, 5}));
}

// With a valid position cache a step reads one record, the one it delivers,
// and one leaf per leaf: the current record is not read again and a step
// inside the leaf the cache copied fetches no page. Once the table changes,
// the current record is read again to find its place.
TEST_F(IndexManagerTest, AWalkWithTheCacheReadsOnlyTheRecordsItDelivers) {
  TMVRBaseIndexManager manager(definitions, store, table.manager, records);
  TMVRIndexPositionCache cache;
  Bytes buffer = table.Record();
  TMVRGetRecordRequest request;
  request.IndexID = 7;
  request.GetMode = TMVRGetMode::kNext;
  request.RecordBuffer = buffer;
  // Starts the walk before the first entry. The same request is then reused, so each step
  // continues from the record ID the last one delivered.
  request.Bof = true;
  // Building the fixture may have fetched pages already, so the walk is measured as a difference.
  const long fetches = store.Fetches();
  std::vector<std::uint16_t> slots;
  for (int step = 0; step < 6; ++step) {
    manager.GetRecordByIndex(0, request, 0, &cache);
    ASSERT_EQ(request.Result, TMVRGetResult::kDelivered);
    slots.push_back(request.RecordID.Slot);
  }
  EXPECT_EQ(slots, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(records.reads, 6);
  // The first entry (root, leaf, the leaf again for its record ID), a step
  // that copies the first leaf, and the way across to the second leaf
  // (leaf, root, old leaf, new leaf).
  EXPECT_EQ(store.Fetches() - fetches, 3 + 1 + 4);
  // The seventh step meets the end of the index and must not read a record to find that out.
  manager.GetRecordByIndex(0, request, 0, &cache);
  EXPECT_EQ(request.Result, TMVRGetResult::kEof);
  EXPECT_EQ(records.reads, 6);

  // Puts the request back on slot 3 by hand, with the value 30 that belongs to it, after the walk
  // ran off the end.
  request.Eof = false;
  request.RecordID = {1, 3};
  table.Set(buffer, 0, Raw<std::int32_t>(30));
  request.GetMode = TMVRGetMode::kPrior;
  // The third argument goes from 0 to 1, which makes the cache out of date although no key has
  // moved.
  manager.GetRecordByIndex(0, request, 1, &cache);
  EXPECT_EQ(request.RecordID, (TMVRRecordID{1, 2}));
  EXPECT_EQ(records.reads, 8) << "the current record read again, then the one delivered";
}

}  // namespace
}  // namespace mvr

namespace mvr {
namespace {

// Adds nothing to the fixture; it gives the write tests a suite name of their own.
class IndexManagerWriteTest : public IndexManagerTest {};

// Each write entry point names its own code when the entry or the tree it
// needs is missing, and hands every page back.
TEST_F(IndexManagerWriteTest, MissingEntriesAndTreesRaiseTheirCodes) {
  TMVRBaseIndexManager manager(definitions, store, table.manager, records);
  TMVRBTreeRecordIndex& index = manager.GetIndex(7);
  Bytes absent = table.Record();
  // 25 falls between the stored keys 20 and 30, so no entry has it.
  table.Set(absent, 0, Raw<std::int32_t>(25));
  Bytes present = records.records.at({1, 2});
  struct Case {
    const char* what;
    std::function<void()> call;
    std::int32_t code;
  };
  // The lambdas hold references to the locals above and run in the loop below, in this order and
  // on one tree. A failed call must therefore leave the tree as it was for the next case.
  const std::vector<Case> before_drop = {
      {"delete of a missing key",
       [&] {
         index.DeleteKey(0, {1, 9}, absent);
       },
       20027},
      {"delete of a key under another record ID",
       [&] {
         // Key 20 does exist, but under slot 2. An entry matches only if key and record ID both
         // agree.
         index.DeleteKey(0, {1, 3}, present);
       },
       20027},
      {"update whose old entry is missing",
       [&] {
         index.UpdateKey(0, {1, 9}, absent, present, true);
       },
       20250},
      {"insert of an entry already there",
       [&] {
         index.InsertKey(0, {1, 2}, present);
       },
       project_errors::kIndexDuplicateKey},
  };
  for (const Case& c : before_drop) EXPECT_EQ(NativeCodeOf(c.call), c.code) << c.what;
  EXPECT_EQ(store.Held(), 0);
  // The index object outlives its tree, so the same calls can be tried again with no tree behind
  // them.
  index.DropIndex(0);
  const std::vector<Case> after_drop = {
      {"drop", [&] { index.DropIndex(0); }, 20119},
      {"empty", [&] { index.EmptyIndex(0); }, 20120},
      {"insert",
       [&] {
         index.InsertKey(0, {1, 9}, absent);
       },
       20127},
  };
  for (const Case& c : after_drop) EXPECT_EQ(NativeCodeOf(c.call), c.code) << c.what;
  EXPECT_EQ(store.PageCount(), 0u) << "every page of the tree was released";
}

TEST_F(IndexManagerWriteTest, UpdatesMoveOnlyChangedKeysAndCountChanges) {
  TMVRBaseIndexManager manager(definitions, store, table.manager, records);
  // Opening this index raises 20043, so it is removed before the calls that work across all
  // definitions.
  definitions.Delete(1);  // the definition over a missing field
  Bytes old_record = records.records.at({1, 4});
  Bytes moved = old_record;
  table.Set(moved, 0, Raw<std::int32_t>(-5));
  // One update takes two calls around the record write, with true before it and false after it.
  manager.UpdateRecordKeys(0, {1, 4}, old_record, moved, true);
  records.Put({1, 4}, moved);
  manager.UpdateRecordKeys(0, {1, 4}, old_record, moved, false);
  manager.UpdateRecordKeys(0, {1, 4}, moved, moved, true);  // unchanged key: nothing to do
  manager.UpdateRecordKeys(0, {1, 4}, moved, moved, false);
  // Both changes come from the move of key 40 to -5; the pair of calls with equal records adds
  // none.
  EXPECT_EQ(definitions.GetIndexDef(0).BuildChangeCount, 2);
  TMVRKeyPath path;
  TMVRBTreeRecordIndex& index = manager.GetIndex(7);
  ASSERT_TRUE(index.FirstEntry(0, path));
  // -5 must sort before 0, so this also checks that negative keys are ordered as signed numbers.
  EXPECT_EQ(index.RecordIDAt(0, path), (TMVRRecordID{1, 4}));
  Bytes buffer = table.Record();
  // The buffer goes in without the record's values, so the key to delete has to come from the
  // stored record.
  manager.DeleteRecordKeys(0, {1, 4}, buffer);
  EXPECT_EQ(buffer, moved) << "the record was read again";
  EXPECT_FALSE(index.FindRecordKey(0, {1, 4}, path, moved));
  records.records.erase({1, 4});
  EXPECT_NO_THROW(manager.DeleteRecordKeys(0, {1, 4}, buffer)) << "a record that is gone has no keys";
  // Two from the update and one from the first delete; the delete of the missing record is not
  // counted.
  EXPECT_EQ(definitions.GetIndexDef(0).BuildChangeCount, 3);
  EXPECT_EQ(store.Held(), 0);
}

TEST_F(IndexManagerWriteTest, AFailedBuildDeletesTheNewDefinition) {
  TMVRBaseIndexManager manager(definitions, store, table.manager, records);
  EXPECT_EQ(NativeCodeOf([&] { manager.AddIndex(0, IndexTestTable::Index({{"MISSING"}}), 30, false); }),
            20043);
  EXPECT_EQ(definitions.Count(), 2);
  // Unlike the call above, this build concerns a definition that was there before, and its failure
  // removes that one too.
  EXPECT_EQ(NativeCodeOf([&] { manager.BuildIndex(0, 8, false); }), 20043);
  EXPECT_EQ(definitions.Count(), 1);
  EXPECT_EQ(manager.AddIndex(0, IndexTestTable::Index({{"F0", true}}), 31, false), 31);
  EXPECT_GE(definitions.GetIndexDef(1).RootPageNo, 0);
  EXPECT_EQ(NativeCodeOf([&] { manager.DropIndex(0, 99); }), 20018);
  manager.DropIndex(0, 31);
  EXPECT_EQ(definitions.Count(), 1);
  // The code is the one for an unknown ID, which shows that the definition went together with the
  // tree.
  EXPECT_EQ(NativeCodeOf([&] { manager.GetIndex(31); }), 20018);
  EXPECT_EQ(store.Held(), 0);
}

TEST_F(IndexManagerWriteTest, EmptyingAndRenamingReachEveryDefinition) {
  TMVRBaseIndexManager manager(definitions, store, table.manager, records);
  definitions.Delete(1);
  manager.AddIndex(0, IndexTestTable::Index({{"F0", true}}), 40, false);
  TMVRKeyPath path;
  // Proves that the index has entries beforehand; otherwise the checks after emptying would pass
  // for nothing.
  ASSERT_TRUE(manager.GetIndex(7).FirstEntry(0, path));
  manager.EmptyAllIndexes(0);
  EXPECT_EQ(manager.OpenIndexCount(), 0u);
  // Emptying closed the indexes, so they are fetched again by ID here, which opens both.
  EXPECT_FALSE(manager.GetIndex(7).FirstEntry(0, path));
  EXPECT_FALSE(manager.GetIndex(40).FirstEntry(0, path));
  // The old name is given in lower case and must still match the column F0.
  manager.RenameIndexField("f0", "Renamed");
  EXPECT_EQ(definitions.GetIndexDef(0).Columns(0).FieldName, "Renamed");
  EXPECT_EQ(definitions.GetIndexDef(1).Columns(0).FieldName, "Renamed");
  // Both indexes were open before the rename, so zero means that renaming closed them.
  EXPECT_EQ(manager.OpenIndexCount(), 0u);
  EXPECT_EQ(store.Held(), 0);
}

}  // namespace
}  // namespace mvr

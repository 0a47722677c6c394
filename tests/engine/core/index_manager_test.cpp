/*
 * Tests how the index manager opens indexes by object ID and how it moves from a current record to
 * the next or prior one. The fixture builds a real index tree over six records, so requests run
 * through definitions, page store and record store together. A move names the current record by ID
 * and also carries its field values, which matter when that record no longer exists.
 */
#include "engine/core/index/index_manager.h"

#include <gtest/gtest.h>

#include "tests/engine/core/index_test_table.h"
#include "tests/engine/core/index_tree_builder.h"
#include "tests/engine/core/memory_page_store.h"

namespace mvr {
namespace {

using testing::IndexTestTable;
using testing::NativeCodeOf;
using testing::Raw;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kInteger = 7;

// Records 0..5 with value 10 x slot, one INTEGER index (object ID 7), and a
// second definition over a field the table lacks (object ID 8).
class IndexManagerTest : public ::testing::Test {
 protected:
  IndexManagerTest() : table({{kInteger, 0}}), store(18 + 64, 100) {
    TMVRIndexDef def = IndexTestTable::Index({{"F0"}}, 7);
    TMVRRecordKeyRef key(def, &table.manager);
    std::vector<testing::IndexEntry> entries;
    // Values rise with the slot, so the entries are already in key order when they reach the tree
    // builder.
    for (std::uint16_t slot = 0; slot < 6; ++slot) {
      Bytes record = table.Record();
      table.Set(record, 0, Raw<std::int32_t>(10 * slot));
      records.Put({1, slot}, record);
      testing::IndexEntry entry{Bytes(static_cast<std::size_t>(key.KeySize())), {1, slot}};
      key.BuildKey(record, entry.key.data());
      entries.push_back(entry);
    }
    // The root page number must be in the definition before it is assigned into the list.
    def.RootPageNo = testing::IndexTreeBuilder(store, key.KeySize(), 3, 3).Build(entries);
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
  // 99 has no definition at all; 8 has one, but its field is missing from the table, so opening it
  // fails.
  EXPECT_EQ(NativeCodeOf([&] { manager.GetIndex(99); }), 20018);
  EXPECT_EQ(NativeCodeOf([&] { manager.GetIndex(8); }), 20043);
  manager.CloseIndex(7);
  // Closing index 7 brings the count to 0, so the failed attempt at index 8 left nothing open.
  EXPECT_EQ(manager.OpenIndexCount(), 0u);
  EXPECT_EQ(store.Held(), 0);
}

TEST_F(IndexManagerTest, AMoveFromAVanishedRecordTakesTheNearestOne) {
  TMVRBaseIndexManager manager(definitions, store, table.manager, records);
  Bytes buffer = table.Record();
  table.Set(buffer, 0, Raw<std::int32_t>(20));  // the values of slot 2, about to go
  // Removes the record but not its index entry. The move has to work from the buffer's value 20,
  // which leads to 30 in slot 3 or 10 in slot 1.
  records.records.erase({1, 2});
  for (const auto& [mode, slot] : {std::pair{TMVRGetMode::kNext, 3}, std::pair{TMVRGetMode::kPrior, 1}}) {
    // Each mode gets its own copy, so what the first move delivers cannot become the start of the
    // second.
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
  // Trusting 999 would place the cursor after the last key, 50, with nothing to follow. The stored
  // value of slot 4 is 40, so the next record is slot 5.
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

}  // namespace
}  // namespace mvr

/*
 * Checks reading records through a B-tree index: walking both ways, stepping from a given record,
 * converting between record IDs and record numbers, and finding a neighbour for a key that is
 * gone. The fixture fills a record store, sorts the same values into the expected order and builds
 * a tree from them, so each result can be compared with a plain list. Fill must come before Open,
 * since Open builds the tree from what Fill stored. A position travels in the request as record ID
 * and record bytes, optionally helped by a position cache. Damaged trees must end in an error code
 * with no page left held.
 */
#include "engine/core/index/record_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "tests/engine/core/index_test_table.h"
#include "tests/engine/core/index_tree_builder.h"
#include "tests/engine/core/memory_page_store.h"

namespace mvr {
namespace {

using testing::IndexTestTable;
using testing::NativeCodeOf;
using testing::Raw;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kString = 2, kInteger = 7;
constexpr std::int32_t kSession = 0;
// Passed along with requests. A cached position counts only as long as this number is the same as
// when it was stored.
constexpr std::int32_t kChangeCount = 5;

// An INTEGER index over records whose values repeat, in a tree of three
// entries per page: 20 records make three levels.
class RecordIndexTest : public ::testing::Test {
 protected:
  // Pages are 82 bytes long and numbered from 100; the page numbers used in the damage test depend
  // on that start.
  RecordIndexTest() : table({{kInteger, 0}}), store(18 + 64, 100) {}

  void Fill(std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
      // The slot is i itself, so IDs stay unique although pages repeat. For i = 3 the page is 10 +
      // 21 % 13 = 18 and the value is 15 % 8 - 3 = 4.
      const TMVRRecordID id{10 + (i * 7) % 13, static_cast<std::uint16_t>(i)};
      Bytes record = table.Record();
      table.Set(record, 0, Raw<std::int32_t>((i * 5) % 8 - 3));  // -3..4, repeated
      records.Put(id, record);
      values.push_back({(i * 5) % 8 - 3, id});
    }
    // Equal values are ordered by page and then slot, the same order the index must give. Without
    // this tie-break the expected lists would be ambiguous for repeated values.
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return std::make_pair(a.second.PageNo, a.second.Slot) < std::make_pair(b.second.PageNo, b.second.Slot);
    });
  }
  // Builds the tree over the records in index order and opens the index.
  void Open() {
    TMVRIndexDef def = IndexTestTable::Index({{"F0"}});
    TMVRRecordKeyRef key(def, &table.manager);
    std::vector<testing::IndexEntry> entries;
    // Entries are handed to the builder in the sorted order of values, so the leaves hold them in
    // index order. With no records the list is empty, but a tree with a root is still built.
    for (const auto& [value, id] : values) {
      Bytes record = RecordOf(id);
      testing::IndexEntry entry{Bytes(static_cast<std::size_t>(key.KeySize())), id};
      key.BuildKey(record, entry.key.data());
      entries.push_back(entry);
    }
    // With three entries per leaf and per inner page, 20 entries give 7 leaves, 3 inner pages and
    // one root.
    def.RootPageNo = testing::IndexTreeBuilder(store, key.KeySize(), 3, 3).Build(entries);
    root = def.RootPageNo;
    // The definition needs its root number before the index is made from it; an index without a
    // root refuses to read.
    index = std::make_unique<TMVRBTreeRecordIndex>(store, def, &table.manager, records);
  }
  Bytes RecordOf(const TMVRRecordID& id) { return records.records.at({id.PageNo, id.Slot}); }

  // Walks the whole index as a cursor does; the record IDs met in order.
  std::vector<TMVRRecordID> Walk(bool forward, TMVRIndexPositionCache* cache = nullptr) {
    std::vector<TMVRRecordID> met;
    Bytes buffer = table.Record();
    TMVRGetRecordRequest request;
    request.GetMode = forward ? TMVRGetMode::kNext : TMVRGetMode::kPrior;
    request.RecordBuffer = buffer;
    // A forward walk starts before the first entry and a backward walk after the last, so the
    // first call needs no record ID. Later calls reuse the request, which then holds the position
    // just delivered.
    request.Bof = forward;
    request.Eof = !forward;
    // The bound ends a walk that runs in a circle. The result would then still be kDelivered, and
    // the check after the loop would fail.
    for (std::size_t guard = 0; guard < 1000; ++guard) {
      index->GetRecordByIndex(kSession, request, kChangeCount, cache);
      if (request.Result != TMVRGetResult::kDelivered) break;
      // The delivered bytes arrive in buffer through the request and must be those of the record
      // ID reported with them.
      EXPECT_EQ(buffer, RecordOf(request.RecordID));
      met.push_back(request.RecordID);
    }
    EXPECT_EQ(request.Result, forward ? TMVRGetResult::kEof : TMVRGetResult::kBof);
    // At the end only the flag for the side reached is set; the one that started the walk has been
    // cleared.
    EXPECT_EQ(request.Eof, forward);
    EXPECT_EQ(request.Bof, !forward);
    return met;
  }
  std::vector<TMVRRecordID> Expected(bool forward) {
    std::vector<TMVRRecordID> ids;
    for (const auto& v : values) ids.push_back(v.second);
    if (!forward) std::reverse(ids.begin(), ids.end());
    return ids;
  }
  // Makes a request that starts at a known record and not at either end. The buffer is read for
  // the key and also receives the delivered record, so it must outlive the request.
  TMVRGetRecordRequest RequestAt(const TMVRRecordID& id, TMVRGetMode mode, Bytes& buffer) {
    TMVRGetRecordRequest request;
    request.GetMode = mode;
    request.RecordID = id;
    request.RecordBuffer = buffer;
    request.Bof = false;
    request.Eof = false;
    return request;
  }

  IndexTestTable table;
  testing::MemoryPageStore store;
  testing::MapRecordStore records;
  std::vector<std::pair<std::int32_t, TMVRRecordID>> values;
  // Declared after table, store and records, so it is destroyed before the objects it was built
  // over.
  std::unique_ptr<TMVRBTreeRecordIndex> index;
  std::int32_t root = -1;
};

TEST_F(RecordIndexTest, WalksBothWaysInKeyThenRecordIdOrder) {
  Fill(20);
  Open();
  EXPECT_EQ(Walk(true), Expected(true));
  EXPECT_EQ(Walk(false), Expected(false));
  // Pages fetched during the walks must all have been given back, including those in use when an
  // end was reached.
  EXPECT_EQ(store.Held(), 0);
}

TEST_F(RecordIndexTest, StepsFromAnyRecordAndFindsEveryEntry) {
  Fill(20);
  Open();
  const auto order = Expected(true);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Without a cache the place is found from the record's own values and ID, so the buffer has to
    // hold the true record.
    Bytes buffer = RecordOf(order[i]);
    TMVRGetRecordRequest next = RequestAt(order[i], TMVRGetMode::kNext, buffer);
    index->GetRecordByIndex(kSession, next, kChangeCount, nullptr);
    if (i + 1 < order.size()) {
      ASSERT_EQ(next.Result, TMVRGetResult::kDelivered);
      EXPECT_EQ(next.RecordID, order[i + 1]);
    } else {
      EXPECT_EQ(next.Result, TMVRGetResult::kEof);
      EXPECT_EQ(next.RecordID, order[i]);  // the position stays
    }
    // Record numbers start at 1 while the list starts at 0: order[0] is number 1, and the last of
    // the 20 is number 20.
    EXPECT_EQ(index->RecordIDToRecNo(kSession, order[i], RecordOf(order[i])),
              static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(index->RecNoToRecordID(kSession, static_cast<std::int64_t>(i + 1)), order[i]);
  }
}

TEST_F(RecordIndexTest, ResultsAndErrorsOfGetRecordByIndex) {
  Fill(4);
  Open();
  Bytes buffer = table.Record();
  TMVRGetRecordRequest request = RequestAt({}, TMVRGetMode::kCurrent, buffer);
  // kCurrent is not a step in either direction and is refused with an error, unlike an unknown
  // record, which gives a result of kNone.
  EXPECT_EQ(NativeCodeOf([&] { index->GetRecordByIndex(kSession, request, 0, nullptr); }), 20053);
  // A record with no entry: no position.
  Bytes missing = table.Record();
  table.Set(missing, 0, Raw<std::int32_t>(99));
  request = RequestAt({77, 1}, TMVRGetMode::kNext, missing);
  index->GetRecordByIndex(kSession, request, 0, nullptr);
  EXPECT_EQ(request.Result, TMVRGetResult::kNone);
  // Bof delivers the first entry whatever the mode.
  request = RequestAt({}, TMVRGetMode::kPrior, buffer);
  request.Bof = true;
  index->GetRecordByIndex(kSession, request, 0, nullptr);
  EXPECT_EQ(request.Result, TMVRGetResult::kDelivered);
  EXPECT_EQ(request.RecordID, Expected(true).front());
  // The first entry was delivered despite kPrior, and the caller's mode must come back unchanged
  // for the next step.
  EXPECT_EQ(request.GetMode, TMVRGetMode::kPrior);

  TMVRIndexDef no_root = IndexTestTable::Index({{"F0"}});
  TMVRBTreeRecordIndex rootless(store, no_root, &table.manager, records);
  request = RequestAt({}, TMVRGetMode::kNext, buffer);
  // Three entry points meet the same missing root, each with a code of its own.
  EXPECT_EQ(NativeCodeOf([&] { rootless.GetRecordByIndex(kSession, request, 0, nullptr); }), 20123);
  EXPECT_EQ(NativeCodeOf([&] { rootless.GetNearestRecord(kSession, request, 0, nullptr); }), 20293);
  TMVRKeyPath path;
  EXPECT_EQ(NativeCodeOf([&] { rootless.FindRecordKey(kSession, {}, path, buffer); }), 20124);
}

TEST_F(RecordIndexTest, EmptyTree) {
  Open();
  Bytes buffer = table.Record();
  TMVRGetRecordRequest request = RequestAt({}, TMVRGetMode::kNext, buffer);
  request.Bof = true;
  index->GetRecordByIndex(kSession, request, 0, nullptr);
  // An empty tree that has a root is no error for a walk. The result is kNone and not kEof, so a
  // loop must stop on both.
  EXPECT_EQ(request.Result, TMVRGetResult::kNone);
  EXPECT_EQ(NativeCodeOf([&] { index->RecNoToRecordID(kSession, 1); }), 20074);
}

TEST_F(RecordIndexTest, RecordNumbersBeyondTheEnd) {
  Fill(7);
  Open();
  // Seven records are numbered 1 to 7. Number 8 gives 20075, while the empty tree above gives
  // 20074.
  EXPECT_EQ(NativeCodeOf([&] { index->RecNoToRecordID(kSession, 8); }), 20075);
  Bytes missing = table.Record();
  table.Set(missing, 0, Raw<std::int32_t>(0));
  // Neither the value 0 nor the ID occurs among the seven records. This direction answers -1 where
  // the opposite one throws.
  EXPECT_EQ(index->RecordIDToRecNo(kSession, {500, 0}, missing), -1);
}

TEST_F(RecordIndexTest, PositionCacheIsTrustedOnlyAtTheSameChangeCount) {
  Fill(20);
  Open();
  TMVRIndexPositionCache cache;
  EXPECT_EQ(Walk(true, &cache), Expected(true));
  const auto order = Expected(true);
  // The walk left the cache at the end of the index. This step with true values moves it to
  // order[4], the start of the next one.
  Bytes buffer = RecordOf(order[3]);
  TMVRGetRecordRequest request = RequestAt(order[3], TMVRGetMode::kNext, buffer);
  index->GetRecordByIndex(kSession, request, kChangeCount, &cache);
  ASSERT_EQ(request.RecordID, order[4]);
  // Values that no entry holds: only the cached path can find the place.
  Bytes changed = RecordOf(order[4]);
  table.Set(changed, 0, Raw<std::int32_t>(1000));
  request = RequestAt(order[4], TMVRGetMode::kNext, changed);
  index->GetRecordByIndex(kSession, request, kChangeCount, &cache);
  EXPECT_EQ(request.RecordID, order[5]);
  // The call before wrote the record of order[5] into this buffer, so the false value has to be
  // set again. Otherwise a search by key would succeed and hide whether the cache was ignored.
  table.Set(changed, 0, Raw<std::int32_t>(1000));
  request = RequestAt(order[5], TMVRGetMode::kNext, changed);
  // The other change count makes the cached position void. The search then goes by the value 1000,
  // which no entry has.
  index->GetRecordByIndex(kSession, request, kChangeCount + 1, &cache);
  EXPECT_EQ(request.Result, TMVRGetResult::kNone);
}

// A walk with the cache fetches a bounded number of pages per step (the leaf,
// and at a page boundary the pages on the way across); without it every step
// searches from the root again.
TEST_F(RecordIndexTest, WalkWithTheCacheNeverSearchesFromTheRoot) {
  Fill(60);
  Open();
  const long before = store.Fetches();
  TMVRIndexPositionCache cache;
  ASSERT_EQ(Walk(true, &cache).size(), 60u);
  const long with_cache = store.Fetches() - before;
  ASSERT_EQ(Walk(true).size(), 60u);
  const long without_cache = store.Fetches() - before - with_cache;
  // 60 records at three per leaf fill 20 leaves. The bound allows two fetches per record and six
  // per leaf, 120 + 120 = 240 in all.
  EXPECT_LE(with_cache, 60 * 2 + 20 * 6);
  EXPECT_GT(without_cache, 2 * with_cache);
}

TEST_F(RecordIndexTest, NearestRecordPassesOverEqualKeys) {
  Fill(20);
  Open();
  struct Case {
    std::int32_t vanished;
    TMVRGetMode mode;
    std::int32_t expected;  // value of the record delivered; 99 for an end
  };
  // Stepping from 0 must pass the records that still hold 0 and land on 1 or -1. From -3 backwards
  // and from 4 forwards nothing is left, while -9 and 9 lie outside the range and meet its first
  // and last value.
  const Case cases[] = {
      {0, TMVRGetMode::kNext, 1},    {0, TMVRGetMode::kPrior, -1}, {4, TMVRGetMode::kNext, 99},
      {-3, TMVRGetMode::kPrior, 99}, {-9, TMVRGetMode::kNext, -3}, {9, TMVRGetMode::kPrior, 4},
  };
  for (const Case& c : cases) {
    Bytes buffer = table.Record();
    table.Set(buffer, 0, Raw(c.vanished));
    // Page 900 is beyond the pages in use, so this ID sorts after the records of equal value.
    // Going back from 0 therefore has to pass all of them before it reaches -1.
    TMVRGetRecordRequest request = RequestAt({900, 0}, c.mode, buffer);
    index->GetNearestRecord(kSession, request, 0, nullptr);
    if (c.expected == 99) {
      EXPECT_EQ(request.Result, c.mode == TMVRGetMode::kNext ? TMVRGetResult::kEof : TMVRGetResult::kBof);
      continue;
    }
    ASSERT_EQ(request.Result, TMVRGetResult::kDelivered) << c.vanished;
    // The first (last) record of that value in index order.
    const auto order = Expected(c.mode == TMVRGetMode::kNext);
    const auto it =
        std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == c.expected; });
    // Searching from the back finds the last record of a value. For -1 these are {11, 2}, {15, 10}
    // and {19, 18}, so kPrior delivers {19, 18}; for 1, kNext delivers the first, {12, 4}.
    const auto last =
        std::find_if(values.rbegin(), values.rend(), [&](const auto& v) { return v.first == c.expected; });
    EXPECT_EQ(request.RecordID, c.mode == TMVRGetMode::kNext ? it->second : last->second) << c.vanished;
    // The column's four value bytes start at offset 1 of the record.
    EXPECT_EQ(LoadLE<std::int32_t>(buffer.data() + 1), c.expected);
  }
}

// Damage done to a sound three-level tree, and the code each walk gives.
TEST_F(RecordIndexTest, DamagedTreesGiveTheirCodes) {
  enum class Damage {
    kKeySize,
    kChildIsRoot,
    kRightLinkCut,
    kLeftLinkCut,
    kLinkSkipsAPage,
    kEmptyLeaf,
    kMissingChild
  };
  struct Case {
    const char* name;
    Damage damage;
    std::int32_t forward_code;
    std::int32_t backward_code;
  };
  // Cutting a link gives different codes by direction. With leaf 100's right link gone, the
  // forward walk cannot go on and gives 20070, while the backward walk meets two neighbours that
  // disagree. The left link mirrors this with 20071.
  const Case cases[] = {
      {"key size", Damage::kKeySize, project_errors::kIndexPageMalformed,
       project_errors::kIndexPageMalformed},
      {"child names the root", Damage::kChildIsRoot, project_errors::kIndexPageRevisited,
       project_errors::kIndexPageRevisited},
      {"right link cut", Damage::kRightLinkCut, 20070, project_errors::kIndexPageMalformed},
      {"left link cut", Damage::kLeftLinkCut, project_errors::kIndexPageMalformed, 20071},
      {"link skips a page", Damage::kLinkSkipsAPage, project_errors::kIndexPageMalformed,
       project_errors::kIndexPageMalformed},
      {"empty leaf", Damage::kEmptyLeaf, project_errors::kIndexPageMalformed,
       project_errors::kIndexPageMalformed},
      {"missing child", Damage::kMissingChild, 20299, 20299},
  };
  for (const Case& c : cases) {
    // A new store starts numbering at 100 again, so the page numbers below hold in each round and
    // no damage carries over. Values and records are cleared too, because Fill appends to them.
    store = testing::MemoryPageStore(18 + 64, 100);
    values.clear();
    records.records.clear();
    Fill(20);
    Open();
    // Leaves are pages 100..106 in order, inner pages 107..109, root 110.
    auto& first_leaf = store.Page(100);
    auto& second_leaf = store.Page(101);
    auto& first_inner = store.Page(107);
    auto& root_page = store.Page(root);
    switch (c.damage) {
      case Damage::kKeySize:
        // Keys are 5 bytes long in this index, so a stored size of 9 contradicts the definition.
        StoreLE<std::uint16_t>(&second_leaf[12], 9);
        break;
      case Damage::kChildIsRoot:
        // The child number of the first entry follows the 18-byte page header and the 5-byte key.
        // Pointing it at the root makes the way down lead back to its start.
        StoreLE<std::int32_t>(&first_inner[18 + 5], root);
        break;
      case Damage::kRightLinkCut:
        StoreLE<std::int32_t>(&first_leaf[6], -1);
        break;
      case Damage::kLeftLinkCut:
        StoreLE<std::int32_t>(&second_leaf[2], -1);
        break;
      case Damage::kLinkSkipsAPage:
        // Leaf 100 now names 102 as its right neighbour, while 102 still names 101 on its left.
        // The mismatch must be noticed, or the three records of leaf 101 would be skipped
        // silently.
        StoreLE<std::int32_t>(&first_leaf[6], 102);
        break;
      case Damage::kEmptyLeaf:
        StoreLE<std::uint16_t>(&second_leaf[14], 0);
        break;
      case Damage::kMissingChild:
        StoreLE<std::int32_t>(&root_page[18 + 5], 5000);
        break;
    }
    for (const bool forward : {true, false}) {
      // A walk that ends without an exception leaves 0, which matches none of the expected codes,
      // so undetected damage fails the test.
      std::int32_t code = 0;
      std::string last_error;
      try {
        EXPECT_LE(Walk(forward).size(), values.size()) << c.name;
      } catch (const EMVRException& error) {
        code = error.NativeError();
        last_error = error.what();
      }
      EXPECT_EQ(code, forward ? c.forward_code : c.backward_code)
          << c.name << (forward ? " forward: " : " backward: ") << last_error;
    }
    // Checked after walks that were cut short by an exception: the pages in use at that moment
    // must have been released as well.
    EXPECT_EQ(store.Held(), 0) << c.name;
  }
}

// A tree whose first column is a truncated text that is NULL in every entry,
// stored in record ID order whatever the second column says (as trees are
// whose searches stopped at the tie). Reading follows the stored order.
TEST(RecordIndexLegacyOrderTest, FollowsTheStoredLeafOrder) {
  IndexTestTable table({{kString, 30}, {kInteger, 0}});
  // Room for an 18-byte header and three entries of 28 + 6 bytes, 120 bytes in all. Nine entries
  // thus fill three leaves under one root.
  testing::MemoryPageStore store(18 + 3 * (28 + 6), 1);
  testing::MapRecordStore records;
  TMVRIndexDef def = IndexTestTable::Index({{"F0"}, {"F1"}});
  TMVRRecordKeyRef key(def, &table.manager);
  std::vector<testing::IndexEntry> entries;
  std::vector<TMVRRecordID> stored;
  for (std::int32_t i = 0; i < 9; ++i) {
    const TMVRRecordID id{1, static_cast<std::uint16_t>(i)};
    Bytes record = table.Record();
    // The second column runs from 9 down to 1 while the slots run from 0 up to 8. The first column
    // is left unset, so sorting by the full key would give the reverse of the stored order.
    table.Set(record, 1, Raw<std::int32_t>(9 - i));  // descending: out of key order
    records.Put(id, record);
    testing::IndexEntry entry{Bytes(static_cast<std::size_t>(key.KeySize())), id};
    key.BuildKey(record, entry.key.data());
    entries.push_back(entry);
    stored.push_back(id);
  }
  def.RootPageNo = testing::IndexTreeBuilder(store, key.KeySize(), 3, 3).Build(entries);
  TMVRBTreeRecordIndex index(store, def, &table.manager, records);
  for (const bool forward : {true, false}) {
    // Each direction gets its own cache, which carries the position from call to call. The change
    // count stays 0, so the position remains valid and the walk can follow the leaves.
    TMVRIndexPositionCache cache;
    Bytes buffer = table.Record();
    TMVRGetRecordRequest request;
    request.GetMode = forward ? TMVRGetMode::kNext : TMVRGetMode::kPrior;
    request.RecordBuffer = buffer;
    request.Bof = forward;
    request.Eof = !forward;
    std::vector<TMVRRecordID> met;
    for (index.GetRecordByIndex(0, request, 0, &cache); request.Result == TMVRGetResult::kDelivered;
         index.GetRecordByIndex(0, request, 0, &cache)) {
      met.push_back(request.RecordID);
      // Stops a walk that meets records twice; without it the loop, which ends only on a result
      // other than kDelivered, could run forever.
      ASSERT_LE(met.size(), stored.size());
    }
    std::vector<TMVRRecordID> expected = stored;
    if (!forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(met, expected);
  }
}

}  // namespace
}  // namespace mvr

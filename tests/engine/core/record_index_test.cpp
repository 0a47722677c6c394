/*
 * Builds small B-trees from known records and compares what the record index delivers with an
 * order computed separately in the test. Fixtures fill a table and a record store, sort the record
 * IDs as the index should order them, and hand keys with IDs to a tree builder that writes pages
 * into an in-memory store. The index is then opened on that root page and stepped, scanned,
 * counted or estimated, and its results are compared with the sorted list. Error cases compare
 * native codes, and several tests also expect zero pages still held, so a path that forgets to
 * release a page shows up. Records must be filled in before the tree is built, because the tree is
 * a snapshot of them.
 */
#include "engine/core/index/record_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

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
// Walks pass this same count at each step, which keeps a cached position valid; the cache test
// passes kChangeCount + 1 to make the cache stale.
constexpr std::int32_t kChangeCount = 5;

// An INTEGER index over records whose values repeat, in a tree of three
// entries per page: 20 records make three levels.
class RecordIndexTest : public ::testing::Test {
 protected:
  // A page is an 18-byte header followed by 64 bytes of data, and the store numbers its pages from
  // 100. A leaf entry here takes 11 bytes (a 5-byte key, a 4-byte page number and a 2-byte slot),
  // so three entries fit easily.
  RecordIndexTest() : table({{kInteger, 0}}), store(18 + 64, 100) {}

  // Values repeat with period 8 and page numbers with period 13, while the slot is i itself, which
  // keeps IDs unique. For example i = 0, 8 and 16 all get the value -3, on pages 10, 14 and 18.
  // With 20 records the values -3, -1, 2 and 4 occur three times and -2, 0, 1 and 3 twice. Records
  // are added to what is already there, so a second fill needs values and records cleared first.
  void Fill(std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
      const TMVRRecordID id{10 + (i * 7) % 13, static_cast<std::uint16_t>(i)};
      Bytes record = table.Record();
      table.Set(record, 0, Raw<std::int32_t>((i * 5) % 8 - 3));  // -3..4, repeated
      records.Put(id, record);
      values.push_back({(i * 5) % 8 - 3, id});
    }
    // Equal values are ordered by page and then by slot. This one sort serves as both the build
    // order of the tree and the expected order of the results, so it has to match the order the
    // index itself keeps.
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return std::make_pair(a.second.PageNo, a.second.Slot) < std::make_pair(b.second.PageNo, b.second.Slot);
    });
  }
  // Builds the tree over the records in index order and opens the index.
  void Open() {
    // The definition starts without a root, since the key layout it describes is needed to build
    // the tree. The root page number must be filled in before the index is created from it: an
    // index whose definition has none answers with error codes, as the rootless cases show.
    TMVRIndexDef def = IndexTestTable::Index({{"F0"}});
    TMVRRecordKeyRef key(def, &table.manager);
    std::vector<testing::IndexEntry> entries;
    for (const auto& [value, id] : values) {
      Bytes record = RecordOf(id);
      testing::IndexEntry entry{Bytes(static_cast<std::size_t>(key.KeySize())), id};
      key.BuildKey(record, entry.key.data());
      entries.push_back(entry);
    }
    def.RootPageNo = testing::IndexTreeBuilder(store, key.KeySize(), 3, 3).Build(entries);
    root = def.RootPageNo;
    index = std::make_unique<TMVRBTreeRecordIndex>(store, def, &table.manager, records);
  }
  Bytes RecordOf(const TMVRRecordID& id) { return records.records.at({id.PageNo, id.Slot}); }

  // Walks the whole index as a cursor does; the record IDs met in order.
  std::vector<TMVRRecordID> Walk(bool forward, TMVRIndexPositionCache* cache = nullptr) {
    // One request is reused for the whole walk: the ID and record written by a step are the
    // position from which the next step starts. A forward walk starts before the first entry (Bof)
    // and must end with Eof set and Bof cleared; a backward walk mirrors this.
    std::vector<TMVRRecordID> met;
    Bytes buffer = table.Record();
    TMVRGetRecordRequest request;
    request.GetMode = forward ? TMVRGetMode::kNext : TMVRGetMode::kPrior;
    request.RecordBuffer = buffer;
    request.Bof = forward;
    request.Eof = !forward;
    // The bound ends the walk even if page links form a circle. The result would then still be
    // kDelivered, and the check after the loop would fail instead of the test hanging.
    for (std::size_t guard = 0; guard < 1000; ++guard) {
      index->GetRecordByIndex(kSession, request, kChangeCount, cache);
      if (request.Result != TMVRGetResult::kDelivered) break;
      EXPECT_EQ(buffer, RecordOf(request.RecordID));
      met.push_back(request.RecordID);
    }
    EXPECT_EQ(request.Result, forward ? TMVRGetResult::kEof : TMVRGetResult::kBof);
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
  // Places a request on a record in the middle of the index, with both end flags off. The caller
  // passes a buffer holding that record's values, because without a usable cache the index finds
  // the entry by key and ID together. The step writes the delivered record into the same buffer,
  // so it must outlive the request.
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
  // Declared after table, store and records, on which it is built, so it is destroyed before them.
  std::unique_ptr<TMVRBTreeRecordIndex> index;
  std::int32_t root = -1;
};

TEST_F(RecordIndexTest, WalksBothWaysInKeyThenRecordIdOrder) {
  Fill(20);
  Open();
  EXPECT_EQ(Walk(true), Expected(true));
  EXPECT_EQ(Walk(false), Expected(false));
  // Two complete walks, including the steps that ran into either end, must have released all the
  // pages they fetched.
  EXPECT_EQ(store.Held(), 0);
}

TEST_F(RecordIndexTest, StepsFromAnyRecordAndFindsEveryEntry) {
  Fill(20);
  Open();
  const auto order = Expected(true);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The buffer is loaded with the record's own values, since no cache is passed and the entry
    // has to be found from them.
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
    // Record numbers count from 1 in index order, so the entry at position i has number i + 1. The
    // two conversions are checked as inverses of each other for all 20 entries.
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
  // Stepping by index has no meaning for kCurrent, so the mode itself is refused, before any
  // question of position arises.
  EXPECT_EQ(NativeCodeOf([&] { index->GetRecordByIndex(kSession, request, 0, nullptr); }), 20053);
  // A record with no entry: no position.
  Bytes missing = table.Record();
  // Fill gives values from -3 to 4 and pages from 10 to 22, so neither the value 99 nor the ID
  // {77, 1} matches an entry. The result is kNone, not an end of the index and not an exception.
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
  // Delivering the first entry for a kPrior request must not rewrite the caller's mode.
  EXPECT_EQ(request.GetMode, TMVRGetMode::kPrior);

  // A definition with no root page number: each entry point reports it with its own code, which
  // tells a maintainer which call was made.
  TMVRIndexDef no_root = IndexTestTable::Index({{"F0"}});
  TMVRBTreeRecordIndex rootless(store, no_root, &table.manager, records);
  request = RequestAt({}, TMVRGetMode::kNext, buffer);
  EXPECT_EQ(NativeCodeOf([&] { rootless.GetRecordByIndex(kSession, request, 0, nullptr); }), 20123);
  EXPECT_EQ(NativeCodeOf([&] { rootless.GetNearestRecord(kSession, request, 0, nullptr); }), 20293);
  TMVRKeyPath path;
  EXPECT_EQ(NativeCodeOf([&] { rootless.FindRecordKey(kSession, {}, path, buffer); }), 20124);
}

TEST_F(RecordIndexTest, EmptyTree) {
  // Open without Fill builds a tree from zero entries. This differs from the rootless case,
  // because there is a root to read but nothing below it.
  Open();
  Bytes buffer = table.Record();
  TMVRGetRecordRequest request = RequestAt({}, TMVRGetMode::kNext, buffer);
  request.Bof = true;
  index->GetRecordByIndex(kSession, request, 0, nullptr);
  // An empty index gives kNone even when asked from Bof. Walk is not used here because it expects
  // a forward walk to finish with kEof.
  EXPECT_EQ(request.Result, TMVRGetResult::kNone);
  // Number 1 in an empty tree has a different code from a number past the end of a filled one,
  // which is 20075.
  EXPECT_EQ(NativeCodeOf([&] { index->RecNoToRecordID(kSession, 1); }), 20074);
}

TEST_F(RecordIndexTest, RecordNumbersBeyondTheEnd) {
  Fill(7);
  Open();
  EXPECT_EQ(NativeCodeOf([&] { index->RecNoToRecordID(kSession, 8); }), 20075);
  Bytes missing = table.Record();
  // The first seven records have the values -3, 2, -1, 4, 1, -2 and 3, so 0 falls in a gap in the
  // middle of the index. The search ends between existing entries and must still answer -1, not
  // the number of a neighbour.
  table.Set(missing, 0, Raw<std::int32_t>(0));
  EXPECT_EQ(index->RecordIDToRecNo(kSession, {500, 0}, missing), -1);
}

TEST_F(RecordIndexTest, PositionCacheIsTrustedOnlyAtTheSameChangeCount) {
  Fill(20);
  Open();
  TMVRIndexPositionCache cache;
  EXPECT_EQ(Walk(true, &cache), Expected(true));
  const auto order = Expected(true);
  Bytes buffer = RecordOf(order[3]);
  TMVRGetRecordRequest request = RequestAt(order[3], TMVRGetMode::kNext, buffer);
  // Steps from order[3] to order[4], which leaves the cache standing on order[4] for the checks
  // below.
  index->GetRecordByIndex(kSession, request, kChangeCount, &cache);
  ASSERT_EQ(request.RecordID, order[4]);
  // Values that no entry holds: only the cached path can find the place.
  Bytes changed = RecordOf(order[4]);
  table.Set(changed, 0, Raw<std::int32_t>(1000));
  request = RequestAt(order[4], TMVRGetMode::kNext, changed);
  index->GetRecordByIndex(kSession, request, kChangeCount, &cache);
  EXPECT_EQ(request.RecordID, order[5]);
  // The step before overwrote the buffer with the record of order[5]. The impossible value has to
  // be put back, otherwise a search from the root would find the entry and hide whether the cache
  // was used.
  table.Set(changed, 0, Raw<std::int32_t>(1000));
  request = RequestAt(order[5], TMVRGetMode::kNext, changed);
  // With another change count the cached path may not be used, so the index searches by the value
  // 1000 and finds no position.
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
  // Fetches is a running total, so the first walk's share is taken off along with the starting
  // count.
  const long without_cache = store.Fetches() - before - with_cache;
  // Sixty records at three per leaf make 20 leaves. The limit allows two fetches for each step and
  // six more for each leaf, 120 + 120 = 240 in all.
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
  // The value 0 exists, so the search must pass over its equal entries to reach 1 or -1. The
  // values -9 and 9 lie outside the index and lead to its nearest end, while 4 going forward and
  // -3 going backward have nothing beyond them.
  const Case cases[] = {
      {0, TMVRGetMode::kNext, 1},    {0, TMVRGetMode::kPrior, -1}, {4, TMVRGetMode::kNext, 99},
      {-3, TMVRGetMode::kPrior, 99}, {-9, TMVRGetMode::kNext, -3}, {9, TMVRGetMode::kPrior, 4},
  };
  for (const Case& c : cases) {
    Bytes buffer = table.Record();
    table.Set(buffer, 0, Raw(c.vanished));
    // Page 900 is above all the pages Fill uses, so the request stands for a record that is no
    // longer in the index, even where its value still is.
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
    const auto last =
        std::find_if(values.rbegin(), values.rend(), [&](const auto& v) { return v.first == c.expected; });
    EXPECT_EQ(request.RecordID, c.mode == TMVRGetMode::kNext ? it->second : last->second) << c.vanished;
    // The value starts one byte into the record. Reading it back shows that the buffer received
    // the delivered record and no longer holds the vanished one.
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
  // The damage sits at the left side of the tree, so a forward walk meets it early and a backward
  // walk near its end. The codes can differ by direction. With the right link of leaf 100 cut, the
  // forward walk lacks the link it needs and gives 20070, whereas the backward walk comes from
  // leaf 101 and finds that leaf 100 does not point back to it, which counts as a malformed page.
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
    // A new store starts numbering at 100 again, which the fixed page numbers below depend on.
    // Values and records must be emptied too, because Fill adds to them and Open builds from all
    // of them.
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
    // The writes below go straight to page bytes: left link at offset 2, right link at 6, key size
    // at 12 and entry count at 14, with entries from 18. In an inner page the child number follows
    // the 5-byte key, so the first child is at 18 + 5.
    switch (c.damage) {
      case Damage::kKeySize:
        // The keys of this index are 5 bytes long, so a page that claims 9 contradicts the
        // definition.
        StoreLE<std::uint16_t>(&second_leaf[12], 9);
        break;
      case Damage::kChildIsRoot:
        StoreLE<std::int32_t>(&first_inner[18 + 5], root);
        break;
      case Damage::kRightLinkCut:
        StoreLE<std::int32_t>(&first_leaf[6], -1);
        break;
      case Damage::kLeftLinkCut:
        StoreLE<std::int32_t>(&second_leaf[2], -1);
        break;
      case Damage::kLinkSkipsAPage:
        // Page 102 exists and is a sound leaf, so following the link alone would silently lose the
        // three entries of page 101. Both walks must notice that the neighbours disagree.
        StoreLE<std::int32_t>(&first_leaf[6], 102);
        break;
      case Damage::kEmptyLeaf:
        StoreLE<std::uint16_t>(&second_leaf[14], 0);
        break;
      case Damage::kMissingChild:
        StoreLE<std::int32_t>(&root_page[18 + 5], 5000);
        break;
    }
    // Both walks run on the same damaged tree. A code of 0 means that no exception came, which
    // matches none of the cases, so damage that goes unnoticed fails the test.
    for (const bool forward : {true, false}) {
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
    // A walk that ends in an exception must release its pages too, not just one that runs to the
    // end.
    EXPECT_EQ(store.Held(), 0) << c.name;
  }
}

// A tree whose first column is a truncated text that is NULL in every entry,
// stored in record ID order whatever the second column says (as trees are
// whose searches stopped at the tie). Reading follows the stored order.
TEST(RecordIndexLegacyOrderTest, FollowsTheStoredLeafOrder) {
  IndexTestTable table({{kString, 30}, {kInteger, 0}});
  // Each page has room for exactly three leaf entries: a 28-byte key and a 6-byte record ID, three
  // times over. Nine records therefore fill three leaves.
  testing::MemoryPageStore store(18 + 3 * (28 + 6), 1);
  testing::MapRecordStore records;
  TMVRIndexDef def = IndexTestTable::Index({{"F0"}, {"F1"}});
  TMVRRecordKeyRef key(def, &table.manager);
  std::vector<testing::IndexEntry> entries;
  std::vector<TMVRRecordID> stored;
  for (std::int32_t i = 0; i < 9; ++i) {
    const TMVRRecordID id{1, static_cast<std::uint16_t>(i)};
    Bytes record = table.Record();
    // Slot 0 gets 9 and slot 8 gets 1, so the stored order is the exact reverse of what the second
    // column asks for.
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
    // Each direction starts with a fresh cache, and the change count stays 0 throughout. The
    // cached position can then carry the walk from entry to entry where the stored keys are not in
    // order.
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
      // Stops the test if the walk delivers more records than were stored, for instance by going
      // round in a loop.
      ASSERT_LE(met.size(), stored.size());
    }
    std::vector<TMVRRecordID> expected = stored;
    if (!forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(met, expected);
  }
}

// ------------------------------------------------ range scans and positions

class RecordIndexRangeTest : public RecordIndexTest {
 protected:
  RecordIndexRangeTest() {
    Fill(20);
    Open();
  }
  // A bound on the INTEGER column.
  TMVRSearchCondition Bound(std::int32_t value, TMVRSearchOperator op) {
    // The fixture owns the bytes of each bound, so a condition that merely refers to them stays
    // usable for the whole test. When the outer vector grows, the inner vectors are moved and
    // their bytes stay where they are.
    bounds_.push_back(table.Record());
    table.Set(bounds_.back(), 0, Raw<std::int32_t>(value));
    TMVRSearchCondition condition;
    condition.Record = bounds_.back();
    condition.Operator = op;
    condition.PartCount = 1;
    return condition;
  }
  // The records of the scan, from a fresh state with restart.
  std::vector<TMVRRecordID> Scan(const TMVRSearchCondition* start, const TMVRSearchCondition* end,
                                 bool forward) {
    // Each scan needs a state of its own, because restarting a state that has already been started
    // is an error (20078). Restart is true for the first step alone; later steps continue from the
    // state, the ID and the buffer left by the step before. Note that the end condition is passed
    // before the start condition.
    auto scan = index->CreateRangeScan();
    std::vector<TMVRRecordID> met;
    Bytes buffer = table.Record();
    TMVRRecordID id;
    for (bool restart = true;
         index->RangeScanStep(kSession, restart, scan.get(), id, buffer, end, start, forward);
         restart = false) {
      met.push_back(id);
      if (met.size() > 100) break;
    }
    TMVRBTreeRecordIndex::FreeRangeScan(scan);
    EXPECT_EQ(scan, nullptr);
    return met;
  }
  // The records whose value lies in [low, high], in index order.
  std::vector<TMVRRecordID> Between(std::int32_t low, std::int32_t high, bool forward = true) {
    // Filters the sorted list by value, so it does not depend on the index. A low above high gives
    // an empty list, which one case uses to describe an empty range.
    std::vector<TMVRRecordID> ids;
    for (const auto& [value, id] : values) {
      if (value >= low && value <= high) ids.push_back(id);
    }
    if (!forward) std::reverse(ids.begin(), ids.end());
    return ids;
  }
  std::vector<TMVRKeyPath> AllPaths() {
    std::vector<TMVRKeyPath> paths;
    TMVRKeyPath path;
    // NextEntry moves the path in place, so a copy is stored for each entry. The paths come out in
    // index order, and other tests rely on that.
    for (bool more = index->FirstEntry(kSession, path); more; more = index->NextEntry(kSession, path)) {
      paths.push_back(path);
    }
    return paths;
  }

  std::vector<Bytes> bounds_;
};

TEST_F(RecordIndexRangeTest, EqualityStartReturnsExactlyThatKeyInIndexOrderAndStops) {
  ASSERT_EQ(index->Depth(kSession), 3);
  // Runs one value past each end of the stored range -3..4, so that -4 and 5 check a key that is
  // absent at either edge. The scans have no end condition: the equality start must itself stop
  // them after the last equal entry.
  for (std::int32_t value = -4; value <= 5; ++value) {
    const TMVRSearchCondition equal = Bound(value, TMVRSearchOperator::kEqual);
    EXPECT_EQ(Scan(&equal, nullptr, true), Between(value, value)) << value;
    EXPECT_EQ(Scan(&equal, nullptr, false), Between(value, value, false)) << value;
  }
  EXPECT_EQ(store.Held(), 0);
}

TEST_F(RecordIndexRangeTest, StartAndEndBoundTheScanBothWays) {
  using Op = TMVRSearchOperator;
  struct Case {
    std::int32_t low;
    Op low_op;
    std::int32_t high;
    Op high_op;
    std::int32_t first, last;  // the values expected, inclusive
  };
  // The inclusive range -1..2 holds 3 + 2 + 2 + 3 = 10 records, and the strict one leaves just the
  // four with the values 0 and 1.
  const Case cases[] = {
      {-1, Op::kGreaterOrEqual, 2, Op::kLessOrEqual, -1, 2},
      {-1, Op::kGreater, 2, Op::kLess, 0, 1},
      {-9, Op::kGreaterOrEqual, 9, Op::kLessOrEqual, -3, 4},
      {4, Op::kGreaterOrEqual, 9, Op::kLessOrEqual, 4, 4},
      {5, Op::kGreaterOrEqual, 9, Op::kLessOrEqual, 5, 4},  // empty
  };
  for (const Case& c : cases) {
    const TMVRSearchCondition low = Bound(c.low, c.low_op);
    const TMVRSearchCondition high = Bound(c.high, c.high_op);
    EXPECT_EQ(Scan(&low, &high, true), Between(c.first, c.last)) << c.low << ".." << c.high;
    // The start condition is where the scan begins in its own direction, so a backward scan starts
    // at the upper bound and ends at the lower.
    EXPECT_EQ(Scan(&high, &low, false), Between(c.first, c.last, false)) << c.low << ".." << c.high;
  }
  // Without a start condition a restart takes the whole index.
  EXPECT_EQ(Scan(nullptr, nullptr, true), Expected(true));
}

TEST_F(RecordIndexRangeTest, AFirstStepWithoutRestartContinuesFromTheGivenRecord) {
  const TMVRSearchCondition low = Bound(0, TMVRSearchOperator::kGreaterOrEqual);
  const TMVRSearchCondition high = Bound(3, TMVRSearchOperator::kLessOrEqual);
  const std::vector<TMVRRecordID> range = Between(0, 3);
  // From a record inside the range: the next one.
  {
    auto scan = index->CreateRangeScan();
    // The range begins with two records of value 0, so range[2] is the first record of value 1 and
    // the expected next one has the same value. Continuing by value alone would repeat or skip a
    // record here.
    TMVRRecordID id = range[2];
    Bytes buffer = RecordOf(id);
    ASSERT_TRUE(index->RangeScanStep(kSession, false, scan.get(), id, buffer, &high, &low, true));
    EXPECT_EQ(id, range[3]);
  }
  // From a record before the range: the range's first record.
  {
    auto scan = index->CreateRangeScan();
    // This record has the value -3 and lies below the lower bound of 0. The step must jump to the
    // start of the range, not go to the next entry of the index.
    TMVRRecordID id = Between(-3, -3).front();
    Bytes buffer = RecordOf(id);
    ASSERT_TRUE(index->RangeScanStep(kSession, false, scan.get(), id, buffer, &high, &low, true));
    EXPECT_EQ(id, range.front());
  }
}

TEST_F(RecordIndexRangeTest, ScanAndPathErrorsHaveTheirCodes) {
  const TMVRSearchCondition low = Bound(0, TMVRSearchOperator::kGreaterOrEqual);
  Bytes buffer = table.Record();
  TMVRRecordID id;
  EXPECT_EQ(
      NativeCodeOf([&] { index->RangeScanStep(kSession, true, nullptr, id, buffer, nullptr, &low, true); }),
      20077);
  auto scan = index->CreateRangeScan();
  ASSERT_TRUE(index->RangeScanStep(kSession, true, scan.get(), id, buffer, nullptr, &low, true));
  EXPECT_EQ(NativeCodeOf(
                [&] { index->RangeScanStep(kSession, true, scan.get(), id, buffer, nullptr, &low, true); }),
            20078);

  const std::vector<TMVRKeyPath> paths = AllPaths();
  TMVRKeyPath shallow;
  // A path of one level, set against paths of three: paths of different depth cannot be ordered
  // and are refused.
  shallow.Push(root, 0, 1);
  EXPECT_EQ(NativeCodeOf([&] { TMVRBTreeRecordIndex::ComparePaths(nullptr, &paths[0]); }), 10384);
  EXPECT_EQ(NativeCodeOf([&] { TMVRBTreeRecordIndex::ComparePaths(&paths[0], nullptr); }), 10385);
  EXPECT_EQ(NativeCodeOf([&] { TMVRBTreeRecordIndex::ComparePaths(&paths[0], &shallow); }), 20051);
  TMVRKeyPath other_root = paths[0];
  // The depth is the same but the root page differs, so the path belongs to another tree.
  other_root.At(0).page_no = root + 1000;
  EXPECT_EQ(NativeCodeOf([&] { TMVRBTreeRecordIndex::ComparePaths(&paths[0], &other_root); }), 20052);
  // All 400 pairs are compared, including pairs in the same leaf and under different inner pages.
  // The paths were collected in index order, so the order of i and k is the expected answer.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const int expected = i < k ? -1 : (i > k ? 1 : 0);
      EXPECT_EQ(TMVRBTreeRecordIndex::ComparePaths(&paths[i], &paths[k]), expected) << i << " " << k;
    }
  }
  using Op = TMVRSearchOperator;
  for (const auto& [op, side] :
       {std::pair{Op::kAny, 0}, std::pair{Op::kEqual, 0}, std::pair{Op::kLess, 1},
        std::pair{Op::kLessOrEqual, 1}, std::pair{Op::kGreater, -1}, std::pair{Op::kGreaterOrEqual, -1}}) {
    EXPECT_EQ(TMVRBTreeRecordIndex::ConditionSide(Bound(0, op)), side);
  }
}

TEST_F(RecordIndexRangeTest, EstimateStaysWithinZeroAndTheTotal) {
  using Op = TMVRSearchOperator;
  const std::int64_t total = 20;
  // Includes ranges whose low is above their high, and totals of 3 and 0 that are smaller than the
  // real number of entries. The estimate must still stay between zero and the total given. The
  // upper bound is passed first here and the lower first in the check of the whole index, so
  // either order has to work.
  for (std::int32_t low = -5; low <= 6; ++low) {
    for (std::int32_t high = -5; high <= 6; ++high) {
      for (const std::int64_t given : {total, std::int64_t{3}, std::int64_t{0}}) {
        const std::int64_t estimate = index->EstimateRangeCount(kSession, Bound(high, Op::kLessOrEqual),
                                                                Bound(low, Op::kGreaterOrEqual), given);
        EXPECT_GE(estimate, 0) << low << ".." << high;
        EXPECT_LE(estimate, given) << low << ".." << high;
        // A range wholly above 4 or below -3 contains no entry, and then the estimate must be
        // exactly 0.
        if (low > 4 || high < -3) {
          EXPECT_EQ(estimate, 0) << low << ".." << high;
        }
      }
    }
  }
  // The whole index is estimated near the whole table.
  EXPECT_GE(
      index->EstimateRangeCount(kSession, Bound(-3, Op::kGreaterOrEqual), Bound(4, Op::kLessOrEqual), total),
      total / 2);
  TMVRIndexDef no_root = IndexTestTable::Index({{"F0"}});
  TMVRBTreeRecordIndex rootless(store, no_root, &table.manager, records);
  EXPECT_EQ(NativeCodeOf([&] {
              rootless.EstimateRangeCount(kSession, Bound(0, Op::kGreater), Bound(1, Op::kLess), total);
            }),
            20125);
}

TEST_F(RecordIndexRangeTest, PositionsAreDistinctAscendingAndLeadBackToTheirRecords) {
  // The divisor is the size of an inner entry, a 5-byte key and a 4-byte child number. It is
  // smaller than a leaf entry, so the result is an upper limit for both kinds of page.
  EXPECT_EQ(index->MaxEntriesPerPage(), store.PageDataSize() / (5 + 4));
  std::int64_t previous = 0;
  for (const TMVRKeyPath& path : AllPaths()) {
    const std::int64_t position = index->IndexPosition(path);
    // Positions have to rise but need not be consecutive. Callers therefore size a bitmap by the
    // last position plus one, not by the number of entries.
    EXPECT_GT(position, previous);
    previous = position;
    EXPECT_EQ(index->RecordIDAtPath(kSession, index->PathOfPosition(position)),
              index->RecordIDAt(kSession, path));
  }
  TMVRKeyPath beyond = index->PathOfPosition(previous);
  // The last of the 20 entries is in a leaf that holds two, so five further on is past the end of
  // that leaf.
  beyond.Leaf().index += 5;
  EXPECT_EQ(NativeCodeOf([&] { index->RecordIDAtPath(kSession, beyond); }), 20068);
  EXPECT_EQ(store.Held(), 0);
}

TEST_F(RecordIndexRangeTest, RemoveDuplicatesKeepsTheFirstRecordOfEachKey) {
  // This mapping keeps just the page number. The test sets and reads its bits by index position,
  // so it does not use the mapping to tell records apart.
  const TMVRRecordPositions positions{[](const TMVRRecordID& id) { return std::int64_t{id.PageNo}; },
                                      [](std::int64_t v) {
                                        return TMVRRecordID{static_cast<std::int32_t>(v), 0};
                                      }};
  TMVRRecordBitmap bitmap(&positions);
  const std::vector<TMVRKeyPath> paths = AllPaths();
  bitmap.SetSize(static_cast<std::int32_t>(index->IndexPosition(paths.back()) + 1));
  for (const TMVRKeyPath& path : paths)
    bitmap.SetEntry(static_cast<std::int32_t>(index->IndexPosition(path)), true);
  // The last argument is the number of leading key parts that decide equality. Of the 20 bits set,
  // the first of each run of equal values stays, which leaves eight, one for each value from -3 to
  // 4.
  index->RemoveDuplicates(kSession, &bitmap, 1);
  std::vector<TMVRRecordID> kept;
  for (const TMVRKeyPath& path : paths) {
    if (bitmap.Bits().GetBit(static_cast<std::int32_t>(index->IndexPosition(path)))) {
      kept.push_back(index->RecordIDAt(kSession, path));
    }
  }
  std::vector<TMVRRecordID> firsts;
  for (std::int32_t value = -3; value <= 4; ++value) firsts.push_back(Between(value, value).front());
  EXPECT_EQ(kept, firsts);
  EXPECT_EQ(bitmap.Count(), 8);
  EXPECT_EQ(index->RecordKey().PartCount(), 1);
  EXPECT_EQ(NativeCodeOf([&] { index->RemoveDuplicates(kSession, nullptr, 1); }), 20076);
}

// A STRING(30) column cut at 20 characters, then an INTEGER: partial-key
// and multi-part searches, and duplicates told apart by reading records.
class RecordIndexTextRangeTest : public ::testing::Test {
 protected:
  // A stored key takes 28 bytes, 23 for the cut text and 5 for the number, and a page holds three
  // entries with their 6-byte IDs. Twelve rows then make four leaves, two inner pages and a root.
  // Two of the texts agree in their first 20 characters and differ in the 21st, so their stored
  // text parts are equal.
  RecordIndexTextRangeTest() : table({{kString, 30}, {kInteger, 0}}), store(18 + 3 * (23 + 5 + 6), 1) {
    const std::vector<std::pair<std::string, std::int32_t>> rows = {
        {"abcdefghijklmnopqrstA", 1}, {"abc", 2}, {"abd", 2}, {"abcdefghijklmnopqrstB", 3},
        {"abcdefghijklmnopqrstA", 4}, {"abd", 1}, {"b", 9},   {"ab", 5},
        {"abcdefghijklmnopqrstB", 6}, {"abc", 7}, {"zz", 0},  {"abd", 3}};
    TMVRIndexDef def = IndexTestTable::Index({{"F0"}, {"F1"}});
    TMVRRecordKeyRef key(def, &table.manager);
    // Pairs the entry that goes into the tree with the uncut key, which is needed for sorting and
    // then dropped.
    struct Built {
      testing::IndexEntry entry;
      Bytes full;
    };
    std::vector<Built> built;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const TMVRRecordID id{3, static_cast<std::uint16_t>(i)};
      Bytes record = table.Record();
      table.Set(record, 0, testing::Text(rows[i].first));
      table.Set(record, 1, Raw<std::int32_t>(rows[i].second));
      records.Put(id, record);
      names[id.Slot] = rows[i];
      Built b{{Bytes(static_cast<std::size_t>(key.KeySize())), id},
              Bytes(static_cast<std::size_t>(key.FullKeySize()))};
      key.BuildKey(record, b.entry.key.data());
      key.BuildFullKey(record, b.full.data());
      built.push_back(b);
    }
    // Sorting must use the full keys. By stored keys the long texts would come out by number as
    // A1, B3, A4, B6; by full keys the order is A1, A4, B3, B6. The stored numbers then run 1, 4,
    // 3, 6 behind equal prefixes, so a search has to read the records to settle such ties.
    std::stable_sort(built.begin(), built.end(), [&](const Built& a, const Built& b) {
      const int order = key.CompareKeysShort(a.full.data(), b.full.data());
      return order != 0 ? order < 0 : a.entry.id.Slot < b.entry.id.Slot;
    });
    std::vector<testing::IndexEntry> entries;
    for (const Built& b : built) {
      entries.push_back(b.entry);
      order.push_back(b.entry.id);
    }
    def.RootPageNo = testing::IndexTreeBuilder(store, key.KeySize(), 3, 3).Build(entries);
    index = std::make_unique<TMVRBTreeRecordIndex>(store, def, &table.manager, records);
  }
  // A missing number leaves the second column of the bound unset, which suits conditions on one
  // part. With partial set, the first column is compared over the length of the given text, so it
  // matches a prefix.
  TMVRSearchCondition Bound(const std::string& text, std::optional<std::int32_t> number,
                            TMVRSearchOperator op, std::int32_t parts, bool partial) {
    bounds.push_back(table.Record());
    table.Set(bounds.back(), 0, testing::Text(text));
    if (number) table.Set(bounds.back(), 1, Raw<std::int32_t>(*number));
    return TMVRSearchCondition{bounds.back(), op, parts, partial};
  }
  // The (text, number) of the records of a scan from a fresh state.
  std::vector<std::pair<std::string, std::int32_t>> Scan(const TMVRSearchCondition& start) {
    auto scan = index->CreateRangeScan();
    Bytes buffer = table.Record();
    TMVRRecordID id;
    std::vector<std::pair<std::string, std::int32_t>> met;
    for (bool restart = true;
         index->RangeScanStep(kSession, restart, scan.get(), id, buffer, nullptr, &start, true);
         restart = false) {
      // All rows are on page 3, so the slot alone identifies the row.
      met.push_back(names[id.Slot]);
    }
    return met;
  }

  IndexTestTable table;
  testing::MemoryPageStore store;
  testing::MapRecordStore records;
  std::map<std::uint16_t, std::pair<std::string, std::int32_t>> names;
  std::vector<TMVRRecordID> order;
  std::vector<Bytes> bounds;
  std::unique_ptr<TMVRBTreeRecordIndex> index;
};

TEST_F(RecordIndexTextRangeTest, PartialAndMultiPartEqualitySearches) {
  using Op = TMVRSearchOperator;
  using Rows = std::vector<std::pair<std::string, std::int32_t>>;
  ASSERT_GE(index->Depth(kSession), 3);
  EXPECT_EQ(Scan(Bound("abc", std::nullopt, Op::kEqual, 1, false)), (Rows{{"abc", 2}, {"abc", 7}}));
  // On the length of the bound's text: every value that starts with it.
  EXPECT_EQ(Scan(Bound("abc", std::nullopt, Op::kEqual, 1, true)), (Rows{{"abc", 2},
                                                                         {"abc", 7},
                                                                         {"abcdefghijklmnopqrstA", 1},
                                                                         {"abcdefghijklmnopqrstA", 4},
                                                                         {"abcdefghijklmnopqrstB", 3},
                                                                         {"abcdefghijklmnopqrstB", 6}}));
  // Beyond the stored prefix the records decide.
  EXPECT_EQ(Scan(Bound("abcdefghijklmnopqrstB", std::nullopt, Op::kEqual, 1, false)),
            (Rows{{"abcdefghijklmnopqrstB", 3}, {"abcdefghijklmnopqrstB", 6}}));
  // There are rows for "abd" with 1, 2 and 3, so the second part must narrow the match to one.
  // Starting at 2 or above must likewise pass over ("abd", 1), and 4 falls between ("abd", 3) and
  // "b", where nothing matches.
  EXPECT_EQ(Scan(Bound("abd", 2, Op::kEqual, 2, false)), (Rows{{"abd", 2}}));
  EXPECT_EQ(Scan(Bound("abd", 2, Op::kGreaterOrEqual, 2, false)).front(),
            (std::pair<std::string, std::int32_t>{"abd", 2}));
  EXPECT_TRUE(Scan(Bound("abd", 4, Op::kEqual, 2, false)).empty());
  // The searches gave the key definition its part count and lengths back.
  EXPECT_EQ(index->RecordKey().PartCount(), 2);
  // The prefix search above compares over a shortened length, and a length left behind would
  // change how later searches compare keys. A value of -1 for both columns shows that none
  // remained.
  EXPECT_EQ(index->RecordKey().PartialLengths(), (std::vector<std::int32_t>{-1, -1}));
  EXPECT_EQ(store.Held(), 0);
}

TEST_F(RecordIndexTextRangeTest, RemoveDuplicatesReadsRecordsBeyondTheCut) {
  const TMVRRecordPositions positions{[](const TMVRRecordID& id) { return std::int64_t{id.Slot}; },
                                      [](std::int64_t v) {
                                        return TMVRRecordID{3, static_cast<std::uint16_t>(v)};
                                      }};
  TMVRRecordBitmap bitmap(&positions);
  TMVRKeyPath path;
  std::vector<std::int64_t> bits;
  for (bool more = index->FirstEntry(kSession, path); more; more = index->NextEntry(kSession, path)) {
    // Collected in index order, so bits[i] belongs to the same entry as order[i], and the last one
    // is the highest position.
    bits.push_back(index->IndexPosition(path));
  }
  bitmap.SetSize(static_cast<std::int32_t>(bits.back() + 1));
  for (std::int64_t bit : bits) bitmap.SetEntry(static_cast<std::int32_t>(bit), true);
  // Resets the counter so that the check at the end sees just the reads made while removing
  // duplicates.
  records.reads = 0;
  // One key part decides equality, so rows that differ in the number alone count as duplicates:
  // the three "abd" rows become one, and the twelve rows become seven.
  index->RemoveDuplicates(kSession, &bitmap, 1);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bitmap.Bits().GetBit(static_cast<std::int32_t>(bits[i]))) kept.push_back(names[order[i].Slot].first);
  }
  // The two values that share their first 20 characters both stay; equal
  // 21-character values are one.
  EXPECT_EQ(kept, (std::vector<std::string>{"ab", "abc", "abcdefghijklmnopqrstA", "abcdefghijklmnopqrstB",
                                            "abd", "b", "zz"}));
  // The stored keys cannot separate the two long texts, so a correct result must have come from
  // reading records.
  EXPECT_GT(records.reads, 0);
}

}  // namespace
}  // namespace mvr

/*
 * Exercises a paged B-tree on an in-memory page store, first as an index from page numbers to
 * record counts, then as a generic tree with duplicate keys. Tests change the tree and compare it
 * with a reference container, or read raw page bytes so that the check does not rest on the tree's
 * own navigation. Byte offsets used throughout are 0 root flag, 1 leaf flag, 2 left link, 6 right
 * link, 14 entry count and 18 first entry. The damaged-tree tests build a sound tree, overwrite
 * single fields and expect a specific error code from the next walk or release.
 */
#include "engine/core/btree/btree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "engine/core/btree/page_index.h"
#include "tests/engine/core/memory_page_store.h"

namespace mvr {
namespace {

using testing::MemoryPageStore;
using testing::NativeCodeOf;

constexpr std::int32_t kSession = 0;
// Room for 5 leaf entries (6 bytes) and 4 inner entries (8 bytes): small
// pages make deep trees out of few keys.
constexpr std::int32_t kSmallPage = 18 + 32;

// Walks the whole tree and checks what every operation must preserve: keys
// ascend within pages and subtrees stay between their separators, all leaves
// lie at one depth, each level is linked left to right in order, and only
// the root may be empty. Returns the leaf keys with their counts in order.
class TreeChecker {
 public:
  explicit TreeChecker(MemoryPageStore& store) : store_(store) {}

  // Clears the results of the previous run, so one checker can be used after every step of a test.
  // Visit fills levels_ and leaves_ in one descent; sibling links are compared afterwards, because
  // a right neighbour is not known until its level's page list is complete.
  std::vector<std::pair<std::int32_t, std::uint16_t>> Check(std::int32_t root) {
    levels_.clear();
    leaves_.clear();
    leaf_depth_ = -1;
    // The bounds are 64-bit so that the exclusive upper one lies above INT32_MAX; a 32-bit bound
    // would reject a key of INT32_MAX.
    Visit(root, 0, INT64_MIN, INT64_MAX, true);
    for (const auto& level : levels_) {
      for (std::size_t i = 0; i < level.size(); ++i) {
        const auto& page = store_.Page(level[i]);
        // -1 marks either end of a level. If a level holds pages 5, 9, 7, page 9 must have 5 on
        // its left and 7 on its right.
        EXPECT_EQ(LoadLE<std::int32_t>(&page[2]), i == 0 ? -1 : level[i - 1]) << "left link of " << level[i];
        EXPECT_EQ(LoadLE<std::int32_t>(&page[6]), i + 1 == level.size() ? -1 : level[i + 1])
            << "right link of " << level[i];
      }
    }
    return leaves_;
  }

  // leaf_depth_ counts from 0 at the root, so a tree that is just a root leaf has depth 1. The
  // value belongs to the latest Check.
  std::int32_t Depth() const { return leaf_depth_ + 1; }

 private:
  // Goes depth first and left to right, which is what puts pages into levels_ and keys into
  // leaves_ in tree order. The allowed range is low <= key < high.
  void Visit(std::int32_t page_no, std::int32_t depth, std::int64_t low, std::int64_t high, bool root) {
    const auto& page = store_.Page(page_no);
    if (static_cast<std::int32_t>(levels_.size()) <= depth)
      levels_.resize(static_cast<std::size_t>(depth + 1));
    levels_[static_cast<std::size_t>(depth)].push_back(page_no);
    EXPECT_EQ(page[0], root ? 1 : 0);
    const bool leaf = page[1] != 0;
    const std::uint16_t count = LoadLE<std::uint16_t>(&page[14]);
    if (!root) {
      EXPECT_GT(count, 0) << "empty page " << page_no;
    }
    if (leaf) {
      // The first leaf reached fixes the depth that the later ones must match.
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      EXPECT_EQ(depth, leaf_depth_);
      for (std::uint16_t i = 0; i < count; ++i) {
        const std::int32_t key = LoadLE<std::int32_t>(&page[18 + i * 6]);
        EXPECT_GE(key, low);
        EXPECT_LT(key, high);
        // leaves_ runs on across pages, so this also compares the first key of a leaf with the
        // last key of the leaf before it.
        if (!leaves_.empty()) {
          EXPECT_GT(key, leaves_.back().first);
        }
        leaves_.emplace_back(key, LoadLE<std::uint16_t>(&page[18 + i * 6 + 4]));
      }
      return;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
      // Entry 0 takes the inherited lower bound, because its stored key can be a mere zero after a
      // root split. With stored keys 0, 103, 109 the children get [low, 103), [103, 109) and [109,
      // high).
      const std::int64_t from = i == 0 ? low : LoadLE<std::int32_t>(&page[18 + i * 8]);
      const std::int64_t to = i + 1 == count ? high : LoadLE<std::int32_t>(&page[18 + (i + 1) * 8]);
      EXPECT_GE(from, low);
      Visit(LoadLE<std::int32_t>(&page[18 + i * 8 + 4]), depth + 1, from, to, false);
    }
  }

  MemoryPageStore& store_;
  std::vector<std::vector<std::int32_t>> levels_;
  std::vector<std::pair<std::int32_t, std::uint16_t>> leaves_;
  std::int32_t leaf_depth_ = -1;
};

class BTreeTest : public ::testing::Test {
 protected:
  BTreeTest() : store_(kSmallPage), index_(store_), checker_(store_) {
    index_.SetRecordsPerPage(1000);
    index_.CreateRoot(kSession);
  }

  std::vector<std::int32_t> WalkForward() {
    std::vector<std::int32_t> keys;
    TMVRKeyPath path;
    for (bool more = index_.First(kSession, path); more; more = index_.Next(kSession, path)) {
      keys.push_back(index_.GetKey(kSession, path));
    }
    return keys;
  }

  std::vector<std::int32_t> WalkBackward() {
    std::vector<std::int32_t> keys;
    TMVRKeyPath path;
    for (bool more = index_.Last(kSession, path); more; more = index_.Prior(kSession, path)) {
      // Inserting at the front turns the descending walk into an ascending list that can be
      // compared directly with WalkForward.
      keys.insert(keys.begin(), index_.GetKey(kSession, path));
    }
    return keys;
  }

  // Members are built in declaration order, so the store must stay ahead of the index and the
  // checker, whose constructors receive it.
  MemoryPageStore store_;
  TMVRBTreeRecordPageIndex index_;
  TreeChecker checker_;
};

TEST_F(BTreeTest, RootSplitKeepsRootNumberAndZeroFirstKey) {
  const std::int32_t root = index_.RootPageNo();
  // Five entries fill the root leaf, so the sixth, page 105, forces the split.
  for (std::int32_t page = 100; page < 106; ++page) index_.AddRecords(kSession, page, 1);
  EXPECT_EQ(index_.RootPageNo(), root);
  const auto& bytes = store_.Page(root);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0) << "the root became an inner node";
  EXPECT_EQ(bytes[10], 1) << "a root created as the first page keeps its mark";
  // One split leaves two leaves, hence two entries in the root.
  EXPECT_EQ(LoadLE<std::uint16_t>(&bytes[14]), 2);
  EXPECT_EQ(LoadLE<std::int32_t>(&bytes[18]), 0) << "entry 0 of a split root has a zero key";
  std::int32_t first = -1;
  ASSERT_TRUE(index_.FirstPage(kSession, first));
  EXPECT_EQ(first, 100);
  EXPECT_EQ(store_.Held(), 0);
}

TEST_F(BTreeTest, NextCrossesLeavesThroughNeighbourLinks) {
  // Keys 3 to 120 at up to 5 per leaf need at least 8 leaves, and 8 leaves at up to 4 per inner
  // page need at least 2 inner pages below the root, which gives the depth of 3 checked below.
  for (std::int32_t page = 1; page <= 40; ++page) index_.AddRecords(kSession, page * 3, 1);
  ASSERT_GE(checker_.Check(index_.RootPageNo()).size(), 40u);
  EXPECT_GE(checker_.Depth(), 3);
  TMVRKeyPath path;
  ASSERT_TRUE(index_.First(kSession, path));
  // Taken after First, so the initial descent is not counted.
  const long before = store_.Fetches();
  std::int32_t steps = 0;
  while (index_.Next(kSession, path)) ++steps;
  // First already stands on entry 1 of 40, which leaves 39 successful steps.
  EXPECT_EQ(steps, 39);
  // A step costs the current leaf and, at a leaf boundary, the pages it links
  // through: far below a descent from the root for every entry.
  EXPECT_LT(store_.Fetches() - before, 39 * 3);
}

// Random inserts and deletes against a reference map, checking the whole
// structure after every operation: splits and merges at every level.
TEST_F(BTreeTest, RandomInsertDeleteKeepsTreeSound) {
  // A fixed seed repeats the same operations on each run, so a reported step number can be
  // reproduced.
  std::mt19937 random(12345);
  std::map<std::int32_t, std::uint16_t> expected;
  const std::int32_t root = index_.RootPageNo();
  std::int32_t max_depth = 0;
  for (int step = 0; step < 3000; ++step) {
    const std::int32_t page = static_cast<std::int32_t>(random() % 400);
    // Three adds in four for the first 1500 steps make the tree grow; one in three afterwards lets
    // deletes prevail and brings merges.
    const bool grow = step < 1500 ? random() % 4 != 0 : random() % 3 == 0;
    if (grow) {
      index_.AddRecords(kSession, page, 1);
      // Adding to a page that is already indexed raises its count and creates no second entry,
      // which the reference map mirrors.
      ++expected[page];
    } else if (expected.count(page) != 0) {
      // A count of zero removes the entry itself. The same call for a page without an entry raises
      // 20111, as the last branch expects.
      index_.SetRecordCount(kSession, page, 0);
      expected.erase(page);
    } else {
      EXPECT_EQ(NativeCodeOf([&] { index_.SetRecordCount(kSession, page, 0); }), 20111);
    }
    ASSERT_EQ(store_.Held(), 0);
    ASSERT_EQ(index_.RootPageNo(), root);
    auto leaves = checker_.Check(root);
    // Check reports through EXPECT and returns normally, so the failure state is polled here to
    // stop at the first step that broke the structure.
    ASSERT_FALSE(HasFailure()) << "after step " << step;
    // std::map iterates in ascending key order, the order in which the checker collects leaf
    // entries.
    const std::vector<std::pair<std::int32_t, std::uint16_t>> want(expected.begin(), expected.end());
    ASSERT_EQ(leaves, want);
    max_depth = std::max(max_depth, checker_.Depth());
  }
  // Depth 4 means three inner levels above the leaves; without it the run would not have exercised
  // splits high in the tree.
  EXPECT_GE(max_depth, 4);
  std::vector<std::int32_t> keys;
  for (const auto& [key, count] : expected) keys.push_back(key);
  EXPECT_EQ(WalkForward(), keys);
  EXPECT_EQ(WalkBackward(), keys);
  // Emptying the tree collapses it back into the root leaf.
  for (const auto& [key, count] : expected) index_.SetRecordCount(kSession, key, 0);
  EXPECT_EQ(checker_.Check(root).size(), 0u);
  // The single page left is the root, so the merges gave back the other pages.
  EXPECT_EQ(store_.PageCount(), 1u);
}

// ClearTree keeps the root page, so the tree can be filled again without CreateRoot. FreeTree
// gives up the root as well and resets its number to -1.
TEST_F(BTreeTest, FreeAndClearReleaseEveryPage) {
  for (std::int32_t page = 1; page <= 60; ++page) index_.AddRecords(kSession, page, 2);
  // 60 keys at up to 5 per leaf take at least 12 leaves, so there are inner pages to release too.
  const std::size_t pages = store_.PageCount();
  index_.ClearTree(kSession);
  EXPECT_EQ(store_.PageCount(), 1u);
  EXPECT_EQ(store_.Removed().size(), pages - 1);
  EXPECT_FALSE(index_.First(kSession, *std::make_unique<TMVRKeyPath>()));
  index_.AddRecords(kSession, 9, 1);
  index_.FreeTree(kSession);
  EXPECT_EQ(index_.RootPageNo(), -1);
  EXPECT_EQ(store_.PageCount(), 0u);
}

// A key definition with few distinct keys and a record ID as leaf data, the
// shape of record indexes: equal keys spread over many leaves and are kept
// in record ID order.
class DuplicateKeyRef final : public TMVRBTreeKeyRef {
 public:
  // A 4-byte key with 6 bytes of leaf data, a 32-bit page number and a 16-bit slot, makes leaf
  // entries of 10 bytes. Inner entries are 8 bytes.
  DuplicateKeyRef() : TMVRBTreeKeyRef(4, 6) {}
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const override {
    // Loads the integers before comparing, because little-endian bytes do not sort by value: 256
    // is stored as 00 01 00 00 and would come before 1, stored as 01 00 00 00. The reference takes
    // no part here; the tree orders equal keys by it.
    const auto x = LoadLE<std::int32_t>(a), y = LoadLE<std::int32_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
};

TEST(GenericBTreeTest, DuplicateKeysKeepReferenceOrder) {
  MemoryPageStore store(18 + 40);  // 4 leaf entries, 5 inner entries per page
  TMVRBTree tree(store, std::make_unique<DuplicateKeyRef>());
  tree.CreateRoot(kSession);
  // Pairs compare by key first and record page second, the same order the tree must keep.
  std::set<std::pair<std::int32_t, std::int32_t>> expected;  // (key, record page)
  std::mt19937 random(5);
  auto entry = [](std::int32_t key, std::int32_t page, std::uint8_t* k, std::uint8_t* ref) {
    StoreLE(k, key);
    StoreLE(ref, page);
    // The slot stays 0, so the page number alone decides the order among equal keys.
    StoreLE<std::uint16_t>(ref + 4, 0);
  };
  for (int step = 0; step < 2000; ++step) {
    // Four keys and 300 pages allow 1200 distinct entries, while a leaf holds 4, so runs of equal
    // keys span many leaves.
    const std::int32_t key = static_cast<std::int32_t>(random() % 4);
    const std::int32_t page = static_cast<std::int32_t>(random() % 300);
    std::uint8_t k[4], ref[6];
    entry(key, page, k, ref);
    const bool present = expected.count({key, page}) != 0;
    // Before step 1200 an absent entry is inserted and a present one must be refused as a
    // duplicate. From then on a present entry is deleted and deleting an absent one must fail. The
    // two error branches below therefore belong to different phases.
    if (step < 1200 ? !present : present) {
      if (present) {
        tree.Delete(kSession, k, ref);
        expected.erase({key, page});
      } else {
        tree.Insert(kSession, k, ref);
        expected.insert({key, page});
      }
    } else if (present) {
      EXPECT_EQ(NativeCodeOf([&] { tree.Insert(kSession, k, ref); }), project_errors::kIndexDuplicateKey);
    } else {
      EXPECT_EQ(NativeCodeOf([&] { tree.Delete(kSession, k, ref); }), project_errors::kIndexKeyNotFound);
    }
    if (step % 50 != 0) continue;
    // A full pass raises when (key, record ID) does not strictly ascend.
    std::vector<std::pair<std::int32_t, std::int32_t>> walked;
    TMVRKeyPath path;
    for (bool more = tree.First(kSession, path); more; more = tree.Next(kSession, path)) {
      std::uint8_t got_key[4], got_ref[6];
      tree.ReadEntry(kSession, path, got_key, got_ref, 20103);
      walked.emplace_back(LoadLE<std::int32_t>(got_key), LoadLE<std::int32_t>(got_ref));
    }
    const std::vector<std::pair<std::int32_t, std::int32_t>> want(expected.begin(), expected.end());
    ASSERT_EQ(walked, want) << "step " << step;
    for (const auto& [want_key, want_page] : expected) {
      entry(want_key, want_page, k, ref);
      // Looks up key and reference together, since a key alone would match entries in many leaves.
      ASSERT_TRUE(tree.Find(kSession, k, ref, path)) << want_key << "/" << want_page;
    }
    ASSERT_EQ(store.Held(), 0);
  }
}

// ------------------------------------------------------------ damaged trees

class DamagedTreeTest : public BTreeTest {
 protected:
  // Checks the tree before it is damaged, so a later error code comes from the damage. 30 keys
  // need at least 6 leaves, more than the 4 entries of one inner page, so the root stands at least
  // two levels above the leaves.
  void SetUp() override {
    for (std::int32_t page = 1; page <= 30; ++page) index_.AddRecords(kSession, page, 1);
    ASSERT_GE(checker_.Check(index_.RootPageNo()).size(), 30u);
  }
  // Leaf page numbers in level order.
  std::vector<std::int32_t> Leaves() {
    std::vector<std::int32_t> leaves;
    TMVRKeyPath path;
    for (bool more = index_.First(kSession, path); more; more = index_.Next(kSession, path)) {
      // Entries of one leaf follow each other in the walk, so comparing with the last number is
      // enough to list each leaf once. Call this before damaging links, since it uses the same
      // walk.
      if (leaves.empty() || leaves.back() != path.Leaf().page_no) leaves.push_back(path.Leaf().page_no);
    }
    return leaves;
  }
  // Gives the error code raised by a forward walk, or 0 when the walk reaches its end.
  std::int32_t Walk() {
    return NativeCodeOf([&] {
      TMVRKeyPath path;
      for (bool more = index_.First(kSession, path); more; more = index_.Next(kSession, path)) {
      }
    });
  }
};

TEST_F(DamagedTreeTest, CircularNeighbourLinksEndTheWalk) {
  auto leaves = Leaves();
  ASSERT_GE(leaves.size(), 3u);
  // After the third leaf the walk returns to lower keys. The order check stops it there; following
  // links alone would circle forever.
  StoreLE<std::int32_t>(&store_.Page(leaves[2])[6], leaves[0]);  // third leaf links back to the first
  EXPECT_EQ(Walk(), project_errors::kIndexKeysOutOfOrder);
  EXPECT_EQ(store_.Held(), 0);
}

TEST_F(DamagedTreeTest, DuplicatePageNumbersAlongAPassAreRefused) {
  auto leaves = Leaves();
  auto& second = store_.Page(leaves[1]);
  auto& first = store_.Page(leaves[0]);
  const std::uint16_t count = LoadLE<std::uint16_t>(&first[14]);
  // Copies just the 4 key bytes and leaves the record count alone. The keys are then equal, not
  // descending, which shows that the order check is strict.
  std::memcpy(&second[18], &first[18 + (count - 1) * 6], 4);  // repeat the last key of the first leaf
  EXPECT_EQ(Walk(), project_errors::kIndexKeysOutOfOrder);
}

TEST_F(DamagedTreeTest, BrokenRightLinkRaises20100) {
  auto leaves = Leaves();
  // The leaf claims to be the last while its parents still list leaves to the right, so the walk
  // must raise an error and not end early with entries missing.
  StoreLE<std::int32_t>(&store_.Page(leaves[0])[6], -1);
  EXPECT_EQ(Walk(), 20100);
  TMVRKeyPath path;
  // Positioned at the far end, the backward walk meets the last leaf's left link before it could
  // reach the damaged first leaf.
  ASSERT_TRUE(index_.Last(kSession, path));
  StoreLE<std::int32_t>(&store_.Page(leaves.back())[2], -1);
  EXPECT_EQ(NativeCodeOf([&] {
              while (index_.Prior(kSession, path)) {
              }
            }),
            20102);
}

TEST_F(DamagedTreeTest, MalformedPagesAreRefused) {
  const std::int32_t root = index_.RootPageNo();
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  // Each case changes one byte of the root. Keys here are 4 bytes wide, a leaf flag is 0 or 1, and
  // 200 inner entries of 8 bytes would need 1600 bytes where the page has 32.
  const Case cases[] = {
      {"key size", 12, 8},
      {"extended entries", 11, 1},
      {"leaf flag", 1, 7},
      {"entry count", 14, 200},
  };
  for (const Case& c : cases) {
    // auto makes a copy, not a reference, so the page can be restored and the cases do not add up.
    auto saved = store_.Page(root);
    store_.Page(root)[c.offset] = c.value;
    EXPECT_EQ(Walk(), project_errors::kIndexPageMalformed) << c.what;
    store_.Page(root) = saved;
  }
  auto saved = store_.Page(root);
  StoreLE<std::int32_t>(&store_.Page(root)[18 + 4], -5);  // negative child
  EXPECT_EQ(Walk(), project_errors::kIndexPageMalformed);
  store_.Page(root) = saved;
  // A clean walk shows that the restored page is whole and that the refused walks left no lasting
  // effect.
  EXPECT_EQ(Walk(), 0);
}

TEST_F(DamagedTreeTest, SelfReferenceEndsAtDepthLimit) {
  const std::int32_t root = index_.RootPageNo();
  // Entry 0 of the root now leads back to the root, so First descends without reaching a leaf
  // until the depth limit stops it. FreeTree detects the repeated page instead.
  StoreLE<std::int32_t>(&store_.Page(root)[18 + 4], root);
  EXPECT_EQ(Walk(), project_errors::kIndexTreeTooDeep);
  EXPECT_EQ(NativeCodeOf([&] { index_.FreeTree(kSession); }), project_errors::kIndexPageRevisited);
  EXPECT_EQ(store_.Held(), 0);
}

TEST_F(DamagedTreeTest, SharedChildIsRefusedByFreeTree) {
  const std::int32_t root = index_.RootPageNo();
  auto& bytes = store_.Page(root);
  // Entries 0 and 1 now share one child. There is no cycle, so a depth limit would not notice, yet
  // releasing both entries would free the same subtree twice.
  std::memcpy(&bytes[18 + 8 + 4], &bytes[18 + 4], 4);
  EXPECT_EQ(NativeCodeOf([&] { index_.FreeTree(kSession); }), project_errors::kIndexPageRevisited);
}

}  // namespace
}  // namespace mvr

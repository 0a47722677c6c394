// TMVRBTree: a B+ tree of fixed-size keys stored in pages of type 12, generic
// over its key definition. Leaves hold key + leaf data, inner nodes key +
// child page number; pages of one level are doubly linked in key order. The
// root keeps its page number for the life of the tree, so owners store it
// once.
//
// The tree holds no page between calls: a TMVRKeyPath names a position by
// page numbers. Every page taken from the store is handed back before a call
// returns, also on error. Pages come from a file and are bounded before use:
// a path deeper than 32 levels, keys that do not strictly ascend along a pass
// (which is also how a cycle of neighbour links shows), or a child page
// linked twice end in an error, never in a hang.
//
// Not thread-safe: callers hold the database lock. The store must outlive
// the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/core/btree/btree_key_ref.h"
#include "engine/core/btree/btree_page.h"
#include "engine/core/btree/btree_page_store.h"
#include "engine/core/btree/key_path.h"

namespace mvr {

class TMVRBTree {
 public:
  TMVRBTree(TMVRBTreePageStore& store, std::unique_ptr<TMVRBTreeKeyRef> key);
  virtual ~TMVRBTree() = default;
  TMVRBTree(const TMVRBTree&) = delete;
  TMVRBTree& operator=(const TMVRBTree&) = delete;

  std::int32_t RootPageNo() const { return root_page_no_; }
  const TMVRBTreeKeyRef& KeyDef() const { return *key_; }
  TMVRBTreePageStore& Store() const { return store_; }

  // Adds an empty root leaf and makes it the root.
  void CreateRoot(std::int32_t session);
  // Adopts a stored root (-1: no tree).
  void SetRoot(std::int32_t page_no) { root_page_no_ = page_no; }
  // Releases every page for freeing, children first; the tree no longer exists.
  void FreeTree(std::int32_t session);
  // Releases every page but the root and makes the root an empty leaf.
  void ClearTree(std::int32_t session);

  // Position on the first / last leaf entry; false for an empty tree. Without
  // root: "Index error: invalid page number" (20115 / 20116).
  bool First(std::int32_t session, TMVRKeyPath& path);
  bool Last(std::int32_t session, TMVRKeyPath& path);
  // Move one entry along the leaves; false at the end (path unchanged).
  // Empty path: "Index error: invalid position" (20099 / 20101); a missing
  // neighbour link: "Index error: invalid page number" (20100 / 20102).
  bool Next(std::int32_t session, TMVRKeyPath& path);
  bool Prior(std::int32_t session, TMVRKeyPath& path);
  // Exact search; `reference` (LeafDataSize bytes or null) breaks ties.
  // Without root: code 20117.
  bool Find(std::int32_t session, const std::uint8_t* key, const std::uint8_t* reference, TMVRKeyPath& path);

  // Inserts key + leaf data, splitting full pages up to the root. An entry
  // that is already there raises kIndexDuplicateKey. Without root: 20118.
  void Insert(std::int32_t session, const std::uint8_t* key, const std::uint8_t* leaf_data);
  // Removes the entry, merging underflowing pages into a neighbour. A missing
  // entry raises kIndexKeyNotFound. Without root: 20118.
  void Delete(std::int32_t session, const std::uint8_t* key, const std::uint8_t* leaf_data);

  // Copies the key and the leaf data of the entry at the path. Empty path or
  // a position outside the leaf: "Index error: invalid position" (`code`).
  void ReadEntry(std::int32_t session, const TMVRKeyPath& path, std::uint8_t* key, std::uint8_t* leaf_data,
                 std::int32_t code);
  // Overwrites the leaf data of the entry at the path (the leaf becomes dirty).
  void WriteLeafData(std::int32_t session, const TMVRKeyPath& path, const std::uint8_t* leaf_data,
                     std::int32_t code);

 protected:
  // One held page with its interpreted view.
  struct Held {
    TMVRBTreePageRef ref;
    TMVRBTreePage page;
  };
  Held Fetch(std::int32_t session, std::int32_t page_no);
  Held Add(std::int32_t session);
  void RequireRoot(std::int32_t code) const;

  enum class Side { kLeft, kRight };
  // Takes the page `page_no` below the pages of `path` so far.
  using PathFetch = std::function<Held(const TMVRKeyPath& path, std::int32_t page_no)>;
  // Descends from the root along the first (kLeft) or last entries of each
  // page, taking pages from `fetch`; false for an empty tree.
  bool Edge(TMVRKeyPath& path, Side side, std::int32_t no_root_code, const PathFetch& fetch);
  // Inserts `entry` (key + leaf data) at `position` of the page at path
  // level `level`, splitting full pages up to the root.
  void InsertAt(std::int32_t session, TMVRKeyPath& path, std::int32_t level, std::int32_t position,
                const std::vector<std::uint8_t>& entry);
  // Merges underflowing pages from path level `level` up after a removal.
  void Rebalance(std::int32_t session, TMVRKeyPath& path, std::int32_t level);
  // The first leaf entry (key and leaf data) below `page_no`.
  std::vector<std::uint8_t> SubtreeMinEntry(std::int32_t session, std::int32_t page_no);

 private:
  bool Step(std::int32_t session, TMVRKeyPath& path, Side side);
  bool FindIn(std::int32_t session, std::int32_t page_no, const std::uint8_t* key,
              const std::uint8_t* reference, TMVRKeyPath& path, std::int32_t& budget);
  void SplitRoot(std::int32_t session, Held& root, const std::vector<std::uint8_t>& entries,
                 std::int32_t total);
  bool MergeLeft(std::int32_t session, TMVRKeyPath& path, std::int32_t level, Held& page);
  bool MergeRight(std::int32_t session, TMVRKeyPath& path, std::int32_t level, Held& page);
  void RemoveAbsorbedChild(std::int32_t session, TMVRKeyPath& path, std::int32_t level);
  void CollapseRoot(std::int32_t session);
  std::vector<std::uint8_t> SubtreeMin(std::int32_t session, std::int32_t page_no);
  void FillFirstKey(std::int32_t session, Held& held);
  void CollectPages(std::int32_t session, std::int32_t page_no, std::int32_t depth,
                    std::vector<std::int32_t>& pages, std::unordered_set<std::int32_t>& seen);
  bool Fits(std::int32_t entries, const TMVRBTreePage& page) const;
  void CheckLevelKind(const TMVRBTreePage& page, bool leaf) const;

  TMVRBTreePageStore& store_;
  std::unique_ptr<TMVRBTreeKeyRef> key_;
  std::int32_t root_page_no_ = -1;
};

}  // namespace mvr

/*
 * Implements a B+ tree over store pages: searches, ordered steps, inserts with page splits, and
 * deletes with page merges. Searches and inserts descend from the root and record the page number
 * and entry index of each level in a path; splits and merges then climb that path to correct the
 * parents. Pages are fetched as a held reference plus a view into its data, and numbers or keys
 * needed later are copied out before the reference is released. In an inner page the key of entry
 * 0 is never compared, because searches there start at entry 1; each later key is a lower bound
 * for its child. The root keeps its page number through splits and collapses, so growth and
 * shrinkage happen by moving its content to or from other pages.
 */
#include "engine/core/btree/btree.h"

#include <cstring>
#include <unordered_set>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

// Upper bound of pages one Find may visit: far above what any sound tree
// needs (about twice its depth), low enough to end a search in a hostile one.
constexpr std::int32_t kFindPageBudget = 65536;

using Bytes = std::vector<std::uint8_t>;

Bytes CopyOf(const std::uint8_t* data, std::int32_t size) { return Bytes(data, data + size); }

}  // namespace

// The key definition must not be null, since it is dereferenced right here. Later code multiplies
// and copies by these sizes without checking them again, so a key that cannot work with the page
// size has to be turned away before any page is touched.
TMVRBTree::TMVRBTree(TMVRBTreePageStore& store, std::unique_ptr<TMVRBTreeKeyRef> key)
    : store_(store), key_(std::move(key)) {
  // Splits need room for three inner entries and two leaf entries per page.
  const std::int32_t room = store_.PageDataSize() - TMVRBTreePage::kHeaderSize;
  const std::int32_t inner = key_->KeySize() + TMVRBTreePage::kChildRefSize;
  const std::int32_t leaf = key_->KeySize() + key_->LeafDataSize();
  if (key_->KeySize() <= 0 || key_->KeySize() > 0xFFFF || room < 3 * inner || room < 2 * leaf) {
    throw EMVRException(project_errors::kIndexPageMalformed, "Index page %d is malformed: %s",
                        {-1, "page too small for the key"});
  }
}

// Takes the error code from the caller so that each operation without a root reports its own
// number.
void TMVRBTree::RequireRoot(std::int32_t code) const {
  if (root_page_no_ < 0) throw EMVRException(code, "Index error: invalid page number");
}

// Validates the page before anyone reads entries from it. The view points into the data of the
// reference, so it may be used only until that reference is released.
TMVRBTree::Held TMVRBTree::Fetch(std::int32_t session, std::int32_t page_no) {
  TMVRBTreePageRef ref(&store_, store_.GetPage(session, page_no));
  TMVRBTreePage page(ref.Data(), page_no, store_.PageDataSize(), *key_);
  page.Validate();
  return Held{std::move(ref), page};
}

// The page is marked dirty at once, so callers that fill it need not do so again. It is not
// validated, because it has no header yet: the caller must initialize it or copy a header into it.
TMVRBTree::Held TMVRBTree::Add(std::int32_t session) {
  TMVRBTreePageHandle handle = store_.AddPage(session);
  TMVRBTreePageRef ref(&store_, handle);
  ref.MarkDirty();
  TMVRBTreePage page(ref.Data(), handle.page_no, store_.PageDataSize(), *key_);
  return Held{std::move(ref), page};
}

// Calculated in 64 bits so that the product cannot overflow. A page filled to its last byte still
// fits here, while the merge checks demand a sum strictly below the page size.
bool TMVRBTree::Fits(std::int32_t entries, const TMVRBTreePage& page) const {
  return std::int64_t{entries} * page.EntrySize() + TMVRBTreePage::kHeaderSize + page.GapSize() <=
         store_.PageDataSize();
}

// Leaf and inner entries differ in what follows the key, so stepping or merging across the two
// kinds would read leaf data as page numbers or the reverse.
void TMVRBTree::CheckLevelKind(const TMVRBTreePage& page, bool leaf) const {
  if (page.IsLeaf() != leaf) page.RaiseMalformed("leaf and inner pages mixed on one level");
}

void TMVRBTree::CreateRoot(std::int32_t session) {
  Held root = Add(session);
  root.page.Initialize(true, true, true);
  root_page_no_ = root.ref.PageNo();
}

// ---------------------------------------------------------------- navigation

bool TMVRBTree::Edge(TMVRKeyPath& path, Side side, std::int32_t no_root_code, const PathFetch& fetch) {
  RequireRoot(no_root_code);
  path.Clear();
  std::int32_t page_no = root_page_no_;
  for (;;) {
    Held held = fetch(path, page_no);
    const std::int32_t count = held.page.EntryCount();
    // An empty page gets index 0 rather than -1. For an empty root leaf the path thus ends with
    // index 0 and count 0 and the result is false; a later step from that path fails the index
    // check in Step.
    const std::int32_t index = side == Side::kLeft || count == 0 ? 0 : count - 1;
    path.Push(page_no, index, count);
    if (held.page.IsLeaf()) return count > 0;
    if (count == 0) held.page.RaiseMalformed("inner page without entries");
    page_no = held.page.ChildPageNo(index);
  }
}

bool TMVRBTree::First(std::int32_t session, TMVRKeyPath& path) {
  return Edge(path, Side::kLeft, 20115,
              [&](const TMVRKeyPath&, std::int32_t page_no) { return Fetch(session, page_no); });
}
bool TMVRBTree::Last(std::int32_t session, TMVRKeyPath& path) {
  return Edge(path, Side::kRight, 20116,
              [&](const TMVRKeyPath&, std::int32_t page_no) { return Fetch(session, page_no); });
}

bool TMVRBTree::Next(std::int32_t session, TMVRKeyPath& path) {
  if (path.Empty()) throw EMVRException(20099, "Index error: invalid position");
  return Step(session, path, Side::kRight);
}

bool TMVRBTree::Prior(std::int32_t session, TMVRKeyPath& path) {
  if (path.Empty()) throw EMVRException(20101, "Index error: invalid position");
  return Step(session, path, Side::kLeft);
}

// Moves inside the leaf when it can. Otherwise it finds an ancestor level whose index can still
// move and replaces each page below it with its neighbour on that side, following the sibling
// links instead of descending through child entries.
bool TMVRBTree::Step(std::int32_t session, TMVRKeyPath& path, Side side) {
  const bool right = side == Side::kRight;
  const std::int32_t leaf_level = path.Depth() - 1;
  Held leaf = Fetch(session, path.Leaf().page_no);
  CheckLevelKind(leaf.page, true);
  const std::int32_t count = leaf.page.EntryCount();
  const std::int32_t index = path.Leaf().index;
  if (index < 0 || index >= count)
    throw EMVRException(right ? 20099 : 20101, "Index error: invalid position");
  const Bytes current = CopyOf(leaf.page.Entry(index), leaf.page.EntrySize());

  // Each step must move strictly forward (or backward) in key order: this is
  // what ends a pass over a tree whose links run in a circle.
  auto check_order = [&](const TMVRBTreePage& page, const std::uint8_t* entry) {
    int order = key_->CompareKeys(entry, current.data());
    if (order == 0 && key_->LeafDataIsReference()) {
      order = TMVRBTreeKeyRef::CompareReferences(entry + key_->KeySize(), current.data() + key_->KeySize(),
                                                 key_->LeafDataSize());
    }
    if (right ? order <= 0 : order >= 0) {
      throw EMVRException(project_errors::kIndexKeysOutOfOrder, "Index keys do not ascend at page %d",
                          {page.PageNo()});
    }
  };

  // The stored count may be older than the page, so it is refreshed before the path is asked which
  // level can move.
  path.Leaf().count = count;
  if (right ? index + 1 < count : index > 0) {
    const std::int32_t next = right ? index + 1 : index - 1;
    check_order(leaf.page, leaf.page.Entry(next));
    path.Leaf().index = next;
    return true;
  }
  const std::int32_t level = path.MovableLevel(right);
  // No level can move, so the entry is the first or last of the tree. The position stays as it
  // was.
  if (level < 0) return false;

  // Works on a copy, so an error halfway through leaves the caller's path on its old entry.
  TMVRKeyPath moved = path;
  moved.At(level).index += right ? 1 : -1;
  // With three levels and only the root able to move right, levels 1 and 2 are both replaced by
  // their right neighbours at index 0. At each depth the copy still names the old page, whose link
  // leads to the new one.
  for (std::int32_t depth = level + 1; depth <= leaf_level; ++depth) {
    std::int32_t neighbour;
    {
      Held at = Fetch(session, moved.At(depth).page_no);
      neighbour = right ? at.page.RightPageNo() : at.page.LeftPageNo();
    }
    if (neighbour == -1) throw EMVRException(right ? 20100 : 20102, "Index error: invalid page number");
    Held next = Fetch(session, neighbour);
    CheckLevelKind(next.page, depth == leaf_level);
    const std::int32_t next_count = next.page.EntryCount();
    if (next_count == 0) next.page.RaiseMalformed("empty page in a level");
    // Going right enters the neighbour at its first entry, going left at its last: with 5 entries
    // that is index 0 or 4.
    moved.At(depth) = TMVRKeyPath::Level{neighbour, right ? 0 : next_count - 1, next_count};
    if (depth == leaf_level) check_order(next.page, next.page.Entry(moved.At(depth).index));
  }
  path = moved;
  return true;
}

// A failed search leaves the path empty, since every level pushed on the way is popped again. The
// page budget is shared by the whole recursion, not renewed for each branch.
bool TMVRBTree::Find(std::int32_t session, const std::uint8_t* key, const std::uint8_t* reference,
                     TMVRKeyPath& path) {
  RequireRoot(20117);
  path.Clear();
  std::int32_t budget = kFindPageBudget;
  return FindIn(session, root_page_no_, key, reference, path, budget);
}

// Searches depth first through every child that may hold the key. It returns true with the path
// down to the entry, or false with the path as it was on entry.
bool TMVRBTree::FindIn(std::int32_t session, std::int32_t page_no, const std::uint8_t* key,
                       const std::uint8_t* reference, TMVRKeyPath& path, std::int32_t& budget) {
  if (--budget < 0) {
    throw EMVRException(project_errors::kIndexSearchTooLong, "Index search visits more than %d pages",
                        {kFindPageBudget});
  }
  std::vector<std::int32_t> children;
  std::int32_t first = 0;
  std::int32_t count = 0;
  {
    Held held = Fetch(session, page_no);
    count = held.page.EntryCount();
    if (held.page.IsLeaf()) {
      auto result = held.page.Search(key, reference, 0, TMVRBTreePage::SearchMode::kAny);
      if (!result.found) return false;
      path.Push(page_no, result.position, count);
      return true;
    }
    if (count == 0) held.page.RaiseMalformed("inner page without entries");
    // The child before the first equal separator must be searched too, because a split between
    // equal keys leaves some of them on its left side. With separators 5, 5, 9 at entries 1 to 3
    // and key 5, position is 1 and children 0, 1 and 2 are tried. Without an equal separator only
    // the child at position - 1 remains.
    auto result = held.page.Search(key, nullptr, 1, TMVRBTreePage::SearchMode::kFirstEqual);
    first = result.position - 1;
    std::int32_t last = first;
    if (result.found) {
      last = result.position;
      while (last + 1 < count && key_->CompareKeys(key, held.page.Key(last + 1)) == 0) ++last;
    }
    // Child numbers are copied so that the page is released before the recursion; otherwise one
    // page per level would stay held.
    for (std::int32_t i = first; i <= last; ++i) children.push_back(held.page.ChildPageNo(i));
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    path.Push(page_no, first + static_cast<std::int32_t>(i), count);
    if (FindIn(session, children[i], key, reference, path, budget)) return true;
    path.Pop();
  }
  return false;
}

// ------------------------------------------------------------------ entries

void TMVRBTree::ReadEntry(std::int32_t session, const TMVRKeyPath& path, std::uint8_t* key,
                          std::uint8_t* leaf_data, std::int32_t code) {
  if (path.Empty()) throw EMVRException(code, "Index error: invalid position");
  Held leaf = Fetch(session, path.Leaf().page_no);
  CheckLevelKind(leaf.page, true);
  const std::int32_t index = path.Leaf().index;
  if (index < 0 || index >= leaf.page.EntryCount())
    throw EMVRException(code, "Index error: invalid position");
  if (key != nullptr) std::memcpy(key, leaf.page.Key(index), static_cast<std::size_t>(key_->KeySize()));
  if (leaf_data != nullptr) {
    std::memcpy(leaf_data, leaf.page.Reference(index), key_->LeafDataSize());
  }
}

// Changes the leaf data in place and never moves the entry. Where leaf data are references they
// also order equal keys, so the caller must pass a value that keeps the entry in its place.
void TMVRBTree::WriteLeafData(std::int32_t session, const TMVRKeyPath& path, const std::uint8_t* leaf_data,
                              std::int32_t code) {
  if (path.Empty()) throw EMVRException(code, "Index error: invalid position");
  Held leaf = Fetch(session, path.Leaf().page_no);
  CheckLevelKind(leaf.page, true);
  const std::int32_t index = path.Leaf().index;
  if (index < 0 || index >= leaf.page.EntryCount())
    throw EMVRException(code, "Index error: invalid position");
  std::memcpy(leaf.page.Reference(index), leaf_data, key_->LeafDataSize());
  leaf.ref.MarkDirty();
}

// ---------------------------------------------------------------- insertion

void TMVRBTree::Insert(std::int32_t session, const std::uint8_t* key, const std::uint8_t* leaf_data) {
  RequireRoot(20118);
  Bytes entry = CopyOf(key, key_->KeySize());
  entry.insert(entry.end(), leaf_data, leaf_data + key_->LeafDataSize());
  // With references, entries may share a key and only the same key and reference together make a
  // duplicate. Without them an equal key alone is one.
  const std::uint8_t* reference = key_->LeafDataIsReference() ? leaf_data : nullptr;

  TMVRKeyPath path;
  std::int32_t page_no = root_page_no_;
  for (;;) {
    Held held = Fetch(session, page_no);
    const std::int32_t count = held.page.EntryCount();
    if (held.page.IsLeaf()) {
      auto result = held.page.Search(key, reference, 0, TMVRBTreePage::SearchMode::kAny);
      if (result.found) {
        throw EMVRException(project_errors::kIndexDuplicateKey, "Duplicate index key in page %d", {page_no});
      }
      path.Push(page_no, result.position, count);
      // InsertAt fetches the leaf again, so this hold is given up first.
      held.ref.Release();
      InsertAt(session, path, path.Depth() - 1, result.position, entry);
      return;
    }
    if (count == 0) held.page.RaiseMalformed("inner page without entries");
    // A separator is an inclusive lower bound, so a key equal to it goes into that separator's
    // child; a key between two separators goes into the child before the larger one.
    auto result = held.page.Search(key, nullptr, 1, TMVRBTreePage::SearchMode::kLastEqual);
    const std::int32_t index = result.found ? result.position : result.position - 1;
    if (result.found && reference != nullptr) {
      // Equal keys may continue across several children: the entry belongs
      // to the last child whose smallest entry does not follow it.
      std::int32_t first = result.position;
      while (first - 1 >= 1 && key_->CompareKeys(key, held.page.Key(first - 1)) == 0) --first;
      std::vector<std::int32_t> children;
      // The list starts one child before the first equal separator, since that child may end with
      // the same key. Its element i belongs to entry first - 1 + i.
      for (std::int32_t i = first - 1; i <= result.position; ++i)
        children.push_back(held.page.ChildPageNo(i));
      held.ref.Release();
      std::size_t chosen = 0;
      // Runs from the last child down to element 1; element 0 is the fallback and is never read.
      // If elements 1 and 2 start with references 40 and 90, inserting reference 60 passes over
      // 90, accepts 40 and chooses element 1.
      for (std::size_t i = children.size(); i-- > 1;) {
        const Bytes smallest = SubtreeMinEntry(session, children[i]);
        if (TMVRBTreeKeyRef::CompareReferences(smallest.data() + key_->KeySize(), reference,
                                               key_->LeafDataSize()) <= 0) {
          chosen = i;
          break;
        }
      }
      path.Push(page_no, first - 1 + static_cast<std::int32_t>(chosen), count);
      page_no = children[chosen];
      continue;
    }
    path.Push(page_no, index, count);
    page_no = held.page.ChildPageNo(index);
  }
}

// Puts an entry into the page at one level of the path and, if that page overflows, splits it and
// calls itself for the parent. Only the levels above are used after a split, so the path need not
// be corrected for the entries that moved.
void TMVRBTree::InsertAt(std::int32_t session, TMVRKeyPath& path, std::int32_t level, std::int32_t position,
                         const Bytes& entry) {
  Held held = Fetch(session, path.At(level).page_no);
  TMVRBTreePage& page = held.page;
  // Level 0 must be the root and no other level may be, because the two cases are split in
  // different ways.
  if (page.IsRoot() != (level == 0)) page.RaiseMalformed("root flag");
  const std::int32_t count = page.EntryCount();
  if (Fits(count + 1, page)) {
    page.InsertEntry(position, entry.data());
    held.ref.MarkDirty();
    return;
  }
  // The page overflows: gather its entries with the new one and split them.
  const std::int32_t size = page.EntrySize();
  const std::int32_t total = count + 1;
  // The entries are gathered in a buffer first, since the page itself is overwritten by its own
  // half later. With 4 entries and position 1 the buffer takes old entry 0, the new entry, then
  // old entries 1 to 3.
  Bytes all(static_cast<std::size_t>(total * size));
  std::memcpy(all.data(), page.Entry(0), static_cast<std::size_t>(position * size));
  std::memcpy(all.data() + position * size, entry.data(), static_cast<std::size_t>(size));
  std::memcpy(all.data() + (position + 1) * size, page.Entry(position),
              static_cast<std::size_t>((count - position) * size));
  if (level == 0) {
    SplitRoot(session, held, all, total);
    return;
  }
  // The right page gets the odd entry: a total of 5 leaves 2 here and moves 3.
  const std::int32_t keep = total / 2;
  Held right = Add(session);
  // Copying the header lets the new page inherit the leaf or inner kind. The root flags, the count
  // and both links are then set for the new page.
  std::memcpy(right.page.Data(), page.Data(), TMVRBTreePage::kHeaderSize);
  right.page.SetIsRoot(false);
  right.page.SetFirstRoot(false);
  right.page.SetEntryCount(static_cast<std::uint16_t>(total - keep));
  std::memcpy(right.page.Entry(0), all.data() + keep * size, static_cast<std::size_t>((total - keep) * size));
  page.SetEntryCount(static_cast<std::uint16_t>(keep));
  std::memcpy(page.Entry(0), all.data(), static_cast<std::size_t>(keep * size));

  const std::int32_t right_no = right.ref.PageNo();
  // The old link must be read before it is overwritten, as it leads to the neighbour whose left
  // link has to name the new page. Without that update a backward pass would skip the new page.
  const std::int32_t old_right = page.RightPageNo();
  right.page.SetLeftPageNo(page.PageNo());
  right.page.SetRightPageNo(old_right);
  page.SetRightPageNo(right_no);
  held.ref.MarkDirty();
  if (old_right != -1) {
    Held neighbour = Fetch(session, old_right);
    neighbour.page.SetLeftPageNo(right_no);
    neighbour.ref.MarkDirty();
  }
  // The right half begins at entry keep, past entry 0, so its first key is a real one even in an
  // inner page.
  Bytes separator = CopyOf(right.page.Key(0), key_->KeySize());
  separator.resize(separator.size() + TMVRBTreePage::kChildRefSize);
  StoreLE<std::int32_t>(separator.data() + key_->KeySize(), right_no);
  // Both pages are released before climbing, so splits that run up the tree do not pile up held
  // pages.
  held.ref.Release();
  right.ref.Release();
  // The new page belongs directly after the child that was split, hence index + 1. The left half
  // keeps its page number, so its own parent entry stays valid.
  InsertAt(session, path, level - 1, path.At(level - 1).index + 1, separator);
}

// Moves the root's entries into two new pages and turns the root into an inner page with these as
// its children. The tree becomes one level deeper, and the root page number known to the owner
// stays valid.
void TMVRBTree::SplitRoot(std::int32_t session, Held& root, const Bytes& entries, std::int32_t total) {
  // Kind and entry size are taken now, because the root is turned into an inner page further down.
  const bool leaf = root.page.IsLeaf();
  const std::int32_t size = root.page.EntrySize();
  const std::int32_t keep = total / 2;
  Held left = Add(session);
  Held right = Add(session);
  left.page.Initialize(false, leaf, false);
  right.page.Initialize(false, leaf, false);
  left.page.SetEntryCount(static_cast<std::uint16_t>(keep));
  std::memcpy(left.page.Entry(0), entries.data(), static_cast<std::size_t>(keep * size));
  right.page.SetEntryCount(static_cast<std::uint16_t>(total - keep));
  std::memcpy(right.page.Entry(0), entries.data() + keep * size,
              static_cast<std::size_t>((total - keep) * size));
  left.page.SetRightPageNo(right.ref.PageNo());
  right.page.SetLeftPageNo(left.ref.PageNo());

  // Read before Initialize rewrites the header, so the flag survives the split.
  const bool first_root = root.page.IsFirstRoot();
  root.page.Initialize(true, false, first_root);
  // The left child's key is only a placeholder, since searches in inner pages start at entry 1.
  // The right child needs its true first key, which is copied in below.
  Bytes child(static_cast<std::size_t>(key_->KeySize() + TMVRBTreePage::kChildRefSize), 0);
  StoreLE<std::int32_t>(child.data() + key_->KeySize(), left.ref.PageNo());
  root.page.InsertEntry(0, child.data());
  std::memcpy(child.data(), right.page.Key(0), static_cast<std::size_t>(key_->KeySize()));
  StoreLE<std::int32_t>(child.data() + key_->KeySize(), right.ref.PageNo());
  root.page.InsertEntry(1, child.data());
  root.ref.MarkDirty();
}

// ----------------------------------------------------------------- deletion

void TMVRBTree::Delete(std::int32_t session, const std::uint8_t* key, const std::uint8_t* leaf_data) {
  RequireRoot(20118);
  const std::uint8_t* reference = key_->LeafDataIsReference() ? leaf_data : nullptr;
  TMVRKeyPath path;
  if (!Find(session, key, reference, path)) {
    throw EMVRException(project_errors::kIndexKeyNotFound, "Index key not found");
  }
  {
    Held leaf = Fetch(session, path.Leaf().page_no);
    leaf.page.RemoveEntry(path.Leaf().index);
    leaf.ref.MarkDirty();
  }
  Rebalance(session, path, path.Depth() - 1);
}

// Climbs from the changed page while merges succeed, since each merge takes an entry from the
// parent and may leave that one underfull too. It stops at the first page that is full enough or
// cannot be merged.
void TMVRBTree::Rebalance(std::int32_t session, TMVRKeyPath& path, std::int32_t level) {
  for (; level > 0; --level) {
    Held held = Fetch(session, path.At(level).page_no);
    if (held.page.EntryCount() > 0 && !held.page.Underflows()) return;
    // MergeLeft returns false only before it has changed anything, so the held page can still be
    // passed to MergeRight. An empty page merges with whichever neighbour exists, as the size
    // check applies only to pages with entries.
    if (!MergeLeft(session, path, level, held) && !MergeRight(session, path, level, held)) return;
  }
  CollapseRoot(session);
}

// Appends the page's entries to its left neighbour, takes the page out of the sibling chain, frees
// it and removes its parent entry. On success the held reference has been released.
bool TMVRBTree::MergeLeft(std::int32_t session, TMVRKeyPath& path, std::int32_t level, Held& held) {
  TMVRBTreePage& page = held.page;
  const std::int32_t left_no = page.LeftPageNo();
  if (left_no == -1) return false;
  Held left = Fetch(session, left_no);
  CheckLevelKind(left.page, page.IsLeaf());
  const std::int32_t count = page.EntryCount();
  const std::int32_t present = left.page.EntryCount();
  const std::int32_t size = page.EntrySize();
  if (count > 0 && !(std::int64_t{present + count} * size + TMVRBTreePage::kHeaderSize + left.page.GapSize() <
                     store_.PageDataSize())) {
    return false;
  }
  // The first key of an inner page has no meaning until now, but behind the neighbour's entries it
  // becomes an ordinary separator. It must therefore be filled with the smallest key below it
  // before the copy.
  if (!page.IsLeaf() && count > 0) FillFirstKey(session, held);
  std::memcpy(left.page.Entry(present), page.Entry(0), static_cast<std::size_t>(count * size));
  left.page.SetEntryCount(static_cast<std::uint16_t>(present + count));
  const std::int32_t right_no = page.RightPageNo();
  left.page.SetRightPageNo(right_no);
  left.ref.MarkDirty();
  if (right_no != -1) {
    Held right = Fetch(session, right_no);
    right.page.SetLeftPageNo(left_no);
    right.ref.MarkDirty();
  }
  // The number is saved because the view may not be used once the reference is released.
  const std::int32_t removed = page.PageNo();
  held.ref.Release();
  left.ref.Release();
  store_.RemovePage(session, removed);
  RemoveAbsorbedChild(session, path, level - 1);
  return true;
}

// The child at the path's entry of `level` was emptied into its left
// neighbour. Removing entry 0 of a node moves the node's lower bound up to
// its next key, which becomes the separator of the nearest ancestor that
// does not enter through its own entry 0.
void TMVRBTree::RemoveAbsorbedChild(std::int32_t session, TMVRKeyPath& path, std::int32_t level) {
  Held parent = Fetch(session, path.At(level).page_no);
  const std::int32_t index = path.At(level).index;
  const std::int32_t count = parent.page.EntryCount();
  if (parent.page.IsLeaf()) throw EMVRException(20024, "Internal index error");
  if (index < 0 || index >= count || parent.page.ChildPageNo(index) != path.At(level + 1).page_no) {
    parent.page.RaiseMalformed("parent entry does not point to its child");
  }
  // Dropping a later entry simply widens the range of the entry before it, which leads to the left
  // neighbour. If it was the only entry the page becomes empty, and Rebalance merges it away at
  // the next level.
  if (index > 0 || count == 1) {
    parent.page.RemoveEntry(index);
    parent.ref.MarkDirty();
    return;
  }
  // Copied before the removal shifts the entries. If the keys at entries 1 and 2 are 30 and 50 and
  // an ancestor leads here with 20, that ancestor's key becomes 30, so a search for 25 now goes to
  // the left neighbour that took over the entries.
  const Bytes lower_bound = CopyOf(parent.page.Key(1), key_->KeySize());
  parent.page.RemoveEntry(0);
  parent.ref.MarkDirty();
  parent.ref.Release();
  for (std::int32_t up = level - 1; up >= 0; --up) {
    const std::int32_t at = path.At(up).index;
    // An entry 0 has no key that is compared, so the bound has to be set further up.
    if (at == 0) continue;
    Held ancestor = Fetch(session, path.At(up).page_no);
    if (at >= ancestor.page.EntryCount()) ancestor.page.RaiseMalformed("path outside the page");
    std::memcpy(ancestor.page.Key(at), lower_bound.data(), lower_bound.size());
    ancestor.ref.MarkDirty();
    return;
  }
}

// Puts the page's entries in front of those of its right neighbour and frees the page. Unlike
// MergeLeft it lowers the start of the surviving page, so the separator leading to that page has
// to be lowered as well.
bool TMVRBTree::MergeRight(std::int32_t session, TMVRKeyPath& path, std::int32_t level, Held& held) {
  TMVRBTreePage& page = held.page;
  const std::int32_t right_no = page.RightPageNo();
  if (right_no == -1) return false;
  Held right = Fetch(session, right_no);
  CheckLevelKind(right.page, page.IsLeaf());
  const std::int32_t count = page.EntryCount();
  const std::int32_t present = right.page.EntryCount();
  const std::int32_t size = page.EntrySize();
  if (count > 0 &&
      !(std::int64_t{present + count} * size + TMVRBTreePage::kHeaderSize + right.page.GapSize() <
        store_.PageDataSize())) {
    return false;
  }
  // Stays empty when the page has no entries: nothing moves then, and a separator above another
  // parent can keep its value.
  Bytes moved_min;
  if (count > 0) {
    if (!page.IsLeaf()) FillFirstKey(session, held);
    moved_min = CopyOf(page.Key(0), key_->KeySize());
  }
  // The neighbour's entry 0 is about to move to position count, where its key will be compared, so
  // it needs a real value first.
  if (!right.page.IsLeaf() && present > 0) FillFirstKey(session, right);
  // Source and target overlap within one page, hence memmove. The shift must come before the copy,
  // which would otherwise overwrite the neighbour's first entries.
  std::memmove(right.page.Entry(count), right.page.Entry(0), static_cast<std::size_t>(present * size));
  std::memcpy(right.page.Entry(0), page.Entry(0), static_cast<std::size_t>(count * size));
  right.page.SetEntryCount(static_cast<std::uint16_t>(present + count));
  const std::int32_t left_no = page.LeftPageNo();
  right.page.SetLeftPageNo(left_no);
  right.ref.MarkDirty();
  if (left_no != -1) {
    Held left = Fetch(session, left_no);
    left.page.SetRightPageNo(right_no);
    left.ref.MarkDirty();
  }
  const std::int32_t removed = page.PageNo();
  held.ref.Release();
  right.ref.Release();
  store_.RemovePage(session, removed);

  const std::int32_t parent_level = level - 1;
  Held parent = Fetch(session, path.At(parent_level).page_no);
  const std::int32_t index = path.At(parent_level).index;
  const std::int32_t parent_count = parent.page.EntryCount();
  if (parent.page.IsLeaf()) throw EMVRException(20024, "Internal index error");
  if (index < 0 || index >= parent_count || parent.page.ChildPageNo(index) != removed) {
    parent.page.RaiseMalformed("parent entry does not point to its child");
  }
  // With keys 20 and 40 at entries 1 and 2 and the child at 1 removed, entry 2 takes over 20 and
  // entry 1 is then dropped. If the child was at 0, its placeholder key moves along and ends at
  // entry 0 again, where it is not compared.
  if (index + 1 < parent_count) {
    if (parent.page.ChildPageNo(index + 1) != right_no) parent.page.RaiseMalformed("sibling link");
    // The sibling now starts where the removed child started.
    std::memcpy(parent.page.Key(index + 1), parent.page.Key(index),
                static_cast<std::size_t>(key_->KeySize()));
  } else if (!moved_min.empty()) {
    // The neighbour hangs under another parent: lower the separator that
    // leads to it so that the moved keys are found there.
    for (std::int32_t up = parent_level - 1; up >= 0; --up) {
      Held ancestor = Fetch(session, path.At(up).page_no);
      const std::int32_t at = path.At(up).index;
      // An ancestor entered through its last entry does not lead to the neighbour. The first one
      // with a further entry does, and the key of that next entry separates the two subtrees.
      if (at < ancestor.page.EntryCount() - 1) {
        std::memcpy(ancestor.page.Key(at + 1), moved_min.data(), moved_min.size());
        ancestor.ref.MarkDirty();
        break;
      }
    }
  }
  parent.page.RemoveEntry(index);
  parent.ref.MarkDirty();
  return true;
}

// Replaces the placeholder key of an inner page with the smallest key stored below its first
// child. Needed whenever entry 0 is about to move to a later position.
void TMVRBTree::FillFirstKey(std::int32_t session, Held& held) {
  const Bytes smallest = SubtreeMin(session, held.page.ChildPageNo(0));
  std::memcpy(held.page.Key(0), smallest.data(), smallest.size());
  held.ref.MarkDirty();
}

std::vector<std::uint8_t> TMVRBTree::SubtreeMin(std::int32_t session, std::int32_t page_no) {
  Bytes entry = SubtreeMinEntry(session, page_no);
  entry.resize(static_cast<std::size_t>(key_->KeySize()));
  return entry;
}

// Follows entry 0 down to a leaf and returns a copy, so no page stays held. There is no path here
// to limit the descent, so the loop itself is bounded by the maximum depth.
std::vector<std::uint8_t> TMVRBTree::SubtreeMinEntry(std::int32_t session, std::int32_t page_no) {
  for (std::int32_t depth = 0; depth < TMVRKeyPath::kMaxDepth; ++depth) {
    Held held = Fetch(session, page_no);
    if (held.page.EntryCount() == 0) held.page.RaiseMalformed("empty page below an inner node");
    if (held.page.IsLeaf()) return CopyOf(held.page.Entry(0), held.page.EntrySize());
    page_no = held.page.ChildPageNo(0);
  }
  throw EMVRException(project_errors::kIndexTreeTooDeep, "Index tree deeper than %d levels at page %d",
                      {TMVRKeyPath::kMaxDepth, page_no});
}

// Removes levels that no longer branch. A root with a single child takes over that child's
// content, and the loop repeats because the new content may again have only one child.
void TMVRBTree::CollapseRoot(std::int32_t session) {
  for (std::int32_t depth = 0; depth < TMVRKeyPath::kMaxDepth; ++depth) {
    Held root = Fetch(session, root_page_no_);
    if (root.page.IsLeaf() || root.page.EntryCount() > 1) return;
    const bool first_root = root.page.IsFirstRoot();
    // An inner root that lost its last child becomes an empty leaf, the same form CreateRoot gives
    // a new tree.
    if (root.page.EntryCount() == 0) {
      root.page.Initialize(true, true, first_root);
      root.ref.MarkDirty();
      return;
    }
    const std::int32_t child_no = root.page.ChildPageNo(0);
    {
      Held child = Fetch(session, child_no);
      // The whole page is copied, entries and header alike, so the root flags and links must be
      // restored afterwards. The pages below are named by the copied entries and need no change.
      std::memcpy(root.page.Data(), child.page.Data(), static_cast<std::size_t>(store_.PageDataSize()));
    }
    root.page.SetIsRoot(true);
    root.page.SetFirstRoot(first_root);
    root.page.SetLeftPageNo(-1);
    root.page.SetRightPageNo(-1);
    root.ref.MarkDirty();
    root.ref.Release();
    store_.RemovePage(session, child_no);
  }
}

// ------------------------------------------------------------ whole tree

void TMVRBTree::CollectPages(std::int32_t session, std::int32_t page_no, std::int32_t depth,
                             std::vector<std::int32_t>& pages, std::unordered_set<std::int32_t>& seen) {
  if (depth >= TMVRKeyPath::kMaxDepth) {
    throw EMVRException(project_errors::kIndexTreeTooDeep, "Index tree deeper than %d levels at page %d",
                        {TMVRKeyPath::kMaxDepth, page_no});
  }
  if (!seen.insert(page_no).second) {
    throw EMVRException(project_errors::kIndexPageRevisited, "Index page %d is linked twice", {page_no});
  }
  std::vector<std::int32_t> children;
  {
    Held held = Fetch(session, page_no);
    if (!held.page.IsLeaf()) {
      for (std::int32_t i = 0; i < held.page.EntryCount(); ++i) children.push_back(held.page.ChildPageNo(i));
    }
  }
  for (std::int32_t child : children) CollectPages(session, child, depth + 1, pages, seen);
  pages.push_back(page_no);
}

void TMVRBTree::FreeTree(std::int32_t session) {
  if (root_page_no_ < 0) return;
  std::vector<std::int32_t> pages;
  std::unordered_set<std::int32_t> seen;
  // The list is complete before the first page is removed, so a malformed tree raises its error
  // while all pages are still in place.
  CollectPages(session, root_page_no_, 0, pages, seen);
  for (std::int32_t page : pages) store_.RemovePage(session, page);
  root_page_no_ = -1;
}

void TMVRBTree::ClearTree(std::int32_t session) {
  RequireRoot(20118);
  std::vector<std::int32_t> pages;
  std::unordered_set<std::int32_t> seen;
  CollectPages(session, root_page_no_, 0, pages, seen);
  for (std::int32_t page : pages) {
    if (page != root_page_no_) store_.RemovePage(session, page);
  }
  Held root = Fetch(session, root_page_no_);
  // The flag is read as an argument, before Initialize overwrites the header that holds it.
  root.page.Initialize(true, true, root.page.IsFirstRoot());
  root.ref.MarkDirty();
}

}  // namespace mvr

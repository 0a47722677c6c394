/*
 * Finds, walks and numbers the entries of a B-tree whose leaves pair each key with a record ID. A
 * move starts from a key path, the page and entry index at each level from the root down, taken
 * from an edge of the tree, from the position cache or from a search by key and record ID. Walk
 * shifts that path by one entry, and Deliver then reads the record the entry names and refills the
 * cache. Page links are checked against the path or the neighbouring page on the way, so a damaged
 * tree raises an error instead of sending a walk in circles.
 */
#include "engine/core/index/record_index.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

// Upper bound of pages one search may visit (see TMVRBTree::Find).
constexpr std::int32_t kSearchPageBudget = 65536;

[[noreturn]] void RaiseRevisited(std::int32_t page_no) {
  throw EMVRException(project_errors::kIndexPageRevisited, "Index page %d is linked twice", {page_no});
}

// Slot i receives the ID of leaf entry i, so an index taken from a key path can be used on the
// copy directly.
void CopyRecordIDs(const TMVRBTreePage& leaf, std::vector<TMVRRecordID>& ids) {
  ids.resize(leaf.EntryCount());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ids[i] = TMVRRecordID::Load(leaf.Reference(static_cast<std::int32_t>(i)));
  }
}

bool PathHolds(const TMVRKeyPath& path, std::int32_t levels, std::int32_t page_no) {
  for (std::int32_t i = 0; i < levels; ++i) {
    if (path.At(i).page_no == page_no) return true;
  }
  return false;
}

}  // namespace

// The base class is built first and takes the key definition over; record_key_ is only a typed
// pointer to that same object and must not be freed here.
TMVRBTreeRecordIndex::TMVRBTreeRecordIndex(TMVRBTreePageStore& store, const TMVRIndexDef& definition,
                                           const TMVRBaseFieldManager* fields, TMVRBaseRecordManager& records,
                                           const TMVRTextCollation& collation)
    : TMVRBTree(store, std::make_unique<TMVRRecordKeyRef>(definition, fields, collation)),
      record_key_(static_cast<TMVRRecordKeyRef*>(const_cast<TMVRBTreeKeyRef*>(&KeyDef()))),
      records_(records) {
  definition_.Assign(definition);
  SetRoot(definition.RootPageNo);
}

// ------------------------------------------------------------- walking

TMVRBTree::Held TMVRBTreeRecordIndex::FetchOnPath(std::int32_t session, const TMVRKeyPath& path,
                                                  std::int32_t page_no) {
  // The path holds the pages above the one wanted. Meeting one of them again means a child link
  // leads back up, which would make the descent endless.
  if (PathHolds(path, path.Depth(), page_no)) RaiseRevisited(page_no);
  Held held = Fetch(session, page_no);
  // An empty path means the root is being fetched. Only the root may have no entries, which is how
  // an empty index looks; further down, callers rely on at least one entry.
  if (!path.Empty()) {
    if (held.page.IsRoot()) held.page.RaiseMalformed("root flag below the root");
    if (held.page.EntryCount() == 0) held.page.RaiseMalformed("empty page below the root");
  }
  return held;
}

TMVRBTree::Held TMVRBTreeRecordIndex::FetchChild(std::int32_t session, const TMVRKeyPath& path,
                                                 std::int32_t page_no, bool leaf) {
  // The caller knows from the depth whether a leaf must come next, as all leaves lie on the same
  // level.
  Held held = FetchOnPath(session, path, page_no);
  if (held.page.IsLeaf() != leaf) held.page.RaiseMalformed("leaf and inner pages mixed on one level");
  return held;
}

bool TMVRBTreeRecordIndex::FirstEntry(std::int32_t session, TMVRKeyPath& path) {
  // Edge makes the descent, but fetches through FetchOnPath, so it gets the same checks against
  // the pages above as a search does.
  return Edge(path, Side::kLeft, 20115, [&](const TMVRKeyPath& above, std::int32_t page_no) {
    return FetchOnPath(session, above, page_no);
  });
}

bool TMVRBTreeRecordIndex::LastEntry(std::int32_t session, TMVRKeyPath& path) {
  return Edge(path, Side::kRight, 20116, [&](const TMVRKeyPath& above, std::int32_t page_no) {
    return FetchOnPath(session, above, page_no);
  });
}

bool TMVRBTreeRecordIndex::NextEntry(std::int32_t session, TMVRKeyPath& path) {
  if (path.Empty()) throw EMVRException(20069, "Index error: invalid position");
  return Walk(session, path, Side::kRight, nullptr, nullptr);
}

bool TMVRBTreeRecordIndex::PriorEntry(std::int32_t session, TMVRKeyPath& path) {
  if (path.Empty()) throw EMVRException(20069, "Index error: invalid position");
  return Walk(session, path, Side::kLeft, nullptr, nullptr);
}

// One entry along the leaves. Crossing into another page, the new page at
// each level must be the one the (moved) parent entry names, the old page's
// neighbour link must name it too and its own link must point back: so a
// walk retraces the tree's structure and a damaged chain is reported where
// it breaks.
bool TMVRBTreeRecordIndex::Walk(std::int32_t session, TMVRKeyPath& path, Side side, TMVRRecordID* id,
                                std::vector<TMVRRecordID>* leaf_ids) {
  const bool right = side == Side::kRight;
  const std::int32_t leaf_level = path.Depth() - 1;
  {
    Held leaf = Fetch(session, path.Leaf().page_no);
    if (!leaf.page.IsLeaf()) leaf.page.RaiseMalformed("path does not end in a leaf");
    const std::int32_t count = leaf.page.EntryCount();
    const std::int32_t index = path.Leaf().index;
    if (index < 0 || index >= count) throw EMVRException(20069, "Index error: invalid position");
    // The path may come from a cache or an earlier step, so its count is renewed from the page
    // before anything is decided by it.
    path.Leaf().count = count;
    // With 5 entries, a step right from index 3 ends at 4 within this leaf; from index 4 it has to
    // cross into the next page.
    if (right ? index + 1 < count : index > 0) {
      path.Leaf().index = right ? index + 1 : index - 1;
      if (id != nullptr) *id = TMVRRecordID::Load(leaf.page.Reference(path.Leaf().index));
      if (leaf_ids != nullptr) CopyRecordIDs(leaf.page, *leaf_ids);
      return true;
    }
  }
  // The level whose entry can still move in this direction; everything below it is replaced. A
  // negative level means the end of the index: the path keeps its position, and neither id nor
  // leaf_ids is filled.
  const std::int32_t level = path.MovableLevel(right);
  if (level < 0) return false;

  // The crossing works on a copy, so an error halfway down leaves the caller's path on its old
  // entry.
  TMVRKeyPath moved = path;
  moved.At(level).index += right ? 1 : -1;
  // In a tree of three levels where only the root entry can move, level 0 steps first, then level
  // 1 and level 2 are each replaced by the neighbour of the page they held.
  for (std::int32_t depth = level + 1; depth <= leaf_level; ++depth) {
    std::int32_t named;
    {
      const TMVRKeyPath::Level& parent_at = moved.At(depth - 1);
      Held parent = Fetch(session, parent_at.page_no);
      if (parent.page.IsLeaf() || parent_at.index < 0 || parent_at.index >= parent.page.EntryCount()) {
        parent.page.RaiseMalformed("path outside the page");
      }
      named = parent.page.ChildPageNo(parent_at.index);
    }
    // This level has not been replaced yet, so it still names the page being left, whose neighbour
    // link is needed next.
    const std::int32_t old_page = moved.At(depth).page_no;
    std::int32_t neighbour;
    {
      Held old = Fetch(session, old_page);
      neighbour = right ? old.page.RightPageNo() : old.page.LeftPageNo();
      // The parent has named a further page, so a chain that ends here is an error and not the end
      // of the index.
      if (neighbour == -1) throw EMVRException(right ? 20070 : 20071, "Index error: invalid page number");
      if (neighbour != named) old.page.RaiseMalformed("neighbour link disagrees with the parent");
    }
    // Cut down to the levels above the new page, since FetchChild checks the page against its
    // ancestors and takes the path's being non-empty as "below the root".
    TMVRKeyPath above = moved;
    while (above.Depth() > depth) above.Pop();
    Held next = FetchChild(session, above, neighbour, depth == leaf_level);
    if ((right ? next.page.LeftPageNo() : next.page.RightPageNo()) != old_page) {
      next.page.RaiseMalformed("neighbour link does not point back");
    }
    const std::int32_t next_count = next.page.EntryCount();
    // A page is entered at its first entry going right and at its last going left. The last index
    // cannot be -1, because FetchOnPath refuses empty pages below the root.
    moved.At(depth) = TMVRKeyPath::Level{neighbour, right ? 0 : next_count - 1, next_count};
    if (depth == leaf_level && id != nullptr) {
      *id = TMVRRecordID::Load(next.page.Reference(moved.At(depth).index));
    }
    if (depth == leaf_level && leaf_ids != nullptr) CopyRecordIDs(next.page, *leaf_ids);
  }
  path = moved;
  return true;
}

TMVRRecordID TMVRBTreeRecordIndex::RecordIDAt(std::int32_t session, const TMVRKeyPath& path) {
  std::uint8_t reference[TMVRRecordKeyRef::kLeafDataSize];
  ReadEntry(session, path, nullptr, reference, 20068);
  return TMVRRecordID::Load(reference);
}

// ------------------------------------------------------------ searching

bool TMVRBTreeRecordIndex::FindRecordKey(std::int32_t session, const TMVRRecordID& id, TMVRKeyPath& path,
                                         std::span<const std::uint8_t> record) {
  // On success the path leads to the entry of exactly this record; when it is not found the path
  // is empty again. The record must hold the values the entry was stored with, since the key is
  // built from them.
  RequireRoot(20124);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(record_key_->KeySize()));
  record_key_->BuildKey(record, key.data());
  path.Clear();
  std::int32_t budget = kSearchPageBudget;
  return FindIn(session, RootPageNo(), key.data(), id, path, budget);
}

// Depth-first search through the children that may hold the key. Equal keys can spread over
// several pages, so one descent is not enough to say that a record is absent.
bool TMVRBTreeRecordIndex::FindIn(std::int32_t session, std::int32_t page_no, const std::uint8_t* key,
                                  const TMVRRecordID& id, TMVRKeyPath& path, std::int32_t& budget) {
  // The budget is shared by the whole recursion, so it limits the pages visited in total: 65536
  // visits pass and the next one raises.
  if (--budget < 0) {
    throw EMVRException(project_errors::kIndexSearchTooLong, "Index search visits more than %d pages",
                        {kSearchPageBudget});
  }
  // The child numbers are copied out so that the recursion runs after the block has let go of this
  // page.
  std::vector<std::int32_t> children;
  std::int32_t first = 0;
  std::int32_t count = 0;
  {
    Held held = FetchOnPath(session, path, page_no);
    count = held.page.EntryCount();
    if (held.page.IsLeaf()) {
      std::int32_t position = 0;
      if (!SearchLeaf(session, held.page, key, id, position)) return false;
      path.Push(page_no, position, count);
      return true;
    }
    if (count == 0) held.page.RaiseMalformed("inner page without entries");
    // The search starts at entry 1, as entry 0 takes everything below entry 1's key. With keys 10,
    // 20, 30 at entries 1 to 3, key 25 gives position 3 and only child 2 is searched.
    auto result = held.page.Search(key, nullptr, 1, TMVRBTreePage::SearchMode::kFirstEqual);
    // The child before the first equal key is included, because it may end with the same key. In
    // the example above, key 20 is found at position 2, so children 1 and 2 are searched.
    first = result.position - 1;
    std::int32_t last = first;
    if (result.found) {
      last = result.position;
      while (last + 1 < count && record_key_->CompareKeys(key, held.page.Key(last + 1)) == 0) ++last;
    }
    for (std::int32_t i = first; i <= last; ++i) children.push_back(held.page.ChildPageNo(i));
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Pushed before the recursion, which checks the child against it, and popped on failure so
    // that the next sibling sees its ancestors only.
    path.Push(page_no, first + static_cast<std::int32_t>(i), count);
    if (FindIn(session, children[i], key, id, path, budget)) return true;
    path.Pop();
  }
  return false;
}

// Binary search with truncated ties resolved and the record ID as the last
// tie-break; a leaf stored out of that order is then scanned for the record
// among the entries whose key the search calls equal.
bool TMVRBTreeRecordIndex::SearchLeaf(std::int32_t session, const TMVRBTreePage& leaf,
                                      const std::uint8_t* key, const TMVRRecordID& id,
                                      std::int32_t& position) {
  std::uint8_t reference[TMVRRecordKeyRef::kLeafDataSize];
  // The ID is brought into its stored form, so that the tie-break compares the same bytes that
  // order the entries in the leaf.
  id.Store(reference);
  std::int32_t lo = 0;
  std::int32_t hi = leaf.EntryCount() - 1;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const TMVRRecordID entry = TMVRRecordID::Load(leaf.Reference(mid));
    // The entry's ID and the record manager are passed along because a truncated key may need the
    // record itself to settle the order.
    int order = record_key_->CompareKeys(key, leaf.Key(mid), &entry, nullptr, session, true, &records_);
    if (order == 0) order = TMVRBTreeKeyRef::CompareReferences(reference, leaf.Reference(mid), 6);
    if (order == 0) {
      position = mid;
      return true;
    }
    (order < 0 ? hi : lo) = order < 0 ? mid - 1 : mid + 1;
  }
  // Reached for each record missing from this leaf too, so a miss costs a pass over all its
  // entries. The ID is compared first; the key is compared without reading records.
  for (std::int32_t i = 0; i < leaf.EntryCount(); ++i) {
    if (TMVRRecordID::Load(leaf.Reference(i)) == id && record_key_->CompareKeys(key, leaf.Key(i)) == 0) {
      position = i;
      return true;
    }
  }
  return false;
}

// Negative when the key sorts before the entry, positive when after it. Ties of truncated keys are
// settled through the entry's record, which the page search in Seek does not do.
int TMVRBTreeRecordIndex::CompareWithEntry(std::int32_t session, const std::uint8_t* key,
                                           const TMVRKeyPath& path) {
  std::vector<std::uint8_t> entry(static_cast<std::size_t>(record_key_->KeySize()));
  std::uint8_t reference[TMVRRecordKeyRef::kLeafDataSize];
  ReadEntry(session, path, entry.data(), reference, 20068);
  const TMVRRecordID id = TMVRRecordID::Load(reference);
  return record_key_->CompareKeys(key, entry.data(), &id, nullptr, session, true, &records_);
}

// Lands near the key, then walks in the search direction to the first entry
// beyond it (or at it, when inclusive).
bool TMVRBTreeRecordIndex::Seek(std::int32_t session, const std::uint8_t* key, bool forward, bool inclusive,
                                TMVRKeyPath& path) {
  path.Clear();
  std::int32_t page_no = RootPageNo();
  std::int32_t start = 0;
  std::int32_t count = 0;
  for (;;) {
    Held held = FetchOnPath(session, path, page_no);
    count = held.page.EntryCount();
    // Going forward the search aims at the first of several equal keys, going backward at the
    // last, so that the walk afterwards meets all of them.
    const auto mode =
        forward ? TMVRBTreePage::SearchMode::kFirstEqual : TMVRBTreePage::SearchMode::kLastEqual;
    if (held.page.IsLeaf()) {
      auto result = held.page.Search(key, nullptr, 0, mode);
      // With leaf keys 10, 20, 30 and key 25 the position is 2: forward starts there at 30,
      // backward one before it at 20. The result may lie outside the leaf, at count or at -1.
      start = forward || result.found ? result.position : result.position - 1;
      break;
    }
    if (count == 0) held.page.RaiseMalformed("inner page without entries");
    auto result = held.page.Search(key, nullptr, 1, mode);
    // With keys 10, 20, 20 at entries 1 to 3, key 20 leads forward into child 1, which may end
    // with a 20, and backward into child 3. Key 15 leads into child 1 either way.
    const std::int32_t index = forward || !result.found ? result.position - 1 : result.position;
    path.Push(page_no, index, count);
    page_no = held.page.ChildPageNo(index);
  }
  // Only an empty root gets here with no entries, so there is nothing to find in either direction.
  if (count == 0) return false;
  // Outside the leaf: stand on its end entry and let the first step leave it.
  const bool outside = start < 0 || start >= count;
  // For example, a forward start of 3 in a leaf of 3 entries stands on entry 2, and NextEntry then
  // moves to the first entry of the next leaf.
  path.Push(page_no, outside ? (forward ? count - 1 : 0) : start, count);
  if (outside && !(forward ? NextEntry(session, path) : PriorEntry(session, path))) return false;
  // The landing place rests on the stored keys alone, so each entry is compared again in full
  // until one qualifies.
  for (;;) {
    const int order = CompareWithEntry(session, key, path);
    // Going forward from key 20 over entries 20, 20, 30, an inclusive search stops at the first 20
    // and an exclusive one at 30.
    if (inclusive ? (forward ? order <= 0 : order >= 0) : (forward ? order < 0 : order > 0)) return true;
    if (!(forward ? NextEntry(session, path) : PriorEntry(session, path))) return false;
  }
}

// ----------------------------------------------------------- navigation

void TMVRBTreeRecordIndex::RequireBuffer(const TMVRGetRecordRequest& request) const {
  // The buffer serves both ways: it brings the values the key is built from and receives the
  // record delivered.
  if (request.RecordBuffer.empty()) throw EMVRException(10016, "Nil pointer occured");
}

void TMVRBTreeRecordIndex::Deliver(std::int32_t session, TMVRGetRecordRequest& request,
                                   const TMVRKeyPath& path, std::int32_t change_count,
                                   TMVRIndexPositionCache* cache) {
  Deliver(session, request, path, RecordIDAt(session, path), change_count, cache);
}

void TMVRBTreeRecordIndex::Deliver(std::int32_t session, TMVRGetRecordRequest& request,
                                   const TMVRKeyPath& path, const TMVRRecordID& id, std::int32_t change_count,
                                   TMVRIndexPositionCache* cache) {
  request.Bof = false;
  request.Eof = false;
  request.RecordID = id;
  const TMVRGetMode mode = request.GetMode;
  // The record manager is to read the very record the index has chosen, not to move on from it.
  // The caller's mode is put back on success and on error alike.
  request.GetMode = TMVRGetMode::kCurrent;
  try {
    records_.GetRecord(session, request);
  } catch (...) {
    request.GetMode = mode;
    throw;
  }
  request.GetMode = mode;
  // Filled only after the record was read, so a failed read does not leave the cache at a record
  // the caller never received.
  if (cache != nullptr) cache->Fill(IndexID(), id, change_count, path);
}

void TMVRBTreeRecordIndex::GetRecordByIndex(std::int32_t session, TMVRGetRecordRequest& request,
                                            std::int32_t change_count, TMVRIndexPositionCache* cache) {
  if (request.GetMode == TMVRGetMode::kCurrent) {
    throw EMVRException(20053, "Invalid 'get record' mode for index: grmCurrent");
  }
  if (RootPageNo() < 0) throw EMVRException(20123, "Invalid page number");
  RequireBuffer(request);
  TMVRKeyPath path;
  bool positioned = false;
  // At either end the flag alone decides which edge is taken, whatever the mode; Bof wins when
  // both are set. The edge entry is itself the target, so no step follows.
  if (request.Bof || request.Eof) {
    positioned = request.Bof ? FirstEntry(session, path) : LastEntry(session, path);
  } else {
    const bool forward = request.GetMode == TMVRGetMode::kNext;
    if (cache != nullptr && cache->ValidFor(IndexID(), request.RecordID, change_count)) {
      path = cache->KeyPath;
      positioned = true;
      // A step inside the leaf the cache holds a copy of fetches no page.
      const std::int32_t next = path.Leaf().index + (forward ? 1 : -1);
      TMVRRecordID id;
      // When the copy has no entry for that index, control goes on to Walk below, starting from
      // the cached path.
      if (cache->LeafRecordAt(next, id)) {
        path.Leaf().index = next;
        Deliver(session, request, path, id, change_count, cache);
        return;
      }
    } else {
      // The buffer must still hold the current record's values, as the entry is looked up by them
      // together with the ID.
      positioned = FindRecordKey(session, request.RecordID, path, request.RecordBuffer);
    }
    if (positioned) {
      if (path.Empty()) throw EMVRException(20069, "Index error: invalid position");
      // The copy of the leaf reached is kept once the step has delivered.
      std::vector<TMVRRecordID>* leaf_ids = nullptr;
      if (cache != nullptr) {
        // Walk overwrites the copied IDs. Marking the copy as belonging to no page first keeps new
        // IDs from being taken for the old leaf's if the walk or the read raises.
        cache->LeafPageNo = -1;
        leaf_ids = &cache->LeafRecordIDs;
      }
      TMVRRecordID id;
      // At the end of the index the record ID and the buffer stay as they were; only the result
      // and the two flags change.
      if (!Walk(session, path, forward ? Side::kRight : Side::kLeft, &id, leaf_ids)) {
        request.Result = forward ? TMVRGetResult::kEof : TMVRGetResult::kBof;
        request.Bof = !forward;
        request.Eof = forward;
        return;
      }
      Deliver(session, request, path, id, change_count, cache);
      if (cache != nullptr) cache->LeafPageNo = path.Leaf().page_no;
      return;
    }
  }
  // Either the index is empty or the current record's entry was not found. The buffer is
  // untouched, so GetNearestRecord can still build its key from it.
  if (!positioned) {
    request.Result = TMVRGetResult::kNone;
    return;
  }
  // Only the first and last record arrive here; a step from a current record has returned above.
  Deliver(session, request, path, change_count, cache);
}

void TMVRBTreeRecordIndex::GetNearestRecord(std::int32_t session, TMVRGetRecordRequest& request,
                                            std::int32_t change_count, TMVRIndexPositionCache* cache) {
  if (RootPageNo() < 0) throw EMVRException(20293, "Invalid page number");
  RequireBuffer(request);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(record_key_->KeySize()));
  // The buffer is overwritten by the record delivered; the key comparisons
  // need the vanished record's values until then.
  const std::vector<std::uint8_t> vanished(request.RecordBuffer.begin(), request.RecordBuffer.end());
  record_key_->BuildKey(vanished, key.data());
  // Any mode other than kNext searches backward.
  const bool forward = request.GetMode == TMVRGetMode::kNext;
  TMVRKeyPath path;
  if (!SeekNearest(session, key.data(), forward, path)) {
    request.Result = forward ? TMVRGetResult::kEof : TMVRGetResult::kBof;
    request.Bof = !forward;
    request.Eof = forward;
    return;
  }
  Deliver(session, request, path, change_count, cache);
}

// ------------------------------------------------------- record numbers

std::int64_t TMVRBTreeRecordIndex::RecordIDToRecNo(std::int32_t session, const TMVRRecordID& id,
                                                   std::span<const std::uint8_t> record) {
  // The number is the entry's place in its own leaf plus the entries of all leaves to the left.
  // Index 2 in the third leaf, after leaves of 10 and 8 entries, gives 3 + 8 + 10 = 21. The cost
  // therefore grows with the distance from the start.
  TMVRKeyPath path;
  if (!FindRecordKey(session, id, path, record)) return -1;
  std::int64_t number = std::int64_t{path.Leaf().index} + 1;
  // The starting leaf counts as seen, so a chain leading back to it is reported as well.
  std::unordered_set<std::int32_t> seen{path.Leaf().page_no};
  std::int32_t page_no = path.Leaf().page_no;
  for (;;) {
    std::int32_t left;
    {
      Held held = Fetch(session, page_no);
      left = held.page.LeftPageNo();
    }
    if (left == -1) return number;
    if (!seen.insert(left).second) RaiseRevisited(left);
    Held held = Fetch(session, left);
    if (!held.page.IsLeaf() || held.page.RightPageNo() != page_no) {
      held.page.RaiseMalformed("neighbour link does not point back");
    }
    number = CheckedAdd<std::int64_t>(number, held.page.EntryCount(), "record number");
    page_no = left;
  }
}

TMVRRecordID TMVRBTreeRecordIndex::RecNoToRecordID(std::int32_t session, std::int64_t record_no) {
  // Numbers below 1 mean the first record, while numbers past the last one raise at the end.
  if (record_no < 1) record_no = 1;
  TMVRKeyPath path;
  if (!FirstEntry(session, path)) throw EMVRException(20074, "Cannot retrieve record from empty index");
  std::unordered_set<std::int32_t> seen;
  std::int64_t before = 0;
  std::int32_t page_no = path.Leaf().page_no;
  // The first leaf must have no left neighbour, so the same link check holds for it with -1 as the
  // previous page.
  std::int32_t previous = -1;
  while (page_no != -1) {
    if (!seen.insert(page_no).second) RaiseRevisited(page_no);
    Held held = Fetch(session, page_no);
    if (!held.page.IsLeaf() || held.page.LeftPageNo() != previous) {
      held.page.RaiseMalformed("neighbour link does not point back");
    }
    if (previous != -1 && held.page.EntryCount() == 0) held.page.RaiseMalformed("empty page below the root");
    const std::int64_t count = held.page.EntryCount();
    // With leaves of 10 and 8 entries, record 12 is not within the first 10; in the second leaf,
    // 10 + 8 reaches it and the index is 12 - 10 - 1 = 1.
    if (before + count >= record_no) {
      return TMVRRecordID::Load(held.page.Reference(static_cast<std::int32_t>(record_no - before - 1)));
    }
    before += count;
    previous = page_no;
    page_no = held.page.RightPageNo();
  }
  throw EMVRException(20075, "Cannot set RecNo greater than RecordCount");
}

}  // namespace mvr

// The write half of TMVRBTreeRecordIndex: key changes of one record, the
// uniqueness tests, and creating, emptying and dropping the tree.
//
// Insertions place an entry by the resolving comparison (truncated ties
// settled by the records, then the record ID), so that entries lie in the
// order the reader expects. Inner separators are stored keys without record
// IDs: where several separators tie with the new key, the entry goes to the
// last candidate child whose smallest entry does not follow it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/index/record_index.h"

namespace mvr {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kReferenceSize = TMVRRecordKeyRef::kLeafDataSize;

[[noreturn]] void RaiseDuplicate(bool primary, const std::string& name) {
  if (primary) throw EMVRException(30319, "Primary Key constraint '%s' violated. Duplicate found.", {name});
  throw EMVRException(30320, "Constraint unique '%s' violated. Duplicate found.", {name});
}

[[noreturn]] void RaiseNoRoot(std::int32_t code) { throw EMVRException(code, "Invalid page number"); }

}  // namespace

// ------------------------------------------------------------ trees

void TMVRBTreeRecordIndex::CreateIndex(std::int32_t session, bool fill,
                                       const TMVRIndexBuildProgress& progress) {
  CreateRoot(session);
  definition_.RootPageNo = RootPageNo();
  if (!fill) return;
  // A private request and buffer: the caller's position is not touched, and
  // both go away on every path.
  Bytes record(static_cast<std::size_t>(record_key_->RecordBufferSize()));
  TMVRGetRecordRequest request;
  request.GetMode = TMVRGetMode::kNext;
  request.RecordBuffer = record;
  std::int64_t added = 0;
  for (records_.GetRecord(session, request); request.Result == TMVRGetResult::kDelivered;
       records_.GetRecord(session, request)) {
    // A unique tree is never filled with a repeated key.
    if (!CanInsertKey(session, record)) RaiseDuplicate(definition_.Primary, definition_.Name());
    InsertKey(session, request.RecordID, record);
    if (progress) progress(++added);
  }
}

void TMVRBTreeRecordIndex::DropIndex(std::int32_t session) {
  if (RootPageNo() < 0) RaiseNoRoot(20119);
  FreeTree(session);
  SetRoot(-1);
  definition_.RootPageNo = -1;
}

void TMVRBTreeRecordIndex::EmptyIndex(std::int32_t session) {
  if (RootPageNo() < 0) RaiseNoRoot(20120);
  ClearTree(session);
}

void TMVRBTreeRecordIndex::RebuildIndex(std::int32_t session) {
  DropIndex(session);
  CreateIndex(session, true);
}

// ------------------------------------------------------- comparisons

int TMVRBTreeRecordIndex::EntryOrder(std::int32_t session, const std::uint8_t* key,
                                     const std::uint8_t* reference, const std::uint8_t* entry) {
  const std::uint8_t* entry_reference = entry + record_key_->KeySize();
  const TMVRRecordID entry_id = TMVRRecordID::Load(entry_reference);
  const int order = record_key_->CompareKeys(key, entry, &entry_id, nullptr, session, true, &records_);
  if (order != 0) return order;
  return TMVRBTreeKeyRef::CompareReferences(reference, entry_reference, kReferenceSize);
}

// ----------------------------------------------------------- inserting

std::int32_t TMVRBTreeRecordIndex::LeafInsertPosition(std::int32_t session, const TMVRBTreePage& leaf,
                                                      const std::uint8_t* key,
                                                      const std::uint8_t* reference) {
  std::int32_t lo = 0;
  std::int32_t hi = leaf.EntryCount();
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const int order = EntryOrder(session, key, reference, leaf.Entry(mid));
    if (order == 0) {
      throw EMVRException(project_errors::kIndexDuplicateKey, "Duplicate index key in page %d",
                          {leaf.PageNo()});
    }
    (order < 0 ? hi : lo) = order < 0 ? mid : mid + 1;
  }
  return lo;
}

void TMVRBTreeRecordIndex::InsertKey(std::int32_t session, const TMVRRecordID& id,
                                     std::span<const std::uint8_t> record) {
  if (RootPageNo() < 0) RaiseNoRoot(20127);
  Bytes entry(static_cast<std::size_t>(record_key_->KeySize() + kReferenceSize));
  record_key_->BuildKey(record, entry.data());
  std::uint8_t* reference = entry.data() + record_key_->KeySize();
  id.Store(reference);
  const std::uint8_t* key = entry.data();

  TMVRKeyPath path;
  std::int32_t page_no = RootPageNo();
  for (;;) {
    Held held = FetchOnPath(session, path, page_no);
    const std::int32_t count = held.page.EntryCount();
    if (held.page.IsLeaf()) {
      const std::int32_t position = LeafInsertPosition(session, held.page, key, reference);
      path.Push(page_no, position, count);
      held.ref.Release();
      InsertAt(session, path, path.Depth() - 1, position, entry);
      return;
    }
    if (count == 0) held.page.RaiseMalformed("inner page without entries");
    const auto result = held.page.Search(key, nullptr, 1, TMVRBTreePage::SearchMode::kFirstEqual);
    const std::int32_t first = result.position - 1;
    std::int32_t last = first;
    if (result.found) {
      last = result.position;
      while (last + 1 < count && record_key_->CompareKeys(key, held.page.Key(last + 1)) == 0) ++last;
    }
    std::vector<std::int32_t> children;
    for (std::int32_t i = first; i <= last; ++i) children.push_back(held.page.ChildPageNo(i));
    held.ref.Release();
    std::int32_t chosen = first;
    for (std::int32_t i = last; i > first; --i) {
      const Bytes smallest = SubtreeMinEntry(session, children[static_cast<std::size_t>(i - first)]);
      if (EntryOrder(session, key, reference, smallest.data()) >= 0) {
        chosen = i;
        break;
      }
    }
    path.Push(page_no, chosen, count);
    page_no = children[static_cast<std::size_t>(chosen - first)];
  }
}

// ------------------------------------------------------------ deleting

// An entry stays where it is only when the new values order exactly as the
// old ones: equal full keys, and equal stored keys too. Under a collation
// with several levels two equal full values can still have truncated
// prefixes that order apart (an ignorable character cut off in one).
bool TMVRBTreeRecordIndex::SameEntryPlace(std::span<const std::uint8_t> old_record,
                                          std::span<const std::uint8_t> record) {
  if (CompareRecords(old_record, record, record_key_->PartCount()) != 0) return false;
  Bytes old_key(static_cast<std::size_t>(record_key_->KeySize()));
  Bytes new_key(old_key.size());
  record_key_->BuildKey(old_record, old_key.data());
  record_key_->BuildKey(record, new_key.data());
  return record_key_->CompareKeys(old_key.data(), new_key.data()) == 0;
}

void TMVRBTreeRecordIndex::RemoveAt(std::int32_t session, TMVRKeyPath& path) {
  {
    Held leaf = Fetch(session, path.Leaf().page_no);
    leaf.page.RemoveEntry(path.Leaf().index);
    leaf.ref.MarkDirty();
  }
  Rebalance(session, path, path.Depth() - 1);
}

void TMVRBTreeRecordIndex::DeleteKey(std::int32_t session, const TMVRRecordID& id,
                                     std::span<const std::uint8_t> record, std::int32_t missing_code) {
  if (RootPageNo() < 0) RaiseNoRoot(20127);
  TMVRKeyPath path;
  if (!FindRecordKey(session, id, path, record)) {
    throw EMVRException(missing_code, "Index error: cannot delete entry. Entry not found");
  }
  RemoveAt(session, path);
}

void TMVRBTreeRecordIndex::UpdateKey(std::int32_t session, const TMVRRecordID& id,
                                     std::span<const std::uint8_t> old_record,
                                     std::span<const std::uint8_t> record, bool delete_phase) {
  if (SameEntryPlace(old_record, record)) return;
  if (delete_phase) {
    DeleteKey(session, id, old_record, 20250);
  } else {
    InsertKey(session, id, record);
  }
}

// ---------------------------------------------------------- uniqueness

bool TMVRBTreeRecordIndex::SeekFirstNotBelow(std::int32_t session, const std::uint8_t* key, TMVRKeyPath& path,
                                             Bytes* below) {
  path.Clear();
  if (below != nullptr) below->clear();
  std::int32_t page_no = RootPageNo();
  for (;;) {
    Held held = FetchOnPath(session, path, page_no);
    const std::int32_t count = held.page.EntryCount();
    if (held.page.IsLeaf()) {
      if (count == 0) return false;
      const auto result = held.page.Search(key, nullptr, 0, TMVRBTreePage::SearchMode::kFirstEqual);
      if (below != nullptr && result.position > 0) {
        const std::uint8_t* entry = held.page.Entry(result.position - 1);
        below->assign(entry, entry + record_key_->KeySize());
      }
      if (result.position < count) {
        path.Push(page_no, result.position, count);
        return true;
      }
      path.Push(page_no, count - 1, count);
      held.ref.Release();
      return NextEntry(session, path);
    }
    if (count == 0) held.page.RaiseMalformed("inner page without entries");
    const auto result = held.page.Search(key, nullptr, 1, TMVRBTreePage::SearchMode::kFirstEqual);
    path.Push(page_no, result.position - 1, count);
    page_no = held.page.ChildPageNo(result.position - 1);
  }
}

bool TMVRBTreeRecordIndex::CanInsertKey(std::int32_t session, std::span<const std::uint8_t> record) {
  if (!definition_.Unique && !definition_.Primary) return true;
  if (RootPageNo() < 0) RaiseNoRoot(20126);
  Bytes key(static_cast<std::size_t>(record_key_->KeySize()));
  record_key_->BuildKey(record, key.data());
  TMVRKeyPath path;
  // The entries around the key: a shifted prefix between them ties with none.
  TMVRKeyGap around;
  if (SeekFirstNotBelow(session, key.data(), path, &around.below)) {
    // The entries that tie in search order lie together; a tie of full
    // truncated prefixes is settled against each one's record.
    Bytes entry(static_cast<std::size_t>(record_key_->KeySize()));
    std::uint8_t reference[kReferenceSize];
    ReadEntry(session, path, entry.data(), reference, 20068);
    around.above = entry;
    for (;;) {
      if (record_key_->CompareKeys(key.data(), entry.data()) != 0) break;
      const TMVRRecordID id = TMVRRecordID::Load(reference);
      if (record_key_->CompareKeys(key.data(), entry.data(), &id, nullptr, session, true, &records_) == 0) {
        return false;
      }
      if (!NextEntry(session, path)) break;
      ReadEntry(session, path, entry.data(), reference, 20068);
    }
  }
  // An equal value whose prefix an ignorable character shifted lies under
  // another prefix: one look for each run of significant characters a
  // prefix can hold, one truncated part at a time.
  for (std::int32_t part = 0; part < record_key_->PartCount(); ++part) {
    std::vector<Bytes> shifted = record_key_->ShiftedPrefixKeys(record, key.data(), part);
    if (record_key_->KeyParts()[static_cast<std::size_t>(part)].Descending)
      std::reverse(shifted.begin(), shifted.end());
    if (HoldsShiftedDuplicate(session, shifted, record, around)) return false;
  }
  return true;
}

// The keys come in search order. A search lands on the first entry not
// below its key; a later key below that entry ties with no entry, and so
// does a key between the two neighbours of the record's own key: most keys
// cost a comparison or two and no search.
bool TMVRBTreeRecordIndex::HoldsShiftedDuplicate(std::int32_t session, const std::vector<Bytes>& keys,
                                                 std::span<const std::uint8_t> record,
                                                 const TMVRKeyGap& around) {
  auto below = [&](const Bytes& key, const Bytes& entry) {
    return record_key_->CompareKeys(key.data(), entry.data()) < 0;
  };
  auto in_gap = [&](const Bytes& key) {
    if (around.below.empty() || record_key_->CompareKeys(key.data(), around.below.data()) <= 0) return false;
    return around.above.empty() || below(key, around.above);
  };
  bool searched = false;
  bool at_end = false;
  Bytes landed(static_cast<std::size_t>(record_key_->KeySize()));
  std::uint8_t reference[kReferenceSize];
  TMVRKeyPath path;
  for (const Bytes& key : keys) {
    if (searched && (at_end || below(key, landed))) continue;
    if (in_gap(key)) continue;
    searched = true;
    at_end = !SeekFirstNotBelow(session, key.data(), path);
    if (at_end) continue;
    ReadEntry(session, path, landed.data(), reference, 20068);
    if (HoldsEqualRecord(session, key.data(), record, path)) return true;
  }
  return false;
}

// Whether an entry from the path on that ties with `key` in search order
// belongs to a record whose full key equals `record`'s.
bool TMVRBTreeRecordIndex::HoldsEqualRecord(std::int32_t session, const std::uint8_t* key,
                                            std::span<const std::uint8_t> record, TMVRKeyPath& path) {
  Bytes entry(static_cast<std::size_t>(record_key_->KeySize()));
  Bytes other(static_cast<std::size_t>(record_key_->RecordBufferSize()));
  std::uint8_t reference[kReferenceSize];
  for (;;) {
    ReadEntry(session, path, entry.data(), reference, 20068);
    if (record_key_->CompareKeys(key, entry.data()) != 0) return false;
    TMVRGetRecordRequest request;
    request.GetMode = TMVRGetMode::kCurrent;
    request.RecordID = TMVRRecordID::Load(reference);
    request.RecordBuffer = other;
    request.Bof = false;
    request.Eof = false;
    records_.GetRecord(session, request);
    if (request.Result != TMVRGetResult::kDelivered)
      throw EMVRException(20170, "Cannot retrieve record for index");
    if (CompareRecords(record, other, record_key_->PartCount()) == 0) return true;
    if (!NextEntry(session, path)) return false;
  }
}

bool TMVRBTreeRecordIndex::CanUpdateKey(std::int32_t session, std::span<const std::uint8_t> old_record,
                                        std::span<const std::uint8_t> record) {
  if (CompareRecords(old_record, record, record_key_->PartCount()) == 0) return true;
  return CanInsertKey(session, record);
}

}  // namespace mvr

/*
 * Keeps a table's index definitions, their B-trees and the open index objects in step. GetIndex
 * opens an object on first use and holds it in open_ until it is closed; the key upkeep methods
 * pass one record change to every index and then let TakeRoot copy the tree's root page back into
 * the definition. Temporary indexes live in a page store of their own: FindOrCreateIndex makes
 * them when no index fits, and RefreshTemporaryIndexes rebuilds those whose BuildChangeCount
 * differs from the table's change count.
 */
#include "engine/core/index/index_manager.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/cursor_caches.h"
#include "engine/core/field_manager.h"

namespace mvr {

TMVRBaseIndexManager::TMVRBaseIndexManager(TMVRIndexDefs& definitions, TMVRBTreePageStore& store,
                                           const TMVRBaseFieldManager& fields, TMVRBaseRecordManager& records,
                                           const TMVRTextCollation& collation)
    : definitions_(definitions), store_(store), fields_(fields), records_(records), collation_(collation) {}

// The returned reference stays valid while open_ grows, since the vector holds pointers, but ends
// when the index is closed, rebuilt by BuildIndex, emptied or dropped.
TMVRBTreeRecordIndex& TMVRBaseIndexManager::GetIndex(std::int32_t index_id) {
  for (const auto& index : open_) {
    if (index->IndexID() == index_id) return *index;
  }
  const std::int32_t position = definitions_.IndexOfID(index_id);
  if (position < 0) throw EMVRException(20018, "Index not found");
  const TMVRIndexDef& definition = definitions_.GetIndexDef(position);
  open_.push_back(std::make_unique<TMVRBTreeRecordIndex>(StoreFor(definition), definition, &fields_, records_,
                                                         collation_));
  return *open_.back();
}

// Destroys the open object and leaves the definition in place, so a later GetIndex opens it anew.
// Does nothing when the index is not open.
void TMVRBaseIndexManager::CloseIndex(std::int32_t index_id) {
  std::erase_if(open_, [&](const auto& index) { return index->IndexID() == index_id; });
}

void TMVRBaseIndexManager::GetRecordByIndex(std::int32_t session, TMVRGetRecordRequest& request,
                                            std::int32_t change_count, TMVRIndexPositionCache* cache) {
  bool vanished = false;
  // A cache entry valid for this index, record and change count makes the extra read below
  // unnecessary.
  const bool cached = cache != nullptr && cache->ValidFor(request.IndexID, request.RecordID, change_count);
  // At Bof or Eof there is no current record whose existence could be checked.
  if (!request.Bof && !request.Eof && !cached) {
    // Works on a copy so that the caller's GetMode and Result are not overwritten by the check.
    TMVRGetRecordRequest reread = request;
    reread.GetMode = TMVRGetMode::kCurrent;
    records_.GetRecord(session, reread);
    vanished = reread.Result == TMVRGetResult::kNone;
  }
  TMVRBTreeRecordIndex& index = GetIndex(request.IndexID);
  // A record that is gone can no longer serve as the starting point, so the index is asked for the
  // nearest one instead.
  if (vanished) {
    index.GetNearestRecord(session, request, change_count, cache);
  } else {
    index.GetRecordByIndex(session, request, change_count, cache);
  }
}

// ------------------------------------------------------------ key upkeep

TMVRBTreePageStore& TMVRBaseIndexManager::StoreFor(const TMVRIndexDef& definition) {
  // Without a temporary store this throws; a temporary index is never placed in the table's own
  // store.
  if (!definition.Temporary) return store_;
  if (temporary_store_ == nullptr) {
    throw EMVRException(project_errors::kTemporaryIndexesUnavailable,
                        "Temporary indexes are not available here");
  }
  return *temporary_store_;
}

TMVRBTreeRecordIndex& TMVRBaseIndexManager::IndexAt(std::int32_t position) {
  // open_ is searched by object ID, so the position in the definition list is translated first.
  return GetIndex(definitions_.GetIndexDef(position).ObjectID());
}

// Call it once per record change, after the index has taken the change.
void TMVRBaseIndexManager::TakeRoot(std::int32_t position, const TMVRBTreeRecordIndex& index) {
  TMVRIndexDef& definition = definitions_.GetIndexDef(position);
  // An index that followed the change moves its count along by one; otherwise
  // RefreshTemporaryIndexes would find a temporary index out of date and rebuild it for nothing.
  ++definition.BuildChangeCount;
  // A tree can get a new root page when it grows or shrinks. The definition must follow, because
  // the next object opened from it starts at that page.
  if (definition.RootPageNo != index.RootPageNo()) {
    definition.RootPageNo = index.RootPageNo();
    roots_changed_ = true;
  }
}

void TMVRBaseIndexManager::InsertRecordKeys(std::int32_t session, const TMVRRecordID& id,
                                            std::span<const std::uint8_t> record) {
  for (std::int32_t i = 0; i < definitions_.Count(); ++i) {
    TMVRBTreeRecordIndex& index = IndexAt(i);
    index.InsertKey(session, id, record);
    TakeRoot(i, index);
  }
}

void TMVRBaseIndexManager::UpdateRecordKeys(std::int32_t session, const TMVRRecordID& id,
                                            std::span<const std::uint8_t> old_record,
                                            std::span<const std::uint8_t> record, bool delete_phase) {
  for (std::int32_t i = 0; i < definitions_.Count(); ++i) {
    TMVRBTreeRecordIndex& index = IndexAt(i);
    index.UpdateKey(session, id, old_record, record, delete_phase);
    // Skipped in the delete phase so that one update raises BuildChangeCount once and not twice. A
    // root moved in that phase is still noticed later, since TakeRoot compares with the object's
    // current root.
    if (!delete_phase) TakeRoot(i, index);
  }
}

// Must run while the record can still be read: its keys are worked out from its contents, which
// are fetched into the caller's buffer first.
void TMVRBaseIndexManager::DeleteRecordKeys(std::int32_t session, const TMVRRecordID& id,
                                            std::span<std::uint8_t> record) {
  TMVRGetRecordRequest reread;
  reread.GetMode = TMVRGetMode::kCurrent;
  reread.Bof = false;
  reread.Eof = false;
  reread.RecordID = id;
  reread.RecordBuffer = record;
  records_.GetRecord(session, reread);
  // Without the contents there are no keys to look for, so the indexes and their counts stay as
  // they are.
  if (reread.Result != TMVRGetResult::kDelivered) return;
  for (std::int32_t i = 0; i < definitions_.Count(); ++i) {
    TMVRBTreeRecordIndex& index = IndexAt(i);
    index.DeleteKey(session, id, record);
    TakeRoot(i, index);
  }
}

// ----------------------------------------------------------------- trees

std::int32_t TMVRBaseIndexManager::AddIndex(std::int32_t session, const TMVRIndexDef& definition,
                                            std::int32_t object_id, bool fill,
                                            const TMVRIndexBuildProgress& progress) {
  auto copy = std::make_unique<TMVRIndexDef>();
  copy->Assign(definition);
  copy->SetObjectID(object_id);
  // The source definition may carry the root of another tree; the copy must not point at those
  // pages before BuildIndex gives it a root.
  copy->RootPageNo = -1;
  definitions_.AddDef(std::move(copy));
  BuildIndex(session, object_id, fill, progress);
  return object_id;
}

void TMVRBaseIndexManager::BuildIndex(std::int32_t session, std::int32_t index_id, bool fill,
                                      const TMVRIndexBuildProgress& progress) {
  const std::int32_t position = definitions_.IndexOfID(index_id);
  if (position < 0) throw EMVRException(20018, "Index not found");
  // An open object would go on using the former tree, so it is closed before the new one is made.
  CloseIndex(index_id);
  try {
    const TMVRIndexDef& definition = definitions_.GetIndexDef(position);
    // A local object does the build and is not put in open_; the next GetIndex opens one from the
    // finished definition.
    TMVRBTreeRecordIndex index(StoreFor(definition), definition, &fields_, records_, collation_);
    index.CreateIndex(session, fill, progress);
    definitions_.GetIndexDef(position).RootPageNo = index.RootPageNo();
    roots_changed_ = true;
  } catch (...) {
    // A failed build takes the definition out as well, so no index without a tree is left in the
    // list. AddIndex relies on this for its own clean-up.
    definitions_.Delete(position);
    throw;
  }
}

void TMVRBaseIndexManager::BuildAllIndexes(std::int32_t session, bool fill) {
  // Walking by position works because BuildIndex removes a definition only when it throws, which
  // also ends this loop.
  for (std::int32_t i = 0; i < definitions_.Count(); ++i) {
    BuildIndex(session, definitions_.GetIndexDef(i).ObjectID(), fill);
  }
}

void TMVRBaseIndexManager::DropIndex(std::int32_t session, std::int32_t index_id) {
  // The order matters: the open object is needed to drop the tree, and GetIndex needs the
  // definition to open it. An unknown ID throws here before anything has changed.
  GetIndex(index_id).DropIndex(session);
  CloseIndex(index_id);
  definitions_.Delete(definitions_.IndexOfID(index_id));
  roots_changed_ = true;
}

void TMVRBaseIndexManager::EmptyIndex(std::int32_t session, std::int32_t index_id) {
  GetIndex(index_id).EmptyIndex(session);
  // Closed afterwards so that later use starts with a fresh object and not with state from before
  // the emptying.
  CloseIndex(index_id);
}

void TMVRBaseIndexManager::EmptyAllIndexes(std::int32_t session) {
  for (std::int32_t i = 0; i < definitions_.Count(); ++i)
    EmptyIndex(session, definitions_.GetIndexDef(i).ObjectID());
}

// Finds the old name without regard to case, byte by byte, and stores the new one exactly as
// given. One field may be a column of several indexes, so the search does not stop at the first
// hit.
void TMVRBaseIndexManager::RenameIndexField(std::string_view old_name, std::string_view new_name) {
  auto lower = [](std::string_view text) {
    std::string result(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which bytes from 0x80 up would be where char is signed.
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
  };
  const std::string old_lower = lower(old_name);
  for (std::int32_t i = 0; i < definitions_.Count(); ++i) {
    TMVRIndexDef& definition = definitions_.GetIndexDef(i);
    for (std::int32_t c = 0; c < definition.ColumnCount(); ++c) {
      if (lower(definition.Columns(c).FieldName) == old_lower) definition.Columns(c).FieldName = new_name;
    }
  }
  // Open objects carry the old names in their copies.
  CloseAllIndexes();
}

// --------------------------------------------------------- temporary indexes

namespace {

// A GUID in its braced text form: 32 hexadecimal digits in groups of 8, 4,
// 4, 4 and 12.
std::string BracedGuid(const std::function<std::uint32_t()>& random) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 32; ++i) {
    // Hyphens go in before digits 8, 12, 16 and 20, counted from 0, which gives the groups
    // 8-4-4-4-12.
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    text += kDigits[random() % 16];
  }
  return text + "}";
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool TMVRBaseIndexManager::IndexExistsForFields(const std::vector<std::string>& fields,
                                                const std::vector<std::string>& directions,
                                                const std::vector<std::string>& case_options,
                                                std::int32_t session) const {
  return definitions_.FindIndexForFields(fields, directions, fields_.FieldDefs(), session, case_options) >= 0;
}

bool TMVRBaseIndexManager::HasTemporaryIndexes() const {
  for (std::int32_t i = 0; i < definitions_.Count(); ++i) {
    if (definitions_.GetIndexDef(i).Temporary) return true;
  }
  return false;
}

// The three lists describe the columns side by side, entry i of each for column i, so their
// lengths must agree. An index that already fits is returned with created left false; neither
// object_id nor random is called then.
std::int32_t TMVRBaseIndexManager::FindOrCreateIndex(
    std::int32_t session, const std::vector<std::string>& fields, const std::vector<std::string>& directions,
    const std::vector<std::string>& case_options, std::int32_t change_count,
    const std::function<std::int32_t()>& object_id, const std::function<std::uint32_t()>& random,
    bool& created) {
  created = false;
  const auto count = static_cast<std::int32_t>(fields.size());
  if (static_cast<std::int32_t>(directions.size()) != count) {
    throw EMVRException(10278, "Error - different list lengths. L1 = %d, L2 = %d",
                        {count, static_cast<std::int32_t>(directions.size())});
  }
  if (static_cast<std::int32_t>(case_options.size()) != count) {
    throw EMVRException(10279, "Error - different list lengths. L1 = %d, L2 = %d",
                        {count, static_cast<std::int32_t>(case_options.size())});
  }
  const std::int32_t found =
      definitions_.FindIndexForFields(fields, directions, fields_.FieldDefs(), session, case_options);
  if (found >= 0) return found;
  if (temporary_store_ == nullptr) {
    throw EMVRException(project_errors::kTemporaryIndexesUnavailable,
                        "Temporary indexes are not available here");
  }
  TMVRIndexDef definition;
  std::string name;
  // Draws again until no definition has the name, so names stay unique even if random repeats
  // itself.
  do {
    name = "TEMPORARY_INDEX_" + BracedGuid(random);
  } while (definitions_.IndexOfName(name) >= 0);
  definition.SetName(name);
  definition.Temporary = true;
  definition.SessionID = session;
  definition.BuildChangeCount = change_count;
  definition.SetColumnCount(count);
  for (std::int32_t i = 0; i < count; ++i) {
    TMVRIndexColumn& column = definition.Columns(i);
    column.FieldName = fields[static_cast<std::size_t>(i)];
    // Any text but DESC, in either case, means ascending, and in the same way any option but
    // NO_CASE leaves the column case-sensitive. No error is raised for an unknown word.
    column.Descending = Upper(directions[static_cast<std::size_t>(i)]) == "DESC";
    column.CaseInsensitive = Upper(case_options[static_cast<std::size_t>(i)]) == "NO_CASE";
  }
  const std::int32_t id = AddIndex(session, definition, object_id(), true);
  // AddIndex stored a copy, so the count is set on that one, found again by its ID. It marks the
  // tree as current for change_count, and the next refresh with the same count leaves it alone.
  definitions_.GetIndexDef(definitions_.IndexOfID(id)).BuildChangeCount = change_count;
  created = true;
  return id;
}

bool TMVRBaseIndexManager::RefreshTemporaryIndexes(std::int32_t session, std::int32_t change_count) {
  // Rebuilding reads the table's records, and a call that comes back here meanwhile must not start
  // a second rebuild.
  if (rebuilding_) return false;
  bool rebuilt = false;
  for (std::int32_t i = 0; i < definitions_.Count(); ++i) {
    TMVRIndexDef& definition = definitions_.GetIndexDef(i);
    // Tests for a difference, not for a smaller count, so an index whose count has run ahead is
    // rebuilt too.
    if (!definition.Temporary || definition.BuildChangeCount == change_count) continue;
    rebuilding_ = true;
    try {
      TMVRBTreeRecordIndex& index = GetIndex(definition.ObjectID());
      index.RebuildIndex(session);
      definition.RootPageNo = index.RootPageNo();
    } catch (...) {
      // Cleared on failure too, or every later refresh would return at once.
      rebuilding_ = false;
      throw;
    }
    rebuilding_ = false;
    // Set only after a successful rebuild, so an index whose rebuild threw still counts as out of
    // date and is tried again on the next call.
    definition.BuildChangeCount = change_count;
    rebuilt = true;
  }
  return rebuilt;
}

}  // namespace mvr

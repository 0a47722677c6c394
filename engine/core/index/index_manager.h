// TMVRBaseIndexManager: the table's index definitions, the record index
// objects opened so far (each on first use), the routing of a cursor's moves
// along an index, and the upkeep of every index when records are written or
// indexes are created, emptied and dropped. A table read without an index
// never asks it for anything, so no index object, page or key is touched
// then.
//
// Writes change pages in the caller's session only; when the session rolls
// back, the caller restores the definitions it saved and calls
// CloseAllIndexes, so no index object keeps a root the file does not hold.
//
// The definitions, the page store, the field manager and the record manager
// belong to the table and must outlive the manager. One per open table;
// called under the database lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/index/record_index.h"

namespace mvr {

class TMVRBaseIndexManager {
 public:
  TMVRBaseIndexManager(TMVRIndexDefs& definitions, TMVRBTreePageStore& store,
                       const TMVRBaseFieldManager& fields, TMVRBaseRecordManager& records,
                       const TMVRTextCollation& collation = TMVRCodePageCollation::Instance());

  const TMVRIndexDefs& IndexDefs() const { return definitions_; }
  // The open index of that object ID, opened now when it is not; an ID
  // without a definition raises "Index not found" (20018). The key
  // definition's errors pass.
  TMVRBTreeRecordIndex& GetIndex(std::int32_t index_id);
  // Frees the index object; the definition stays.
  void CloseIndex(std::int32_t index_id);
  std::size_t OpenIndexCount() const { return open_.size(); }
  void CloseAllIndexes() { open_.clear(); }

  // A move along the request's index (IndexID set, mode 1 or 2): the current
  // record is read again first; when it is gone the nearest record in the
  // direction of the move is taken instead. A position cache valid for the
  // request skips that read: the table has not changed since the cache was
  // filled, so the record is still there and its key path is known.
  void GetRecordByIndex(std::int32_t session, TMVRGetRecordRequest& request, std::int32_t change_count,
                        TMVRIndexPositionCache* cache);

  // ---- Key upkeep on writes, over every index in definition order; each
  // counts the definition's BuildChangeCount up and takes over a root that
  // moved (RootsChanged then answers true until cleared).

  // After the record `id` was stored with the values of `record`.
  void InsertRecordKeys(std::int32_t session, const TMVRRecordID& id, std::span<const std::uint8_t> record);
  // Around the record manager's update: the delete phase before it, the
  // other after it; `old_record` holds the values before the edit.
  void UpdateRecordKeys(std::int32_t session, const TMVRRecordID& id,
                        std::span<const std::uint8_t> old_record, std::span<const std::uint8_t> record,
                        bool delete_phase);
  // Before the record manager deletes record `id`: the record is read again
  // into `record`; when it is gone nothing happens.
  void DeleteRecordKeys(std::int32_t session, const TMVRRecordID& id, std::span<std::uint8_t> record);
  bool RootsChanged() const { return roots_changed_; }
  void ClearRootsChanged() { roots_changed_ = false; }

  // ---- Trees.

  // Appends a copy of `definition` with object ID `object_id` and builds it
  // (BuildIndex); returns the ID.
  std::int32_t AddIndex(std::int32_t session, const TMVRIndexDef& definition, std::int32_t object_id,
                        bool fill, const TMVRIndexBuildProgress& progress = {});
  // Creates the tree of the definition with that ID, filled from the table
  // when `fill`; the definition takes the new root. A failure deletes the
  // definition and passes on; its pages go with the session's rollback.
  // `progress` as for TMVRBTreeRecordIndex::CreateIndex.
  void BuildIndex(std::int32_t session, std::int32_t index_id, bool fill,
                  const TMVRIndexBuildProgress& progress = {});
  // Creates every tree in turn (a table being created: nothing to fill).
  void BuildAllIndexes(std::int32_t session, bool fill);
  // Frees the tree, closes the index and deletes its definition. An unknown
  // ID raises "Index not found" (20018).
  void DropIndex(std::int32_t session, std::int32_t index_id);
  // Leaves the tree an empty root; the index object is closed.
  void EmptyIndex(std::int32_t session, std::int32_t index_id);
  void EmptyAllIndexes(std::int32_t session);
  // Every column naming `old_name` (compared in lower case) takes `new_name`.
  void RenameIndexField(std::string_view old_name, std::string_view new_name);

  // ---- Temporary indexes: session-private orders no stored index offers,
  // kept in the temporary store and never in the saved definitions.

  // The store of temporary indexes (pages in memory only); without one,
  // FindOrCreateIndex raises kTemporaryIndexesUnavailable. Must outlive the
  // manager.
  void SetTemporaryStore(TMVRBTreePageStore* store) { temporary_store_ = store; }
  // The ID of an index serving the fields, directions ("ASC", "DESC") and
  // case options ("CASE", "NO_CASE"), a temporary one only for `session`;
  // without one a temporary index "TEMPORARY_INDEX_{GUID}" is made and
  // filled from the records, `created` then true. Directions or case options
  // of another count than the fields: "Error - different list lengths. L1 =
  // %d, L2 = %d" (10278, 10279). `object_id` gives the new index's ID,
  // `random` the GUID's bytes.
  std::int32_t FindOrCreateIndex(std::int32_t session, const std::vector<std::string>& fields,
                                 const std::vector<std::string>& directions,
                                 const std::vector<std::string>& case_options, std::int32_t change_count,
                                 const std::function<std::int32_t()>& object_id,
                                 const std::function<std::uint32_t()>& random, bool& created);
  // Rebuilds every temporary index whose BuildChangeCount differs from
  // `change_count` (it missed changes); true when one was rebuilt. Does
  // nothing while a rebuild runs (its reads come back here).
  bool RefreshTemporaryIndexes(std::int32_t session, std::int32_t change_count);
  // Whether an index (a temporary one only of `session`) serves the fields,
  // directions and case options (10276, 10277 for lists of other lengths).
  bool IndexExistsForFields(const std::vector<std::string>& fields,
                            const std::vector<std::string>& directions,
                            const std::vector<std::string>& case_options, std::int32_t session) const;
  bool HasTemporaryIndexes() const;

 private:
  TMVRBTreeRecordIndex& IndexAt(std::int32_t position);
  TMVRBTreePageStore& StoreFor(const TMVRIndexDef& definition);
  void TakeRoot(std::int32_t position, const TMVRBTreeRecordIndex& index);

  TMVRIndexDefs& definitions_;
  TMVRBTreePageStore& store_;
  const TMVRBaseFieldManager& fields_;
  TMVRBaseRecordManager& records_;
  const TMVRTextCollation& collation_;
  std::vector<std::unique_ptr<TMVRBTreeRecordIndex>> open_;
  bool roots_changed_ = false;
  TMVRBTreePageStore* temporary_store_ = nullptr;
  bool rebuilding_ = false;
};

}  // namespace mvr

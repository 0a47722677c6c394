// TMVRBaseIndexManager, read side: the table's index definitions, the record
// index objects opened so far (each on first use), and the routing of a
// cursor's moves along an index. A table read without an index never asks
// it for anything, so no index object, page or key is touched then.
//
// The definitions, the page store, the field manager and the record manager
// belong to the table and must outlive the manager. One per open table;
// called under the database lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/index/record_index.h"

namespace mvr {

class TMVRBaseIndexManager {
 public:
  TMVRBaseIndexManager(const TMVRIndexDefs& definitions, TMVRBTreePageStore& store,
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

  // A move along the request's index (IndexID set, mode 1 or 2): the current
  // record is read again first; when it is gone the nearest record in the
  // direction of the move is taken instead. A position cache valid for the
  // request skips that read: the table has not changed since the cache was
  // filled, so the record is still there and its key path is known.
  void GetRecordByIndex(std::int32_t session, TMVRGetRecordRequest& request, std::int32_t change_count,
                        TMVRIndexPositionCache* cache);

 private:
  const TMVRIndexDefs& definitions_;
  TMVRBTreePageStore& store_;
  const TMVRBaseFieldManager& fields_;
  TMVRBaseRecordManager& records_;
  const TMVRTextCollation& collation_;
  std::vector<std::unique_ptr<TMVRBTreeRecordIndex>> open_;
};

}  // namespace mvr

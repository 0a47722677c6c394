#include "engine/core/index/index_manager.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "engine/core/cursor_caches.h"

namespace mvr {

TMVRBaseIndexManager::TMVRBaseIndexManager(const TMVRIndexDefs& definitions, TMVRBTreePageStore& store,
                                           const TMVRBaseFieldManager& fields, TMVRBaseRecordManager& records,
                                           const TMVRTextCollation& collation)
    : definitions_(definitions), store_(store), fields_(fields), records_(records), collation_(collation) {}

TMVRBTreeRecordIndex& TMVRBaseIndexManager::GetIndex(std::int32_t index_id) {
  for (const auto& index : open_) {
    if (index->IndexID() == index_id) return *index;
  }
  const std::int32_t position = definitions_.IndexOfID(index_id);
  if (position < 0) throw EMVRException(20018, "Index not found");
  open_.push_back(std::make_unique<TMVRBTreeRecordIndex>(store_, definitions_.GetIndexDef(position), &fields_,
                                                         records_, collation_));
  return *open_.back();
}

void TMVRBaseIndexManager::CloseIndex(std::int32_t index_id) {
  std::erase_if(open_, [&](const auto& index) { return index->IndexID() == index_id; });
}

void TMVRBaseIndexManager::GetRecordByIndex(std::int32_t session, TMVRGetRecordRequest& request,
                                            std::int32_t change_count, TMVRIndexPositionCache* cache) {
  bool vanished = false;
  const bool cached = cache != nullptr && cache->ValidFor(request.IndexID, request.RecordID, change_count);
  if (!request.Bof && !request.Eof && !cached) {
    TMVRGetRecordRequest reread = request;
    reread.GetMode = TMVRGetMode::kCurrent;
    records_.GetRecord(session, reread);
    vanished = reread.Result == TMVRGetResult::kNone;
  }
  TMVRBTreeRecordIndex& index = GetIndex(request.IndexID);
  if (vanished) {
    index.GetNearestRecord(session, request, change_count, cache);
  } else {
    index.GetRecordByIndex(session, request, change_count, cache);
  }
}

}  // namespace mvr

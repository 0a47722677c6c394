#include "engine/core/index/index_manager.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/common/mvr_exception.h"

namespace mvr {

TMVRBaseIndexManager::TMVRBaseIndexManager(TMVRIndexDefs& definitions, TMVRBTreePageStore& store,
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
  if (!request.Bof && !request.Eof) {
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

// ------------------------------------------------------------ key upkeep

TMVRBTreeRecordIndex& TMVRBaseIndexManager::IndexAt(std::int32_t position) {
  return GetIndex(definitions_.GetIndexDef(position).ObjectID());
}

void TMVRBaseIndexManager::TakeRoot(std::int32_t position, const TMVRBTreeRecordIndex& index) {
  TMVRIndexDef& definition = definitions_.GetIndexDef(position);
  ++definition.BuildChangeCount;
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
    if (!delete_phase) TakeRoot(i, index);
  }
}

void TMVRBaseIndexManager::DeleteRecordKeys(std::int32_t session, const TMVRRecordID& id,
                                            std::span<std::uint8_t> record) {
  TMVRGetRecordRequest reread;
  reread.GetMode = TMVRGetMode::kCurrent;
  reread.Bof = false;
  reread.Eof = false;
  reread.RecordID = id;
  reread.RecordBuffer = record;
  records_.GetRecord(session, reread);
  if (reread.Result != TMVRGetResult::kDelivered) return;
  for (std::int32_t i = 0; i < definitions_.Count(); ++i) {
    TMVRBTreeRecordIndex& index = IndexAt(i);
    index.DeleteKey(session, id, record);
    TakeRoot(i, index);
  }
}

// ----------------------------------------------------------------- trees

std::int32_t TMVRBaseIndexManager::AddIndex(std::int32_t session, const TMVRIndexDef& definition,
                                            std::int32_t object_id, bool fill) {
  auto copy = std::make_unique<TMVRIndexDef>();
  copy->Assign(definition);
  copy->SetObjectID(object_id);
  copy->RootPageNo = -1;
  definitions_.AddDef(std::move(copy));
  BuildIndex(session, object_id, fill);
  return object_id;
}

void TMVRBaseIndexManager::BuildIndex(std::int32_t session, std::int32_t index_id, bool fill) {
  const std::int32_t position = definitions_.IndexOfID(index_id);
  if (position < 0) throw EMVRException(20018, "Index not found");
  CloseIndex(index_id);
  try {
    TMVRBTreeRecordIndex index(store_, definitions_.GetIndexDef(position), &fields_, records_, collation_);
    index.CreateIndex(session, fill);
    definitions_.GetIndexDef(position).RootPageNo = index.RootPageNo();
    roots_changed_ = true;
  } catch (...) {
    definitions_.Delete(position);
    throw;
  }
}

void TMVRBaseIndexManager::BuildAllIndexes(std::int32_t session, bool fill) {
  for (std::int32_t i = 0; i < definitions_.Count(); ++i) {
    BuildIndex(session, definitions_.GetIndexDef(i).ObjectID(), fill);
  }
}

void TMVRBaseIndexManager::DropIndex(std::int32_t session, std::int32_t index_id) {
  GetIndex(index_id).DropIndex(session);
  CloseIndex(index_id);
  definitions_.Delete(definitions_.IndexOfID(index_id));
  roots_changed_ = true;
}

void TMVRBaseIndexManager::EmptyIndex(std::int32_t session, std::int32_t index_id) {
  GetIndex(index_id).EmptyIndex(session);
  CloseIndex(index_id);
}

void TMVRBaseIndexManager::EmptyAllIndexes(std::int32_t session) {
  for (std::int32_t i = 0; i < definitions_.Count(); ++i)
    EmptyIndex(session, definitions_.GetIndexDef(i).ObjectID());
}

void TMVRBaseIndexManager::RenameIndexField(std::string_view old_name, std::string_view new_name) {
  auto lower = [](std::string_view text) {
    std::string result(text);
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

}  // namespace mvr

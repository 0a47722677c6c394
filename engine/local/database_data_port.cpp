/*
 * Supplies the defaults for storages that do not override them. Table lookup works on any storage
 * through GetTableNames, and index lookup only searches the existing definitions. Record numbers,
 * positions and record indexes have no general answer here, so those calls raise kValueOutOfRange.
 */
#include "engine/local/database_data_port.h"

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/meta_object_def.h"

namespace mvr {

bool DatabaseDataPort::TableExists(std::string_view name) {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  // An override may lock again, as CatalogDatabaseData does; the recursive mutex allows that on
  // the same thread.
  GetTableNames(names);
  for (const std::string& each : names) {
    if (SameName(each, name)) return true;
  }
  return false;
}

TMVRRecordID TableDataPort::SetRecNo(std::int32_t /*session_id*/, std::int32_t /*index_id*/,
                                     std::int64_t /*record_no*/) {
  throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"record numbers"});
}

std::string TableDataPort::FindOrCreateIndex(std::int32_t session_id, const std::vector<std::string>& fields,
                                             const std::vector<std::string>& directions,
                                             const std::vector<std::string>& case_options, bool& created) {
  // Stays false on every path, because this default never creates an index.
  created = false;
  const std::int32_t id =
      IndexDefs().FindIndexForFields(fields, directions, FieldDefs(), session_id, case_options);
  const auto* found = IndexDefs().FindByID(id);
  // An id without a definition gives a null pointer and so an empty name, which tells the caller
  // that no index serves.
  return found != nullptr ? found->Name() : std::string();
}

std::int64_t TableDataPort::GetRecNo(std::int32_t /*session_id*/, std::int32_t /*index_id*/,
                                     const TMVRRecordID& /*id*/) {
  throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"record numbers"});
}

// Throws because a reference return has no way to say "none"; a storage with record positions must
// override it.
const TMVRRecordPositions& TableDataPort::RecordPositions() {
  throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"record positions"});
}

std::int64_t TableDataPort::GetRecordIDLimit(std::int32_t /*session_id*/) {
  throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"record positions"});
}

// A caller never gets a null index from here, only the exception.
TMVRBTreeRecordIndex& TableDataPort::RecordIndex(std::int32_t /*index_id*/) {
  throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"record indexes"});
}

}  // namespace mvr

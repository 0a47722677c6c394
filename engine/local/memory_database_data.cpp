/*
 * Counts its users and otherwise acts as a database without tables: sessions can join and leave,
 * but opening a table fails.
 */
#include "engine/local/memory_database_data.h"

#include "engine/common/mvr_exception.h"

namespace mvr {

MemoryDatabaseData::MemoryDatabaseData(std::string name)
    : DatabaseDataPort([&] {
        DatabaseDataSettings settings;
        settings.FileName = std::move(name);
        return settings;
      }()) {}

DatabaseConnectReply MemoryDatabaseData::AddUser(const DatabaseConnectRequest&) {
  ++users_;
  // All users get the same session ID, which is why RemoveUser ignores the one it is given.
  return DatabaseConnectReply{0, false, false};
}

void MemoryDatabaseData::RemoveUser(std::int32_t) {
  // users_ is unsigned, so a decrement at 0 would wrap to a huge count.
  if (users_ > 0) --users_;
}

TableDataPort& MemoryDatabaseData::OpenTableData(std::string_view table_name, bool) {
  throw EMVRException(10028, "Table not found, table name = %s", {table_name});
}

void MemoryDatabaseData::ReleaseTableData(TableDataPort&) {}

}  // namespace mvr

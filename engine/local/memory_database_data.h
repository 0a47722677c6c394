// The process-wide "MEMORY" and "TEMP" database data entries. In-memory and
// temporary tables are not built in this engine: the entries exist so that
// the registry and sessions treat the two names as their own databases, hold
// no tables and open none (10028).
#pragma once

#include "engine/local/database_data_port.h"

namespace mvr {

class MemoryDatabaseData final : public DatabaseDataPort {
 public:
  // `name` is "MEMORY" or "TEMP".
  explicit MemoryDatabaseData(std::string name);

  bool IsDiskDatabase() const override { return false; }
  DatabaseConnectReply AddUser(const DatabaseConnectRequest& request) override;
  void RemoveUser(std::int32_t session_id) override;
  std::size_t UserCount() const override { return users_; }
  bool ReadOnly() const override { return false; }
  bool MultiUser() const override { return false; }
  bool IsEncrypted() const override { return false; }
  TMVRPassword Password() const override { return {}; }
  std::int32_t PageSize() const override { return settings_.PageSize; }
  std::int32_t ExtentPageCount() const override { return settings_.ExtentPageCount; }
  std::int32_t MaxConnections() const override { return settings_.MaxConnections; }
  double FileVersion() const override { return kDatabaseVersion; }
  void GetTableNames(std::vector<std::string>& names) override { names.clear(); }
  void CreateDatabase() override {}
  // Raises 10028 "Table not found, table name = %s".
  TableDataPort& OpenTableData(std::string_view table_name, bool disable_temp_files) override;
  void ReleaseTableData(TableDataPort& table) override;
  void Commit(std::int32_t, bool) override {}
  void Rollback(std::int32_t) override {}
  void FlushFileBuffers() override {}

 private:
  std::size_t users_ = 0;
};

}  // namespace mvr

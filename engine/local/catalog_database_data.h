// CatalogDatabaseData: the database data of a database file, built on the
// storage's catalog (file, header and password check, system directory,
// sessions file, table list). It connects and disconnects sessions, reports
// the file's settings, lists its tables and opens them as disk tables (or
// through the opener installed with SetTableOpener, which tests use).
//
// Owned by the registry; used under its Lock().
#pragma once

#include <functional>
#include <memory>

#include "engine/local/database_data_port.h"

namespace mvr {

class DatabaseCatalog;

class CatalogDatabaseData final : public DatabaseDataPort {
 public:
  // Opens the table data of an existing table of the catalog.
  using TableOpener = std::function<std::unique_ptr<TableDataPort>(
      DatabaseCatalog& catalog, std::string_view table_name, bool disable_temp_files)>;
  // Installs the process-wide table opener (empty: none); returns the old one.
  static TableOpener SetTableOpener(TableOpener opener);

  explicit CatalogDatabaseData(DatabaseDataSettings settings);
  ~CatalogDatabaseData() override;

  bool IsDiskDatabase() const override { return true; }
  // The first user opens the file: 10470, 30445 and the other open errors of
  // the storage pass through; 20235 for a mode mismatch.
  DatabaseConnectReply AddUser(const DatabaseConnectRequest& request) override;
  void RemoveUser(std::int32_t session_id) override;
  std::size_t UserCount() const override { return users_; }
  bool ReadOnly() const override;
  bool MultiUser() const override { return multi_user_; }
  bool IsEncrypted() const override;
  TMVRPassword Password() const override;
  std::int32_t PageSize() const override;
  std::int32_t ExtentPageCount() const override;
  std::int32_t MaxConnections() const override;
  double FileVersion() const override;
  // Opens the file for the call when no session is connected.
  void GetTableNames(std::vector<std::string>& names) override;
  void CreateDatabase() override;
  // 30396 "Table '%s' not exists." for an unknown name.
  TableDataPort& OpenTableData(std::string_view table_name, bool disable_temp_files) override;
  void ReleaseTableData(TableDataPort& table) override;
  void Commit(std::int32_t session_id, bool flush) override;
  void Rollback(std::int32_t session_id) override;
  void FlushFileBuffers() override;

  DatabaseCatalog* Catalog() noexcept { return catalog_.get(); }

 private:
  struct OpenTable {
    std::unique_ptr<TableDataPort> table;
    std::int32_t cursors = 0;
  };

  std::unique_ptr<DatabaseCatalog> catalog_;
  std::vector<OpenTable> tables_;
  std::size_t users_ = 0;
  bool multi_user_ = false;
};

}  // namespace mvr

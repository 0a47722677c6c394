// The root structures of a database file as one unit: creating a new database
// with its system directory, active sessions file and empty table list, and
// opening one to read them. Used by mvrdb, test fixtures and the fuzz target;
// the connected database object of the engine builds on the same pieces.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/disk/active_sessions_file.h"
#include "engine/disk/database_header.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/system_directory.h"
#include "engine/disk/table_list_file.h"

namespace mvr {

struct DatabaseCreateOptions {
  std::uint16_t page_size = 4096;
  std::uint16_t extent_page_count = 8;
  std::int32_t max_connections = 500;
  // The file exists, empty, made by the caller for this database (a
  // ReplacementFile's content path): it is written in place, not replaced.
  bool in_empty_file = false;
};

class DatabaseCatalog {
 public:
  // Creates `file_name` anew (an existing file is replaced, unless
  // `options.in_empty_file`) and closes it.
  static void CreateDatabase(const std::string& file_name, const TMVRPassword& password,
                             const DatabaseCreateOptions& options = {});

  // Opens the file and reads the system directory, the sessions file and the
  // table list; raises what the layers below raise (30445 for a wrong password).
  // Opened for writing, a header whose LastUsedPageNo lies below a page the
  // system directory or the table list names raises 30976.
  DatabaseCatalog(const std::string& file_name, const TMVRPassword& password, bool read_only,
                  bool multi_user = false,
                  std::int32_t cache_capacity = TMVRPageManager::DefaultCacheCapacity());
  DatabaseCatalog(const DatabaseCatalog&) = delete;
  DatabaseCatalog& operator=(const DatabaseCatalog&) = delete;
  ~DatabaseCatalog();

  // Write road: a table entry with a locks file, and empty metadata and state
  // files, in the system session under the tables lock (20210 when it cannot
  // be had); then `fill` (the entry) writes the table's first content in the
  // system session, and one commit stores both. When anything fails, the
  // system session is rolled back: the file is left as it was, but for the
  // object-ID counter, which is never handed out twice. Returns the entry.
  TableListEntry AddTable(std::string_view name, const std::function<void(const TableListEntry&)>& fill = {});

  TMVRDiskPageManager& PageManager() noexcept { return *page_manager_; }
  TMVRSystemDirectory& Directory() noexcept { return *directory_; }
  TMVRActiveSessionsFile& Sessions() noexcept { return *sessions_; }
  TMVRTableListFile& Tables() noexcept { return *tables_; }
  const TMVRDiskPageManager::OpenResult& OpenState() const noexcept { return open_result_; }

 private:
  void CheckLastUsedPageNo() const;

  std::unique_ptr<TMVRDiskPageManager> page_manager_;
  std::unique_ptr<TMVRSystemDirectory> directory_;
  std::unique_ptr<TMVRActiveSessionsFile> sessions_;
  std::unique_ptr<TMVRTableListFile> tables_;
  TMVRDiskPageManager::OpenResult open_result_{};
};

}  // namespace mvr

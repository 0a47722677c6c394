/*
 * Builds and opens the root structures of a database on top of one page manager. Creation and
 * AddTable follow the same pattern: all changes are made in the system session, then one commit
 * keeps them or a rollback drops them. Opening loads the system directory first, since it gives
 * the start pages of the sessions file and the table list. The helper objects work on the page
 * manager they were built with, so it must outlive them.
 */
#include "engine/disk/database_catalog.h"

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/page_types.h"
#include "engine/disk/internal_transacted_file.h"
#include "engine/disk/table_locks_file.h"

namespace mvr {
namespace {

constexpr std::int32_t kTablesLocked = 20210;

}  // namespace

void DatabaseCatalog::CreateDatabase(const std::string& file_name, const TMVRPassword& password,
                                     const DatabaseCreateOptions& options) {
  TMVRDiskPageManager manager;
  manager.CreateDatabase(file_name, password, options.extent_page_count, options.page_size,
                         options.in_empty_file);
  try {
    TMVRSystemDirectory directory(manager);
    directory.Create();
    TMVRActiveSessionsFile sessions(manager);
    directory.AddEntry(kEntryKindActiveSessions, sessions.Create(options.max_connections));
    TMVRTableListFile tables(manager);
    directory.AddEntry(kEntryKindTableList, tables.Create());
    directory.Save();
    manager.Commit(kSystemSessionId);
  } catch (...) {
    // A failing rollback is swallowed so that the caller gets the error that stopped the creation,
    // which the outer throw passes on.
    try {
      manager.Rollback(kSystemSessionId);
    } catch (...) {
    }
    throw;
  }
  manager.CloseDatabase();
}

DatabaseCatalog::DatabaseCatalog(const std::string& file_name, const TMVRPassword& password, bool read_only,
                                 bool multi_user, std::int32_t cache_capacity)
    : page_manager_(std::make_unique<TMVRDiskPageManager>(cache_capacity)) {
  open_result_ = page_manager_->OpenDatabase(file_name, password, multi_user, false, read_only);
  directory_ = std::make_unique<TMVRSystemDirectory>(*page_manager_);
  directory_->Load();
  sessions_ = std::make_unique<TMVRActiveSessionsFile>(*page_manager_);
  sessions_->Open(directory_->FindEntry(kEntryKindActiveSessions));
  tables_ = std::make_unique<TMVRTableListFile>(*page_manager_);
  tables_->Open(directory_->FindEntry(kEntryKindTableList));
  tables_->Load();
  // The test uses what the open reported, not the argument. It comes after both loads, once the
  // directory and the table list have been read.
  if (!open_result_.read_only) CheckLastUsedPageNo();
}

// The maps hand out pages above LastUsedPageNo without looking at them, so a
// header that claims fewer pages in use than the root structures name would
// let the next write overwrite them. Reading never depends on the field.
void DatabaseCatalog::CheckLastUsedPageNo() const {
  const std::int32_t last_used = page_manager_->Header().last_used_page_no;
  const NamedStartPages& named = page_manager_->NamedPages();
  for (auto [source, name] : {std::pair{NamedStartPages::Source::kSystemDirectory, "system directory"},
                              std::pair{NamedStartPages::Source::kTableList, "table list"}}) {
    for (std::int32_t page_no : named.Pages(source)) {
      // A page equal to the last used one is in order: with LastUsedPageNo 40, a named page 40
      // passes and 41 raises.
      if (page_no <= last_used) continue;
      throw EMVRException(project_errors::kLastUsedPageBelowNamed,
                          "LastUsedPageNo %d lies below page %d that the %s names. Possible data corruption",
                          {last_used, page_no, name});
    }
  }
}

DatabaseCatalog::~DatabaseCatalog() {
  // The page manager goes last because the other three were built on a reference to it.
  tables_.reset();
  sessions_.reset();
  directory_.reset();
  page_manager_.reset();
}

TableListEntry DatabaseCatalog::AddTable(std::string_view name,
                                         const std::function<void(const TableListEntry&)>& fill) {
  TMVRDiskPageManager& manager = *page_manager_;
  // Creating a table holds the tables lock, so processes do not interleave
  // their table list updates.
  if (!manager.LockRetry().Retry([&] { return manager.LockTables(); })) {
    throw EMVRException(kTablesLocked, "Database tables are locked");
  }
  // Declared after the lock is obtained, so a refused lock is not released. Its destructor runs on
  // return and on a throw alike, after the commit or rollback, so the lock covers the whole
  // change.
  struct Unlock {
    TMVRDiskPageManager& manager;
    ~Unlock() { manager.UnlockTables(); }
  } unlock{manager};
  try {
    std::int32_t table_id = manager.GetNextObjectID();
    TMVRTableLocksFile locks(manager);
    std::int32_t locks_start = locks.Create(sessions_->Connections());
    TMVRInternalDBTransactedAccessFile metadata(manager, kPageTypeTableMetaData);
    metadata.Create(kSystemSessionId);
    TMVRInternalDBTransactedAccessFile state(manager, kPageTypeTableMostUpdated);
    state.Create(kSystemSessionId);
    // The list is read again under the lock, so that saving it does not drop tables other
    // processes added since it was last loaded.
    tables_->Load();
    tables_->AddTable(table_id, name, metadata.StartPageNo(), state.StartPageNo(), locks_start);
    tables_->Save();
    // The content is written before the commit, so an error in fill undoes the table entry too.
    if (fill) fill(tables_->GetTableInfo(name));
    manager.Commit(kSystemSessionId);
  } catch (...) {
    try {
      manager.Rollback(kSystemSessionId);
      // The list in memory may already contain the new table, so it is read back from the
      // rolled-back pages.
      tables_->Load();
    } catch (...) {
    }
    throw;
  }
  return tables_->GetTableInfo(name);
}

}  // namespace mvr

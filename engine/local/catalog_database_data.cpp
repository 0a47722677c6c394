/*
 * Keeps one catalog open for the sessions of a database file, from the first AddUser to the
 * RemoveUser that brings the count back to zero. While it is open, the property getters answer
 * from the file; otherwise they fall back to the settings. Tables are opened on demand and shared
 * by their cursors through a count, so each OpenTableData needs its own ReleaseTableData. Since
 * tables are opened against the catalog, tables_ is cleared before catalog_ wherever both go.
 */
#include "engine/local/catalog_database_data.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/code_page.h"
#include "engine/core/index/locale_collation.h"
#include "engine/core/metadata/meta_object_def.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/local/disk_table_data.h"

namespace mvr {
namespace {

// The session whose pages a table's first open reads (single-user connects
// all use session 0).
constexpr std::int32_t kFirstSessionId = 0;

// A function-local static is built on first use, so an opener can be installed even during the
// static initialisation of another source file.
CatalogDatabaseData::TableOpener& InstalledOpener() {
  static CatalogDatabaseData::TableOpener opener;
  return opener;
}

}  // namespace

CatalogDatabaseData::TableOpener CatalogDatabaseData::SetTableOpener(TableOpener opener) {
  return std::exchange(InstalledOpener(), std::move(opener));
}

CatalogDatabaseData::CatalogDatabaseData(DatabaseDataSettings settings)
    : DatabaseDataPort(std::move(settings)) {}

// Defined here because destroying the unique_ptr needs the complete DatabaseCatalog, which the
// header only forward-declares. Tables still open go first, whatever their cursor counts.
CatalogDatabaseData::~CatalogDatabaseData() {
  tables_.clear();
  catalog_.reset();
}

DatabaseConnectReply CatalogDatabaseData::AddUser(const DatabaseConnectRequest& request) {
  std::lock_guard guard(Lock());
  DatabaseConnectReply reply;
  if (users_ == 0) {
    // If opening throws, catalog_ stays null and users_ stays 0, so the next connect tries the
    // open again.
    catalog_ = std::make_unique<DatabaseCatalog>(settings_.FileName, settings_.Password, settings_.ReadOnly,
                                                 request.MultiUser);
    // The mode comes from the open state, not from the request, and later requests are compared
    // with it. NeedRepair is set for this first user only; later replies keep the default false.
    multi_user_ = catalog_->OpenState().multi_user;
    reply.NeedRepair = catalog_->OpenState().need_repair;
  } else if (request.MultiUser != multi_user_) {
    throw EMVRException(20235, "Cannot open database in multi-user and signle-user mode at the same time");
  }
  // Counted only after the open or the mode check succeeded, so a refused session needs no
  // RemoveUser.
  ++users_;
  reply.MultiUser = multi_user_;
  // Single-user connects all share session 0; the multi-user numbering of
  // the sessions file is handed out by the disk database data.
  reply.SessionID = 0;
  return reply;
}

void CatalogDatabaseData::RemoveUser(std::int32_t) {
  std::lock_guard guard(Lock());
  // users_ is unsigned: decrementing it at 0 would wrap to a huge count and keep the catalog from
  // ever closing.
  if (users_ == 0) return;
  if (--users_ == 0) {
    // Frees tables even if cursors still count on them, so references from OpenTableData must not
    // be used after the last user leaves.
    tables_.clear();
    catalog_.reset();
  }
}

bool CatalogDatabaseData::ReadOnly() const {
  return catalog_ ? catalog_->OpenState().read_only : settings_.ReadOnly;
}

bool CatalogDatabaseData::IsEncrypted() const { return catalog_ && catalog_->PageManager().IsEncrypted(); }

TMVRPassword CatalogDatabaseData::Password() const {
  if (!catalog_) return settings_.Password;
  // A plain file has no password: its record is the empty one, whatever
  // text the first session brought.
  if (!IsEncrypted()) return TMVRPassword({}, catalog_->PageManager().CryptHeader().cipher_id);
  return catalog_->PageManager().Password();
}

std::int32_t CatalogDatabaseData::PageSize() const {
  return catalog_ ? catalog_->PageManager().Header().page_size : settings_.PageSize;
}

std::int32_t CatalogDatabaseData::ExtentPageCount() const {
  return catalog_ ? catalog_->PageManager().Header().extent_page_count : settings_.ExtentPageCount;
}

std::int32_t CatalogDatabaseData::MaxConnections() const {
  return catalog_ ? catalog_->Sessions().Connections() : settings_.MaxConnections;
}

double CatalogDatabaseData::FileVersion() const {
  return catalog_ ? catalog_->PageManager().Header().version : kDatabaseVersion;
}

void CatalogDatabaseData::GetTableNames(std::vector<std::string>& names) {
  std::lock_guard guard(Lock());
  names.clear();
  if (catalog_) {
    catalog_->Tables().ListTables(names);
    return;
  }
  // With no session connected, a read-only catalog local to this call supplies the names and is
  // destroyed on return; users_ and catalog_ stay as they were.
  DatabaseCatalog catalog(settings_.FileName, settings_.Password, true);
  catalog.Tables().ListTables(names);
}

void CatalogDatabaseData::CreateDatabase() {
  DatabaseCreateOptions options;
  options.page_size = static_cast<std::uint16_t>(settings_.PageSize);
  options.extent_page_count = static_cast<std::uint16_t>(settings_.ExtentPageCount);
  options.max_connections = settings_.MaxConnections;
  DatabaseCatalog::CreateDatabase(settings_.FileName, settings_.Password, options);
}

TableDataPort& CatalogDatabaseData::OpenTableData(std::string_view table_name, bool disable_temp_files) {
  std::lock_guard guard(Lock());
  for (OpenTable& open : tables_) {
    // A table already open is shared as it stands: disable_temp_files has an effect only on the
    // call that opens it. Two opens of one name give cursors = 2, and only the second release
    // frees the table.
    if (SameName(open.table->TableName(), table_name)) {
      ++open.cursors;
      return *open.table;
    }
  }
  if (!catalog_) throw EMVRException(20151, "Pointer is nil");
  catalog_->Tables().Load();
  // Called only for its exception, so an unknown name fails before any opener runs; the list is
  // loaded first for this lookup.
  catalog_->Tables().GetTableInfo(table_name);  // 30396 for an unknown table
  TableOpener opener = InstalledOpener();
  std::unique_ptr<TableDataPort> table;
  if (opener) {
    table = opener(*catalog_, table_name, disable_temp_files);
  } else {
    table = std::make_unique<DiskTableData>(
        TMVRDiskTable::Open(*catalog_, table_name, kFirstSessionId, disable_temp_files));
  }
  // An installed opener may return another kind of table data, which is left as the opener made
  // it. Disk tables get their collation and name code page before any cursor can reach them.
  if (auto* disk = dynamic_cast<DiskTableData*>(table.get())) {
    disk->Table().SetCollation(TMVRLocaleCollation::ForLocale(settings_.Collation, settings_.CodePage));
    disk->Table().SetNameCodePage(TMVRCodePage::ForName(settings_.CodePage));
  }
  // Added last, so a failure above leaves no entry behind. The returned reference is to the heap
  // object, not the vector element, and survives growth of tables_.
  tables_.push_back(OpenTable{std::move(table), 1});
  return *tables_.back().table;
}

void CatalogDatabaseData::ReleaseTableData(TableDataPort& table) {
  std::lock_guard guard(Lock());
  auto it = std::find_if(tables_.begin(), tables_.end(),
                         [&](const OpenTable& open) { return open.table.get() == &table; });
  // A table not in the list is ignored.
  if (it == tables_.end()) return;
  if (--it->cursors <= 0) tables_.erase(it);
}

void CatalogDatabaseData::Commit(std::int32_t session_id, bool flush) {
  std::lock_guard guard(Lock());
  if (!catalog_) return;
  catalog_->PageManager().Commit(session_id);
  // FlushFileBuffers takes the same lock again, which works because the mutex is recursive.
  if (flush) FlushFileBuffers();
}

void CatalogDatabaseData::Rollback(std::int32_t session_id) {
  std::lock_guard guard(Lock());
  if (catalog_) catalog_->PageManager().Rollback(session_id);
}

void CatalogDatabaseData::FlushFileBuffers() {
  std::lock_guard guard(Lock());
  if (catalog_) catalog_->PageManager().File().FlushFileBuffers();
}

}  // namespace mvr

/*
 * Takes a table for writing in nested steps: a session slot, the table opened in that slot, the
 * write lock under the same slot, and last the table state. Teardown runs backwards, so the slot
 * is still connected when the lock is given back. Engine errors during setup reach the caller,
 * while those during teardown are swallowed.
 */
#include "tools/mvrdb/table_write.h"

#include "engine/common/mvr_exception.h"
#include "engine/core/code_page.h"
#include "engine/core/index/locale_collation.h"
#include "tools/mvrdb/arg_parser.h"

namespace mvrdb {
namespace {

constexpr std::uint8_t kWriteLock = 4;
constexpr std::int32_t kTableLocked = 20214;  // "Table is locked" of an insert
constexpr std::int32_t kLockPauseMs = 40;
// With 40 ms per attempt this gives 2250 * 40 = 90,000 ms, about 90 seconds of waiting.
constexpr std::int32_t kLockAttempts = 2250;

}  // namespace

const mvr::TMVRTextCollation& CollationOption(const ArgParser& parser, const mvr::TMVRCodePage& code_page) {
  return mvr::TMVRLocaleCollation::ForLocale(
      parser.Value(kCollationOption).value_or(mvr::TMVRLocaleCollation::kDefaultLocale), code_page.Name());
}

ConnectedSession::ConnectedSession(mvr::DatabaseCatalog& catalog)
    : catalog_(catalog), slot_(catalog.Sessions().ConnectSession()) {}

ConnectedSession::~ConnectedSession() {
  // Destructors are noexcept by default, so an exception escaping here would call std::terminate.
  try {
    catalog_.Sessions().DisconnectSession(slot_);
  } catch (const mvr::EMVRException&) {
    // The slot's byte lock ends with the process anyway.
  }
}

TableWriteLock::TableWriteLock(mvr::DatabaseCatalog& catalog, const mvr::TableListEntry& entry,
                               std::int32_t slot)
    : slot_(slot) {
  // In a single-user file locks_ stays null, which tells the destructor there is nothing to
  // release.
  if (!catalog.PageManager().MultiUser()) return;
  auto locks = std::make_unique<mvr::TMVRDatabaseTableLockManager>(catalog.Sessions().Connections(),
                                                                   catalog.PageManager());
  auto file = std::make_unique<mvr::TMVRTableLocksFile>(catalog.PageManager());
  file->Open(entry.locks_start_page_no);
  if (!locks->SetTableLock(slot_, kWriteLock, false, false, kLockPauseMs, kLockAttempts, *file)) {
    throw mvr::EMVRException(kTableLocked, "Table is locked");
  }
  locks_ = std::move(locks);
  file_ = std::move(file);
}

TableWriteLock::~TableWriteLock() {
  if (!locks_) return;
  try {
    locks_->ReleaseTableLock(slot_, kWriteLock, true, *file_);
  } catch (const mvr::EMVRException&) {
    // The byte lock ends with the process anyway.
  }
}

TableForWriting::TableForWriting(mvr::DatabaseCatalog& catalog, const std::string& name,
                                 const mvr::TMVRTextCollation& collation)
    : session_(catalog) {
  const mvr::TableListEntry entry = catalog.Tables().GetTableInfo(name);
  table_ = mvr::TMVRDiskTable::Open(catalog, name, session_.Slot());
  table_->SetCollation(collation);
  lock_ = std::make_unique<TableWriteLock>(catalog, entry, session_.Slot());
  // If this throws, ~TableForWriting does not run, but the finished members still unwind in
  // reverse: lock, table, session.
  table_->LoadState(session_.Slot());
}

TableForWriting::~TableForWriting() { lock_.reset(); }

}  // namespace mvrdb

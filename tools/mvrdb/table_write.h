// How the mvrdb commands that change a table (import, delete, update, index
// add and drop) hold it: in a connection slot of their own, under the
// table's write lock from before the table state is reloaded until the
// commit is done, with text keys ordered by the collation the readers use
// (--collation over the --encoding code page). Other processes then never
// see a half-written table, and the trees written read back in order with
// `dump` and `verify` given the same options.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/table_lock_manager.h"
#include "engine/disk/table_locks_file.h"

namespace mvr {
class TMVRCodePage;
class TMVRTextCollation;
}  // namespace mvr

namespace mvrdb {

class ArgParser;

inline constexpr const char* kCollationOption = "--collation";

// The text order --collation names (ICU locale, default en-US) over
// `code_page`, as the readers build it.
const mvr::TMVRTextCollation& CollationOption(const ArgParser& parser, const mvr::TMVRCodePage& code_page);

// A connection slot of the catalog's sessions file for the command's run.
class ConnectedSession {
 public:
  explicit ConnectedSession(mvr::DatabaseCatalog& catalog);
  ~ConnectedSession();
  ConnectedSession(const ConnectedSession&) = delete;
  ConnectedSession& operator=(const ConnectedSession&) = delete;
  std::int32_t Slot() const { return slot_; }

 private:
  mvr::DatabaseCatalog& catalog_;
  std::int32_t slot_;
};

// The table's write lock (kind 4; multi-user files only) for the command's
// run: it waits for the readers and writers of other processes (2250
// attempts 40 ms apart) and then raises "Table is locked" (20214), and they
// wait for it.
class TableWriteLock {
 public:
  TableWriteLock(mvr::DatabaseCatalog& catalog, const mvr::TableListEntry& entry, std::int32_t slot);
  ~TableWriteLock();
  TableWriteLock(const TableWriteLock&) = delete;
  TableWriteLock& operator=(const TableWriteLock&) = delete;

 private:
  std::int32_t slot_;
  std::unique_ptr<mvr::TMVRDatabaseTableLockManager> locks_;
  std::unique_ptr<mvr::TMVRTableLocksFile> file_;
};

// Table `name` (as stored) of `catalog`, opened in a session of its own with
// `collation` (which must outlive it), locked for writing and its state
// reloaded under the lock: what other processes committed before counts.
// The lock is given back before the table closes.
class TableForWriting {
 public:
  TableForWriting(mvr::DatabaseCatalog& catalog, const std::string& name,
                  const mvr::TMVRTextCollation& collation);
  ~TableForWriting();
  TableForWriting(const TableForWriting&) = delete;
  TableForWriting& operator=(const TableForWriting&) = delete;

  mvr::TMVRDiskTable& Table() { return *table_; }
  mvr::TMVRDiskTable* operator->() { return table_.get(); }
  std::int32_t Session() const { return session_.Slot(); }

 private:
  ConnectedSession session_;
  std::unique_ptr<mvr::TMVRDiskTable> table_;
  std::unique_ptr<TableWriteLock> lock_;
};

}  // namespace mvrdb

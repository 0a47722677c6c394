// TMVRDatabaseTableLockManager: the table and record locks this process
// holds, one TMVRTableLockList per connection slot, turned into byte locks of
// the tables' locks files. Exclusive databases grant everything; single-user
// connections never come here. Thread-safe: one process-wide mutex serialises
// the bookkeeping, and is left while sleeping between attempts.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/disk/table_locks_file.h"

namespace mvr {

class TMVRDiskPageManager;

struct TableLockEntry {
  std::uint8_t kind;
  std::int32_t table_key;  // start page of the table's locks file
  std::int32_t count;
  std::uint8_t flags;
};

// The locks one connection slot holds. Destroying a list that still holds
// entries is a fault of its user; CheckEmpty raises 20201 for it.
class TMVRTableLockList {
 public:
  TableLockEntry* Find(std::uint8_t kind, std::int32_t table_key);
  void Add(std::uint8_t kind, std::int32_t table_key);
  void Remove(std::uint8_t kind, std::int32_t table_key);
  bool HoldsKind(std::uint8_t kind, std::int32_t table_key) { return Find(kind, table_key) != nullptr; }
  void CheckEmpty() const;
  const std::vector<TableLockEntry>& Entries() const noexcept { return entries_; }

 private:
  std::vector<TableLockEntry> entries_;
};

class TMVRDatabaseTableLockManager {
 public:
  TMVRDatabaseTableLockManager(std::int32_t connections, TMVRDiskPageManager& page_manager);

  // Takes a table lock of `kind` for the slot. Raises 20203 when the byte lock
  // fails after a compatible check; false when the attempts run out.
  bool SetTableLock(std::int32_t slot, std::uint8_t kind, bool relaxed, bool nested, std::int32_t pause_ms,
                    std::int32_t attempts, TMVRTableLocksFile& locks_file);
  // Raises 20202 when the lock is not held, 20204 when the byte stays locked.
  bool ReleaseTableLock(std::int32_t slot, std::uint8_t kind, bool force, TMVRTableLocksFile& locks_file);
  // One record lock per table and slot; false for a second one or on timeout. 20205.
  bool LockRecord(std::int32_t slot, TMVRTableLocksFile& locks_file, std::int32_t pause_ms,
                  std::int32_t attempts, const RecordId& record);
  bool UnlockRecord(std::int32_t slot, TMVRTableLocksFile& locks_file);  // 20206

  // Before a commit: the write lock (kind 4) on every table the slot changed,
  // all or none. False when one of them cannot be had in the attempts.
  bool LockTablesForCommit(std::int32_t slot, const std::vector<TMVRTableLocksFile*>& changed_tables,
                           std::int32_t pause_ms, std::int32_t attempts);
  // After the commit: gives those write locks back.
  void ReleaseCommitLocks(std::int32_t slot, const std::vector<TMVRTableLocksFile*>& changed_tables);

  TMVRTableLockList& List(std::int32_t slot);
  std::int32_t Connections() const noexcept { return static_cast<std::int32_t>(lists_.size()); }

 private:
  TMVRDiskPageManager& page_manager_;
  std::mutex mutex_;
  std::vector<TMVRTableLockList> lists_;
};

}  // namespace mvr

/*
 * Grants and releases table and record locks by pairing an in-memory list per connection slot with
 * byte locks in each table's locks file. A request goes from the slot's list to the file lock,
 * then to a check against other slots, then to the lock byte, and enters the list last; a release
 * starts from the list entry. The file lock makes check and take one step between processes, and
 * mutex_ guards the lists between threads. When the page manager reports exclusive use, requests
 * succeed without touching list or file.
 */
#include "engine/disk/table_lock_manager.h"

#include <chrono>
#include <random>
#include <thread>

#include "engine/common/mvr_exception.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/retry_lock.h"

namespace mvr {
namespace {

constexpr std::int32_t kLocksRemain = 20201;
constexpr std::int32_t kLockNotFound = 20202;
constexpr std::int32_t kSetLockFailed = 20203;
constexpr std::int32_t kUnlockFailed = 20204;
constexpr std::int32_t kLockRecordFailed = 20205;
constexpr std::int32_t kUnlockRecordFailed = 20206;
constexpr std::int32_t kSlotOutOfRange = 20200;
// The kind a commit takes on the tables it changed: it excludes the shared
// reading kind 1 of other connections while the pages are written.
constexpr std::uint8_t kCommitLockKind = 4;

void SleepMs(std::int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Gives 0 to bound - 1, so 0..49 for 50. A bound of 0 or less must be answered first, because the
// distribution needs an upper end not below its lower one. Each thread has its own generator, so
// no lock is needed.
std::int32_t RandomBelow(std::int32_t bound) {
  if (bound <= 0) return 0;
  static thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::int32_t>(0, bound - 1)(generator);
}

}  // namespace

// The pointer leads into entries_, so a later Add or Remove can leave it dangling.
TableLockEntry* TMVRTableLockList::Find(std::uint8_t kind, std::int32_t table_key) {
  for (auto& entry : entries_) {
    if (entry.kind == kind && entry.table_key == table_key) return &entry;
  }
  return nullptr;
}

void TMVRTableLockList::Add(std::uint8_t kind, std::int32_t table_key) {
  entries_.push_back({kind, table_key, 1, 0});
}

void TMVRTableLockList::Remove(std::uint8_t kind, std::int32_t table_key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->kind == kind && it->table_key == table_key) {
      entries_.erase(it);
      return;
    }
  }
}

void TMVRTableLockList::CheckEmpty() const {
  if (!entries_.empty()) throw EMVRException(kLocksRemain, "Some table locks still exist");
}

TMVRDatabaseTableLockManager::TMVRDatabaseTableLockManager(std::int32_t connections,
                                                           TMVRDiskPageManager& page_manager)
    : page_manager_(page_manager), lists_(static_cast<std::size_t>(std::max(connections, 0))) {}

// Takes the tables in the caller's order; if the third of three cannot be had, the first two are
// released. Because attempts bounds each wait, two commits taking the same tables in opposite
// order give up instead of waiting for each other forever. An empty list succeeds at once.
bool TMVRDatabaseTableLockManager::LockTablesForCommit(std::int32_t slot,
                                                       const std::vector<TMVRTableLocksFile*>& changed_tables,
                                                       std::int32_t pause_ms, std::int32_t attempts) {
  std::vector<TMVRTableLocksFile*> taken;
  for (TMVRTableLocksFile* table : changed_tables) {
    if (!SetTableLock(slot, kCommitLockKind, false, false, pause_ms, attempts, *table)) {
      ReleaseCommitLocks(slot, taken);
      return false;
    }
    taken.push_back(table);
  }
  return true;
}

void TMVRDatabaseTableLockManager::ReleaseCommitLocks(
    std::int32_t slot, const std::vector<TMVRTableLocksFile*>& changed_tables) {
  for (TMVRTableLocksFile* table : changed_tables) ReleaseTableLock(slot, kCommitLockKind, false, *table);
}

// Takes no lock itself; the lock methods call it with mutex_ held. The reference outlives their
// sleeps because lists_ is sized in the constructor and not resized afterwards.
TMVRTableLockList& TMVRDatabaseTableLockManager::List(std::int32_t slot) {
  if (slot < 0 || slot >= Connections()) {
    throw EMVRException(
        kSlotOutOfRange,
        "Cannot set table lock. Try to repair database or to increase number of allowed connections");
  }
  return lists_[static_cast<std::size_t>(slot)];
}

bool TMVRDatabaseTableLockManager::SetTableLock(std::int32_t slot, std::uint8_t kind, bool relaxed,
                                                bool /*nested*/, std::int32_t pause_ms, std::int32_t attempts,
                                                TMVRTableLocksFile& locks_file) {
  if (page_manager_.IsExclusive()) return true;
  std::int32_t key = locks_file.StartPageNo();
  std::unique_lock<std::mutex> guard(mutex_);
  TMVRTableLockList& list = List(slot);
  if (TableLockEntry* held = list.Find(kind, key)) {
    // A repeated request only raises the count, without touching the file, and needs a release of
    // its own. Kind 2 does not nest, so its second request fails.
    if (kind == 2) return false;
    ++held->count;
    return true;
  }
  for (std::int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (locks_file.LockFile()) {
      bool granted = false;
      if (locks_file.IsCompatible(slot, kind, relaxed)) {
        if (kind == kTableLockExclusive) {
          granted = true;  // the file lock stays: it is the exclusive lock
        } else {
          // The byte must be locked before the file lock goes, or another process could pass the
          // same check in between.
          bool locked = locks_file.LockTableByte(slot, kind);
          locks_file.UnlockFile();
          if (!locked) throw EMVRException(kSetLockFailed, "Cannot set table lock");
          granted = true;
        }
      } else {
        locks_file.UnlockFile();
      }
      if (granted) {
        list.Add(kind, key);
        page_manager_.TablePagesCache().TableLocked(slot, key, kind);
        return true;
      }
    }
    guard.unlock();
    // A pause_ms of 100 gives 50 plus 0..49, so 50 to 99 ms, which keeps waiters from retrying in
    // step. The mutex is free meanwhile, so other threads can release what is waited for.
    SleepMs(pause_ms / 2 + RandomBelow(pause_ms / 2));
    guard.lock();
  }
  return false;
}

bool TMVRDatabaseTableLockManager::ReleaseTableLock(std::int32_t slot, std::uint8_t kind, bool force,
                                                    TMVRTableLocksFile& locks_file) {
  if (page_manager_.IsExclusive()) return true;
  std::int32_t key = locks_file.StartPageNo();
  std::lock_guard<std::mutex> guard(mutex_);
  TMVRTableLockList& list = List(slot);
  TableLockEntry* entry = list.Find(kind, key);
  if (entry == nullptr) throw EMVRException(kLockNotFound, "Cannot remove table lock. Lock not found");
  // A count of 3 drops to 2 and the lock stays; force ends it at any count.
  if (--entry->count > 0 && !force) return true;
  // Removing the entry invalidates the pointer, so entry must not be used below. List and page
  // cache change before the unlock: if the retries run out, 20204 is raised with the entry already
  // gone.
  list.Remove(kind, key);
  page_manager_.TablePagesCache().TableUnlocked(slot, key, kind);
  const LockRetryPolicy& retry = page_manager_.LockRetry();
  bool unlocked = kind == kTableLockExclusive
                      ? retry.Retry([&] { return locks_file.UnlockFile(); })
                      : retry.Retry([&] { return locks_file.UnlockTableByte(slot, kind); });
  if (!unlocked) throw EMVRException(kUnlockFailed, "Cannot unlock table");
  return true;
}

bool TMVRDatabaseTableLockManager::LockRecord(std::int32_t slot, TMVRTableLocksFile& locks_file,
                                              std::int32_t pause_ms, std::int32_t attempts,
                                              const RecordId& record) {
  if (page_manager_.IsExclusive()) return true;
  std::int32_t key = locks_file.StartPageNo();
  std::unique_lock<std::mutex> guard(mutex_);
  TMVRTableLockList& list = List(slot);
  if (list.HoldsKind(kTableLockRecord, key)) return false;
  for (std::int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (locks_file.LockFile()) {
      bool locked = false;
      // Keeps two failures apart: a record held by another slot is worth another attempt, while a
      // free record whose byte cannot be locked raises 20205.
      bool free = !locks_file.IsRecordLockedByOthers(slot, record);
      if (free) locked = locks_file.LockRecord(slot, record);
      locks_file.UnlockFile();
      if (free && !locked) throw EMVRException(kLockRecordFailed, "Cannot lock record");
      if (locked) {
        list.Add(kTableLockRecord, key);
        return true;
      }
    }
    guard.unlock();
    SleepMs(pause_ms);
    guard.lock();
  }
  return false;
}

bool TMVRDatabaseTableLockManager::UnlockRecord(std::int32_t slot, TMVRTableLocksFile& locks_file) {
  if (page_manager_.IsExclusive()) return true;
  std::int32_t key = locks_file.StartPageNo();
  std::lock_guard<std::mutex> guard(mutex_);
  TMVRTableLockList& list = List(slot);
  if (!list.HoldsKind(kTableLockRecord, key)) return false;
  // The byte goes first here, so when 20206 is raised the list still shows the lock.
  if (!locks_file.UnlockRecord(slot)) throw EMVRException(kUnlockRecordFailed, "Cannot unlock record");
  list.Remove(kTableLockRecord, key);
  return true;
}

}  // namespace mvr

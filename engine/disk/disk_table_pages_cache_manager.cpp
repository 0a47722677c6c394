/*
 * Tells whether a session may go on using a cached page without loading it again. Locking a table
 * opens its entry, loading the table's state stores the change counter there, and PageLoaded
 * stamps that counter on pages while the table is on top of the session's stack; IsPageCurrent
 * later compares stamp and counter. Once the last tracked lock is gone the entry is reset, so the
 * state has to be loaded again under the next lock before a page counts as current.
 */
#include "engine/disk/disk_table_pages_cache_manager.h"

#include "engine/core/page.h"

namespace mvr {

TMVRDTPCSessionInfo* TMVRDiskTablePagesCacheManager::Session(std::int32_t session_id) {
  if (session_id < -2) return nullptr;
  auto index = static_cast<std::size_t>(session_id + 2);
  // Growing the vector can move its elements, so a pointer returned earlier must not be kept
  // across another call of this overload. Session -2 maps to index 0 and session 3 to index 5.
  if (index >= sessions_.size()) sessions_.resize(index + 1);
  return &sessions_[index];
}

const TMVRDTPCSessionInfo* TMVRDiskTablePagesCacheManager::Session(std::int32_t session_id) const {
  if (session_id < -2) return nullptr;
  auto index = static_cast<std::size_t>(session_id + 2);
  // A lookup creates no session: one not seen yet gives null, which ends as "not loaded" or "not
  // current".
  return index < sessions_.size() ? &sessions_[index] : nullptr;
}

void TMVRDiskTablePagesCacheManager::TableLocked(std::int32_t session_id, std::int32_t table_key,
                                                 std::uint8_t lock_kind) {
  TMVRDTPCSessionInfo* session = Session(session_id);
  if (session == nullptr || (lock_kind != 1 && lock_kind != 4)) return;
  TMVRDTPCTableInfo& table = session->tables[table_key];
  (lock_kind == 1 ? table.read_lock_count : table.write_lock_count)++;
}

void TMVRDiskTablePagesCacheManager::TableUnlocked(std::int32_t session_id, std::int32_t table_key,
                                                   std::uint8_t lock_kind) {
  TMVRDTPCSessionInfo* session = Session(session_id);
  if (session == nullptr || (lock_kind != 1 && lock_kind != 4)) return;
  auto it = session->tables.find(table_key);
  if (it == session->tables.end()) return;
  TMVRDTPCTableInfo& table = it->second;
  std::int32_t& count = lock_kind == 1 ? table.read_lock_count : table.write_lock_count;
  // An unlock without a matching lock leaves 0. A count of -1 would be brought back to 0 by the
  // next lock and look like no lock at all.
  if (count > 0) --count;
  if (table.read_lock_count == 0 && table.write_lock_count == 0) {
    table.state_loaded = false;
    table.change_count = -1;
  }
}

void TMVRDiskTablePagesCacheManager::StateLoaded(std::int32_t session_id, std::int32_t table_key,
                                                 std::int32_t change_count) {
  TMVRDTPCSessionInfo* session = Session(session_id);
  if (session == nullptr) return;
  TMVRDTPCTableInfo& table = session->tables[table_key];
  table.state_loaded = true;
  table.change_count = change_count;
}

bool TMVRDiskTablePagesCacheManager::IsStateLoaded(std::int32_t session_id, std::int32_t table_key) const {
  const TMVRDTPCSessionInfo* session = Session(session_id);
  if (session == nullptr) return false;
  auto it = session->tables.find(table_key);
  return it != session->tables.end() && it->second.state_loaded;
}

void TMVRDiskTablePagesCacheManager::PushTable(std::int32_t session_id, std::int32_t table_key) {
  if (TMVRDTPCSessionInfo* session = Session(session_id)) session->table_stack.push_back(table_key);
}

void TMVRDiskTablePagesCacheManager::PopTable(std::int32_t session_id) {
  TMVRDTPCSessionInfo* session = Session(session_id);
  if (session != nullptr && !session->table_stack.empty()) session->table_stack.pop_back();
}

const TMVRDTPCTableInfo* TMVRDiskTablePagesCacheManager::TopTable(std::int32_t session_id) const {
  const TMVRDTPCSessionInfo* session = Session(session_id);
  if (session == nullptr || session->table_stack.empty()) return nullptr;
  // A table pushed before it was locked or loaded has no entry; the null makes its pages not
  // current.
  auto it = session->tables.find(session->table_stack.back());
  return it == session->tables.end() ? nullptr : &it->second;
}

bool TMVRDiskTablePagesCacheManager::IsPageCurrent(std::int32_t session_id, const TMVRPage& page) const {
  const TMVRDTPCTableInfo* table = TopTable(session_id);
  if (table == nullptr || !table->state_loaded) return false;
  if (table->read_lock_count == 0 && table->write_lock_count == 0) return false;
  std::int32_t stamp = 0;
  // A page stamped 7 is current while the table's counter is 7; after StateLoaded stores 8 it has
  // to be stamped again by PageLoaded.
  return page.GetSessionStamp(session_id, stamp) && stamp == table->change_count;
}

void TMVRDiskTablePagesCacheManager::PageLoaded(std::int32_t session_id, TMVRPage& page) const {
  const TMVRDTPCTableInfo* table = TopTable(session_id);
  if (table != nullptr && table->state_loaded) {
    page.SetSessionStamp(session_id, table->change_count);
  } else {
    // Without a loaded state no counter vouches for the page. An old stamp left here could match a
    // counter loaded later.
    page.InvalidateSessionStamp(session_id);
  }
}

}  // namespace mvr

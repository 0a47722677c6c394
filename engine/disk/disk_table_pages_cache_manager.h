// TMVRDiskTablePagesCacheManager: the multi-user bookkeeping that tells whether
// a cached page is still current for a session. Per session (index session + 2)
// and per table (keyed by the start page of its locks file) it keeps the
// counts of the two tracked table lock kinds (1 and 4), whether the table state
// was loaded under those locks and the table's change counter then, and a stack
// of the tables the session is working on. Owned by the disk page manager;
// used under the database lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace mvr {

class TMVRPage;

struct TMVRDTPCTableInfo {
  std::int32_t read_lock_count = 0;   // lock kind 1
  std::int32_t write_lock_count = 0;  // lock kind 4
  bool state_loaded = false;
  std::int32_t change_count = -1;
};

struct TMVRDTPCSessionInfo {
  std::map<std::int32_t, TMVRDTPCTableInfo> tables;
  std::vector<std::int32_t> table_stack;
};

class TMVRDiskTablePagesCacheManager {
 public:
  // Counts a lock of kind 1 or 4 (other kinds are not tracked).
  void TableLocked(std::int32_t session_id, std::int32_t table_key, std::uint8_t lock_kind);
  // When both counts reach 0 the loaded state is forgotten.
  void TableUnlocked(std::int32_t session_id, std::int32_t table_key, std::uint8_t lock_kind);
  void StateLoaded(std::int32_t session_id, std::int32_t table_key, std::int32_t change_count);
  bool IsStateLoaded(std::int32_t session_id, std::int32_t table_key) const;
  void PushTable(std::int32_t session_id, std::int32_t table_key);
  void PopTable(std::int32_t session_id);

  // Current: the session holds a tracked lock on the table on top of its
  // stack, loaded its state under it, and validated the page at that counter.
  bool IsPageCurrent(std::int32_t session_id, const TMVRPage& page) const;
  // Remembers the table's counter on the page for the session.
  void PageLoaded(std::int32_t session_id, TMVRPage& page) const;

 private:
  TMVRDTPCSessionInfo* Session(std::int32_t session_id);
  const TMVRDTPCSessionInfo* Session(std::int32_t session_id) const;
  const TMVRDTPCTableInfo* TopTable(std::int32_t session_id) const;

  std::vector<TMVRDTPCSessionInfo> sessions_;
};

}  // namespace mvr

// TMVRActiveSessionsFile: the connection slots of a database. A direct-access
// internal file (page type 5) of C bytes; byte s is the lock byte of slot s.
// Its bytes are never written: a slot is taken by locking its byte.
// Owned by the database while connected; used under the database lock.
#pragma once

#include <cstdint>

#include "engine/disk/internal_direct_access_file.h"
#include "engine/disk/retry_lock.h"

namespace mvr {

class TMVRActiveSessionsFile {
 public:
  explicit TMVRActiveSessionsFile(TMVRDiskPageManager& page_manager);

  // A new file of `connections` bytes; returns its start page (write road).
  std::int32_t Create(std::int32_t connections);
  // Opens it; C := StoredSize capped by the file's size.
  void Open(std::int32_t start_page_no);
  // The slot of a new connection: 0 in single-user mode; otherwise the first
  // slot whose byte this call could lock. Raises 20094 when none is free.
  std::int32_t ConnectSession();
  // Multi-user: unlocks the slot's byte. Raises 20095, 20096.
  void DisconnectSession(std::int32_t slot);
  // True when no other holder has a slot, after locking every slot's byte.
  bool LockAllSessions();
  void UnlockAllSessions();  // 20241

  std::int32_t Connections() const noexcept { return connections_; }
  std::int32_t StartPageNo() const noexcept { return file_.StartPageNo(); }

 private:
  bool WaitForFileLock();
  void ReleaseFileLock(bool held, std::int32_t error_code, const char* text);

  TMVRDiskPageManager& page_manager_;
  TMVRInternalDBDirectAccessFile file_;
  std::int32_t connections_ = 0;
};

}  // namespace mvr

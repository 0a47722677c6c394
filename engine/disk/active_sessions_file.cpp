/*
 * Hands out connection slots as byte locks in an internal file. Each operation tries for the file
 * lock, works on the slot bytes, then gives the file lock back before reporting its own result.
 * Create or Open has to run first, because the slot count is zero until then.
 */
#include "engine/disk/active_sessions_file.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "engine/core/page_types.h"
#include "engine/disk/disk_page_manager.h"

namespace mvr {
namespace {

constexpr std::int32_t kUnlockFailed = 20093;
constexpr std::int32_t kNoFreeSlot = 20094;
constexpr std::int32_t kDisconnectFailed = 20095;
constexpr std::int32_t kDisconnectUnlockFailed = 20096;
constexpr std::int32_t kLockAllUnlockFailed = 20240;
constexpr std::int32_t kUnlockAllFailed = 20241;

}  // namespace

TMVRActiveSessionsFile::TMVRActiveSessionsFile(TMVRDiskPageManager& page_manager)
    : page_manager_(page_manager), file_(page_manager, kPageTypeActiveSessionList) {}

std::int32_t TMVRActiveSessionsFile::Create(std::int32_t connections) {
  connections_ = connections;
  return file_.Create(connections);
}

void TMVRActiveSessionsFile::Open(std::int32_t start_page_no) {
  file_.Open(start_page_no);
  // A stored size of 100 in a file of 60 bytes gives 60 slots.
  connections_ = std::min(file_.GetSize(), file_.FileSize());
}

// The result tells the caller whether it holds the lock and must be passed on to ReleaseFileLock.
bool TMVRActiveSessionsFile::WaitForFileLock() {
  // The wait proceeds even when it times out.
  return page_manager_.LockRetry().Retry([this] { return file_.LockFile(); });
}

void TMVRActiveSessionsFile::ReleaseFileLock(bool held, std::int32_t error_code, const char* text) {
  // A lock the wait never got is not given back.
  if (held && !file_.UnlockFile()) throw EMVRException(error_code, text);
}

std::int32_t TMVRActiveSessionsFile::ConnectSession() {
  if (!page_manager_.MultiUser()) return 0;
  bool held = WaitForFileLock();
  std::int32_t slot = -1;
  for (std::int32_t s = 0; s < connections_ && slot < 0; ++s) {
    // Locking is both the test and the claim: with bytes 0 and 1 held elsewhere, the session gets
    // slot 2.
    if (file_.LockByte(s)) slot = s;
  }
  ReleaseFileLock(held, kUnlockFailed, "Cannot unlock sessions file");
  if (slot < 0) {
    throw EMVRException(
        kNoFreeSlot,
        "Cannot connect session. Maximum connections quantity exceeded or database is open in "
        "single-user mode");
  }
  return slot;
}

void TMVRActiveSessionsFile::DisconnectSession(std::int32_t slot) {
  if (!page_manager_.MultiUser()) return;
  bool held = WaitForFileLock();
  // The result is kept until the file lock is released, so a failed unlock does not leave that
  // lock held. If both fail, the file lock's error is the one raised.
  bool unlocked = file_.UnlockByte(slot);
  ReleaseFileLock(held, kDisconnectUnlockFailed, "Cannot disconnect session");
  if (!unlocked) throw EMVRException(kDisconnectFailed, "Cannot disconnect session");
}

bool TMVRActiveSessionsFile::LockAllSessions() {
  bool held = WaitForFileLock();
  // The whole range is tested before any byte is locked, so a false result means this call took no
  // slots.
  bool locked = !file_.IsRegionLocked(0, connections_);
  if (locked) {
    for (std::int32_t s = 0; s < connections_; ++s) file_.LockByte(s);
  }
  ReleaseFileLock(held, kLockAllUnlockFailed, "Cannot unlock sessions file");
  return locked;
}

void TMVRActiveSessionsFile::UnlockAllSessions() {
  bool held = WaitForFileLock();
  // Covers the same range as LockAllSessions, so connections_ must not change between the two
  // calls.
  for (std::int32_t s = 0; s < connections_; ++s) file_.UnlockByte(s);
  ReleaseFileLock(held, kUnlockAllFailed, "Cannot unlock sessions file");
}

}  // namespace mvr

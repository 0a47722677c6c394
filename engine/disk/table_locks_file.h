// TMVRTableLocksFile: the lock bytes of one table. A direct-access internal
// file (page type 7) of 12 * C bytes for C connection slots:
//
// | Positions             | Meaning                                              |
// |-----------------------|------------------------------------------------------|
// | t*C + s, t = 0..5     | lock byte of lock kind t held by connection s        |
// | 6*C + 6*s, 6 bytes    | record ID (int32 page, uint16 slot) locked by s      |
//
// Lock kind 6 (exclusive use) has no byte: it is the file lock (byte 0 of the
// start page). Kind 5 is the record lock. Used under the lock manager's lock.
#pragma once

#include <array>
#include <cstdint>

#include "engine/disk/internal_direct_access_file.h"

namespace mvr {

inline constexpr std::uint8_t kTableLockKindCount = 7;
inline constexpr std::uint8_t kTableLockRecord = 5;
inline constexpr std::uint8_t kTableLockExclusive = 6;

using RecordId = std::array<std::uint8_t, 6>;

class TMVRTableLocksFile {
 public:
  explicit TMVRTableLocksFile(TMVRDiskPageManager& page_manager);

  // A new file for `connections` slots; returns its start page (write road).
  std::int32_t Create(std::int32_t connections);
  void Open(std::int32_t start_page_no);

  // Raises 20200 for a slot beyond the file. Kind 6 has no byte: true.
  bool LockTableByte(std::int32_t slot, std::uint8_t kind);
  bool UnlockTableByte(std::int32_t slot, std::uint8_t kind);
  // Whether another connection holds `kind`.
  bool IsHeldByOthers(std::int32_t slot, std::uint8_t kind);
  // Whether `kind` may be taken next to every kind held by others.
  bool IsCompatible(std::int32_t slot, std::uint8_t kind, bool relaxed);
  bool LockRecord(std::int32_t slot, const RecordId& record);
  bool UnlockRecord(std::int32_t slot);
  bool IsRecordLockedByOthers(std::int32_t slot, const RecordId& record);
  bool LockFile() { return file_.LockFile(); }
  bool UnlockFile() { return file_.UnlockFile(); }

  // Whether a kind held by another connection admits a request for another kind.
  static bool KindsCompatible(std::uint8_t held, std::uint8_t requested);

  std::int32_t Connections() const noexcept { return connections_; }
  std::int32_t StartPageNo() const noexcept { return file_.StartPageNo(); }

 private:
  void CheckSlot(std::int32_t slot) const;

  TMVRInternalDBDirectAccessFile file_;
  std::int32_t connections_ = 0;
};

}  // namespace mvr

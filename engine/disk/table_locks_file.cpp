/*
 * Maps lock kinds and connection slots to byte positions in a table's locks file and answers
 * whether others hold a conflicting kind. The locks on the bytes carry the state; only the record
 * IDs are stored as content. Checking and locking are separate calls, so the caller must hold the
 * file lock across both.
 */
#include "engine/disk/table_locks_file.h"

#include "engine/common/mvr_exception.h"
#include "engine/core/page_types.h"

namespace mvr {
namespace {

constexpr std::int32_t kSlotOutOfRange = 20200;

// kCompatible[held][requested]
constexpr bool kCompatible[7][7] = {
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

TMVRTableLocksFile::TMVRTableLocksFile(TMVRDiskPageManager& page_manager)
    : file_(page_manager, kPageTypeTableLocks) {}

// Apart from kind 6, which admits nothing, the clashes are 1 with 4, 2 with 3, 3 with itself and
// 4, and 4 with itself. An unknown kind counts as a clash.
bool TMVRTableLocksFile::KindsCompatible(std::uint8_t held, std::uint8_t requested) {
  if (held >= kTableLockKindCount || requested >= kTableLockKindCount) return false;
  return kCompatible[held][requested];
}

std::int32_t TMVRTableLocksFile::Create(std::int32_t connections) {
  connections_ = connections;
  return file_.Create(12 * connections);
}

void TMVRTableLocksFile::Open(std::int32_t start_page_no) {
  file_.Open(start_page_no);
  // Each slot takes six lock bytes and a six-byte record ID, so 6000 bytes mean 500 slots.
  connections_ = file_.GetSize() / 12;
}

void TMVRTableLocksFile::CheckSlot(std::int32_t slot) const {
  if (slot < 0 || slot >= connections_) {
    throw EMVRException(
        kSlotOutOfRange,
        "Cannot set table lock. Try to repair database or to increase number of allowed connections");
  }
}

bool TMVRTableLocksFile::LockTableByte(std::int32_t slot, std::uint8_t kind) {
  CheckSlot(slot);
  if (kind >= kTableLockExclusive) return true;
  // With 500 connections, kind 4 of slot 3 is byte 4 * 500 + 3 = 2003.
  return file_.LockByte(kind * connections_ + slot);
}

bool TMVRTableLocksFile::UnlockTableByte(std::int32_t slot, std::uint8_t kind) {
  CheckSlot(slot);
  if (kind >= kTableLockExclusive) return true;
  return file_.UnlockByte(kind * connections_ + slot);
}

bool TMVRTableLocksFile::IsHeldByOthers(std::int32_t slot, std::uint8_t kind) {
  CheckSlot(slot);
  // The exclusive kind is kept as the file lock, which every caller holds
  // while it asks: no other connection can hold it then.
  if (kind >= kTableLockExclusive) return false;
  std::int32_t base = kind * connections_;
  // Looks on both sides of the slot's own byte: with 10 connections, kind 4 and slot 3, at bytes
  // 40..42 and 44..49.
  return file_.IsRegionLocked(base, slot) || file_.IsRegionLocked(base + slot + 1, connections_ - slot - 1);
}

bool TMVRTableLocksFile::IsCompatible(std::int32_t slot, std::uint8_t kind, bool relaxed) {
  for (std::uint8_t held = 0; held < kTableLockExclusive; ++held) {
    if (KindsCompatible(held, kind)) continue;
    // A relaxed request for kind 3 tolerates kind 2 held by others, but still fails on 3 or 4.
    if (relaxed && kind == 3 && held == 2) continue;
    if (IsHeldByOthers(slot, held)) return false;
  }
  return true;
}

bool TMVRTableLocksFile::LockRecord(std::int32_t slot, const RecordId& record) {
  CheckSlot(slot);
  if (!file_.LockByte(kTableLockRecord * connections_ + slot)) return false;
  // Written only once the byte is locked, since a slot's ID counts only while its byte is held.
  // UnlockRecord can therefore leave the old ID in place.
  file_.DirectWriteBuffer(record.data(), 6, 6 * connections_ + 6 * slot);
  return true;
}

bool TMVRTableLocksFile::UnlockRecord(std::int32_t slot) {
  CheckSlot(slot);
  return file_.UnlockByte(kTableLockRecord * connections_ + slot);
}

bool TMVRTableLocksFile::IsRecordLockedByOthers(std::int32_t slot, const RecordId& record) {
  CheckSlot(slot);
  for (std::int32_t other = 0; other < connections_; ++other) {
    if (other == slot || !file_.IsByteLocked(kTableLockRecord * connections_ + other)) continue;
    RecordId held{};
    file_.DirectReadBuffer(held.data(), 6, 6 * connections_ + 6 * other);
    if (held == record) return true;
  }
  return false;
}

}  // namespace mvr

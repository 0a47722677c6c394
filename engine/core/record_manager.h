// The storage-independent face of a table's record store: record IDs, the
// get-record request of natural-order navigation and TMVRBaseRecordManager,
// which each storage medium implements.
//
// Record ID, 6 bytes wherever stored: int32 page number, uint16 slot.
#pragma once

#include <cstdint>
#include <span>

#include "engine/common/byte_order.h"

namespace mvr {

struct TMVRRecordID {
  std::int32_t PageNo = -1;
  std::uint16_t Slot = 0;

  static constexpr std::int32_t kStoredSize = 6;
  static TMVRRecordID Load(const std::uint8_t* bytes) {
    return TMVRRecordID{LoadLE<std::int32_t>(bytes), LoadLE<std::uint16_t>(bytes + 4)};
  }
  void Store(std::uint8_t* bytes) const {
    StoreLE(bytes, PageNo);
    StoreLE(bytes + 4, Slot);
  }
  bool operator==(const TMVRRecordID&) const = default;
};

struct TMVRIndexPositionCache;

enum class TMVRGetMode : std::uint8_t { kCurrent = 0, kNext = 1, kPrior = 2 };
enum class TMVRGetResult : std::uint8_t { kDelivered = 0, kBof = 1, kEof = 2, kNone = 3 };

// One navigation step. `RecordBuffer` empty: find the record, copy nothing.
// `PositionCache`: the cursor's index position cache, used by moves along an
// index (none: every move searches the tree).
struct TMVRGetRecordRequest {
  TMVRGetMode GetMode = TMVRGetMode::kNext;
  std::int32_t IndexID = -1;
  TMVRRecordID RecordID;
  std::span<std::uint8_t> RecordBuffer;
  bool Bof = true;
  bool Eof = false;
  TMVRGetResult Result = TMVRGetResult::kNone;
  TMVRIndexPositionCache* PositionCache = nullptr;
};

// A table's record store. Owned by the table; called under the table lock.
class TMVRBaseRecordManager {
 public:
  virtual ~TMVRBaseRecordManager() = default;

  virtual void EmptyTable(std::int32_t session) = 0;
  // Write road. A failure inside the operation raises its own error with its
  // native code; false means only that the record manager refused it (the
  // caller raises its own error then).
  virtual bool InsertRecord(std::int32_t session, std::span<const std::uint8_t> record, TMVRRecordID& id) = 0;
  virtual bool UpdateRecord(std::int32_t session, std::span<const std::uint8_t> record,
                            const TMVRRecordID& id) = 0;
  virtual bool DeleteRecord(std::int32_t session, const TMVRRecordID& id) = 0;
  // Natural-order navigation: the result says what was found; only damage
  // raises.
  virtual void GetRecord(std::int32_t session, TMVRGetRecordRequest& request) = 0;
  virtual int CompareRecordIDs(const TMVRRecordID& a, const TMVRRecordID& b) const {
    if (a.PageNo != b.PageNo) return a.PageNo > b.PageNo ? 1 : -1;
    if (a.Slot != b.Slot) return a.Slot > b.Slot ? 1 : -1;
    return 0;
  }
  virtual std::int64_t GetApproximateRecordNo(std::int32_t session, const TMVRRecordID& id) = 0;
};

}  // namespace mvr

// TMVRSmallRecordPage: the format of one record page (type 10), laid over a
// held page for one operation.
//
//   Data area offset            Size              Content
//   0                           BitmapSize        slot occupancy, slot s = bit s%8
//                                                 of byte s/8, 1 = occupied
//   BitmapSize + s * RecSize    StoredRecordSize  stored record of slot s
//   the rest                                      unused
//
// RecordsPerPage = trunc((PageDataSize - 1) / (StoredRecordSize + 0.125)) in
// floating point; BitmapSize = ceil(RecordsPerPage / 8).
#pragma once

#include <cstdint>
#include <span>

#include "engine/core/page_ref.h"
#include "engine/core/record_manager.h"

namespace mvr {

struct TMVRRecordPageGeometry {
  std::int32_t StoredRecordSize = 0;
  std::int32_t RecordsPerPage = 0;
  std::int32_t BitmapSize = 0;

  // Raises 20174 when not one record fits on a page.
  static TMVRRecordPageGeometry For(std::int32_t page_data_size, std::int32_t stored_record_size);
};

class TMVRSmallRecordPage {
 public:
  // Raises "Invalid number of records on page" (20140) when the geometry
  // does not fit the page.
  TMVRSmallRecordPage(PageRef& page, const TMVRRecordPageGeometry& geometry);

  bool FindFreeSlot(std::int32_t& slot) const;
  std::int64_t CountRecords() const;
  // Raises "Cannot add record to page. Page is full" (20141).
  TMVRRecordID AddRecord(std::span<const std::uint8_t> stored);
  bool WriteRecord(std::span<const std::uint8_t> stored, const TMVRRecordID& id);
  bool RemoveRecord(const TMVRRecordID& id);
  bool ReadRecord(const TMVRRecordID& id, std::span<std::uint8_t> target) const;
  // Raise 20143 / 20144 on a page without records.
  TMVRRecordID FirstRecord() const;
  TMVRRecordID LastRecord() const;
  bool NextRecord(TMVRRecordID& id) const;
  bool PriorRecord(TMVRRecordID& id) const;
  // The n-th occupied slot (from 0); none: 20146.
  TMVRRecordID RecordAt(std::int64_t n) const;
  std::int32_t CountRecordsBefore(const TMVRRecordID& id) const;
  bool Occupied(std::int32_t slot) const;

 private:
  void SetOccupied(std::int32_t slot, bool occupied);
  std::uint8_t* Slot(std::int32_t slot) const;
  TMVRRecordID Id(std::int32_t slot) const;

  PageRef& page_;
  TMVRRecordPageGeometry geometry_;
  std::uint8_t* data_;
};

}  // namespace mvr

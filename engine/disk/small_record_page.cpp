/*
 * Keeps fixed-size records behind an occupancy bitmap on one page, and adds, rewrites, removes,
 * reads and steps through them. The geometry is worked out from the page and record sizes; the
 * accessor then asks the bitmap alone which slots hold records. A record ID is the page number
 * plus the slot, and records do not move, so removing one leaves the other IDs as they were.
 * Methods given an ID use only its slot, so the caller must have picked the right page.
 */
#include "engine/disk/small_record_page.h"

#include <cmath>
#include <cstring>

#include "engine/common/mvr_exception.h"

namespace mvr {

TMVRRecordPageGeometry TMVRRecordPageGeometry::For(std::int32_t page_data_size,
                                                   std::int32_t stored_record_size) {
  // A record costs its bytes plus one bitmap bit, 0.125 byte; the 1 held back covers rounding the
  // bitmap up to whole bytes. For 4000 data bytes and 100-byte records, 3999 / 100.125 = 39.9
  // gives 39 records and a 5-byte bitmap, 3905 bytes in all.
  const double per_page = std::trunc((page_data_size - 1) / (stored_record_size + 0.125));
  if (!(per_page >= 1)) {
    throw EMVRException(
        20174,
        "Cannot create table. Record is too large to fit in current database page. Please increase "
        "page size of database file or decrease record size");
  }
  TMVRRecordPageGeometry geometry;
  geometry.StoredRecordSize = stored_record_size;
  geometry.RecordsPerPage = static_cast<std::int32_t>(per_page);
  geometry.BitmapSize = (geometry.RecordsPerPage + 7) / 8;
  return geometry;
}

TMVRSmallRecordPage::TMVRSmallRecordPage(PageRef& page, const TMVRRecordPageGeometry& geometry)
    : page_(page), geometry_(geometry), data_(page->Data()) {
  // Multiplied in 64 bits, so that a large geometry cannot overflow and seem to fit.
  const std::int64_t needed =
      geometry.BitmapSize + std::int64_t{geometry.RecordsPerPage} * geometry.StoredRecordSize;
  if (geometry.RecordsPerPage <= 0 || page->PageDataSize() < needed) {
    throw EMVRException(20140, "Invalid number of records on page");
  }
}

bool TMVRSmallRecordPage::Occupied(std::int32_t slot) const {
  // A slot outside the page counts as free instead of raising, which is why reading, writing or
  // removing such an ID returns false.
  if (slot < 0 || slot >= geometry_.RecordsPerPage) return false;
  return (data_[slot / 8] >> (slot % 8) & 1) != 0;
}

// Does not check the range: callers pass a slot that FindFreeSlot returned or Occupied accepted.
// Slot 10 is bit 2 of byte 1.
void TMVRSmallRecordPage::SetOccupied(std::int32_t slot, bool occupied) {
  const auto bit = static_cast<std::uint8_t>(1u << (slot % 8));
  data_[slot / 8] = occupied ? static_cast<std::uint8_t>(data_[slot / 8] | bit)
                             : static_cast<std::uint8_t>(data_[slot / 8] & ~bit);
  page_.MarkDirty();
}

std::uint8_t* TMVRSmallRecordPage::Slot(std::int32_t slot) const {
  // With a 5-byte bitmap and 100-byte records, slot 3 starts at 305.
  return data_ + geometry_.BitmapSize + static_cast<std::size_t>(slot) * geometry_.StoredRecordSize;
}

TMVRRecordID TMVRSmallRecordPage::Id(std::int32_t slot) const {
  return TMVRRecordID{page_->page_no, static_cast<std::uint16_t>(slot)};
}

// Picks the lowest free slot, so the ID of a removed record is handed out again. `slot` is left
// alone when the page is full.
bool TMVRSmallRecordPage::FindFreeSlot(std::int32_t& slot) const {
  for (std::int32_t s = 0; s < geometry_.RecordsPerPage; ++s) {
    if (!Occupied(s)) {
      slot = s;
      return true;
    }
  }
  return false;
}

std::int64_t TMVRSmallRecordPage::CountRecords() const {
  std::int64_t count = 0;
  for (std::int32_t s = 0; s < geometry_.RecordsPerPage; ++s) count += Occupied(s) ? 1 : 0;
  return count;
}

TMVRRecordID TMVRSmallRecordPage::AddRecord(std::span<const std::uint8_t> stored) {
  std::int32_t slot = 0;
  if (!FindFreeSlot(slot)) throw EMVRException(20141, "Cannot add record to page. Page is full");
  SetOccupied(slot, true);
  // Copies StoredRecordSize bytes whatever the length of the span, so `stored` must hold at least
  // that many.
  std::memcpy(Slot(slot), stored.data(), static_cast<std::size_t>(geometry_.StoredRecordSize));
  return Id(slot);
}

bool TMVRSmallRecordPage::WriteRecord(std::span<const std::uint8_t> stored, const TMVRRecordID& id) {
  if (!Occupied(id.Slot)) return false;
  std::memcpy(Slot(id.Slot), stored.data(), static_cast<std::size_t>(geometry_.StoredRecordSize));
  // Needed here because the bitmap does not change; adding and removing mark the page through
  // SetOccupied.
  page_.MarkDirty();
  return true;
}

bool TMVRSmallRecordPage::RemoveRecord(const TMVRRecordID& id) {
  if (!Occupied(id.Slot)) return false;
  // Only the bit is cleared; the record's bytes stay until the slot is used again.
  SetOccupied(id.Slot, false);
  return true;
}

bool TMVRSmallRecordPage::ReadRecord(const TMVRRecordID& id, std::span<std::uint8_t> target) const {
  if (!Occupied(id.Slot)) return false;
  std::memcpy(target.data(), Slot(id.Slot), static_cast<std::size_t>(geometry_.StoredRecordSize));
  return true;
}

TMVRRecordID TMVRSmallRecordPage::FirstRecord() const {
  for (std::int32_t s = 0; s < geometry_.RecordsPerPage; ++s) {
    if (Occupied(s)) return Id(s);
  }
  throw EMVRException(20143, "Record not found. PageNo=%d, PageRecordCount=%d",
                      {page_->page_no, CountRecords()});
}

TMVRRecordID TMVRSmallRecordPage::LastRecord() const {
  for (std::int32_t s = geometry_.RecordsPerPage - 1; s >= 0; --s) {
    if (Occupied(s)) return Id(s);
  }
  throw EMVRException(20144, "Record not found");
}

bool TMVRSmallRecordPage::NextRecord(TMVRRecordID& id) const {
  // Starts behind id.Slot whether or not that slot is still occupied, so a scan can remove the
  // current record and go on.
  for (std::int32_t s = id.Slot + 1; s < geometry_.RecordsPerPage; ++s) {
    if (Occupied(s)) {
      id = Id(s);
      return true;
    }
  }
  return false;
}

bool TMVRSmallRecordPage::PriorRecord(TMVRRecordID& id) const {
  // The clamp lets an ID past the last slot start at the end: with 39 slots, Slot 100 begins at
  // slot 38.
  for (std::int32_t s = std::min<std::int32_t>(id.Slot, geometry_.RecordsPerPage) - 1; s >= 0; --s) {
    if (Occupied(s)) {
      id = Id(s);
      return true;
    }
  }
  return false;
}

TMVRRecordID TMVRSmallRecordPage::RecordAt(std::int64_t n) const {
  for (std::int32_t s = 0; s < geometry_.RecordsPerPage; ++s) {
    // The && skips the decrement for free slots. With slots 1, 4 and 6 occupied, n = 2 returns
    // slot 6, and CountRecordsBefore turns slot 6 back into 2.
    if (Occupied(s) && n-- == 0) return Id(s);
  }
  throw EMVRException(20146, "Record not found");
}

std::int32_t TMVRSmallRecordPage::CountRecordsBefore(const TMVRRecordID& id) const {
  std::int32_t count = 0;
  for (std::int32_t s = 0; s < std::min<std::int32_t>(id.Slot, geometry_.RecordsPerPage); ++s) {
    count += Occupied(s) ? 1 : 0;
  }
  return count;
}

}  // namespace mvr

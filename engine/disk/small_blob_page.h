// TMVRSmallBlobPage: the short-lived accessor of one shared BLOB page (page
// type 11) that holds several small values.
//
// Data area:
//
// | Offset | Size | Content                                                      |
// |--------|------|--------------------------------------------------------------|
// | 0      | 2    | uint16 entry count n                                         |
// | 2      |      | n entries, each a 22-byte entry header (blob_entry.h) and    |
// |        |      | its StoredSize stored bytes; entry k+1 follows entry k       |
//
// Entry numbers are not positions: removing an entry moves the later ones
// down, and a new entry takes the first free number counting up from n.
//
// Everything read from the page is bounded by the page: an entry count or an
// entry size that leaves the data area raises kBlobPageMalformed (30994).
// The page stays owned by its holder (a PageRef), which must outlive this
// accessor. Not synchronised (the table lock applies).
#pragma once

#include <cstdint>

#include "engine/core/page.h"
#include "engine/disk/blob_entry.h"

namespace mvr {

class TMVRSmallBlobPage {
 public:
  static constexpr std::int32_t kEntriesOffset = 2;

  explicit TMVRSmallBlobPage(TMVRPage& page) : page_(page) {}

  // Whether a value of `stored_size` bytes is kept on a shared page.
  static bool IsSmall(std::int64_t stored_size, std::int32_t page_data_size) {
    return stored_size + 24 < page_data_size;
  }

  std::uint16_t BlobEntryCount() const;
  void SetBlobEntryCount(std::uint16_t count);
  // Data offset of the k-th entry (0 <= k <= n; k = n is the end of the
  // entries), walking the sizes from offset 2.
  std::int32_t EntryAt(std::int32_t k) const;
  // Data offset of the entry numbered `blob_id`; false when none carries it.
  bool FindEntry(std::int16_t blob_id, std::int32_t& offset) const;
  // Data bytes still free after the last entry.
  std::int32_t FreeSpace() const;

  // The number a new entry gets; a count of 65535 (number -1) raises "Invalid
  // blob field ID" (20172).
  std::int16_t NewBlobID() const;
  // Appends the cache entry's value under a new number and returns its
  // reference. A value that does not fit raises "Cannot add blob. Page is
  // full: ..." (20290) with `size_in_index` as the free size the index holds.
  TMVRBlobReference AddEntry(const TMVRBlobCacheEntry& entry, std::int32_t size_in_index);
  // Removes the entry numbered `blob_id` and returns the bytes it took (22 +
  // its StoredSize); none: "Cannot find blob field" (20171).
  std::int32_t RemoveEntry(std::int16_t blob_id);
  // Copies the entry numbered `blob_id` into `entry` (modified off); false,
  // with `entry` left empty, when no entry carries that number.
  bool ReadEntry(std::int16_t blob_id, TMVRBlobCacheEntry& entry) const;

  // Raises 20290 for a value of `entry_size` bytes (header included).
  [[noreturn]] void RaisePageFull(std::int32_t entry_size, std::int32_t size_in_index) const;

 private:
  std::int32_t DataSize() const { return page_.PageDataSize(); }
  const std::uint8_t* Data() const { return page_.Data(); }
  // The header of the entry at `offset`, checked to lie in the page with its bytes.
  TMVRBlobEntryHeader EntryHeaderAt(std::int32_t offset) const;
  void CheckCount(std::uint16_t count) const;

  TMVRPage& page_;
};

}  // namespace mvr

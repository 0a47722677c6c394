/*
 * Converts BLOB references, entry headers and list locators to and from little-endian bytes, and
 * edits the entries of a shared page in place. A page has no table of entry positions: a lookup
 * walks the headers from offset 2, each StoredSize leading to the next, so adding, removing and
 * reading all start from such a walk. The count and the entries live only in the page bytes, and a
 * change ends by marking the page dirty.
 */
#include "engine/disk/small_blob_page.h"

#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {

TMVRBlobReference TMVRBlobReference::Load(const std::uint8_t* bytes) {
  return TMVRBlobReference{LoadLE<std::int32_t>(bytes), LoadLE<std::int16_t>(bytes + 4)};
}

void TMVRBlobReference::Store(std::uint8_t* bytes) const {
  StoreLE(bytes, PageNo);
  StoreLE(bytes + 4, BlobID);
}

TMVRBlobEntryHeader TMVRBlobEntryHeader::Load(const std::uint8_t* bytes) {
  // The braces fill the members in declaration order, so swapping StoredSize and UncompressedSize
  // in the struct would swap their values without a compile error.
  return TMVRBlobEntryHeader{LoadLE<std::int16_t>(bytes), LoadLE<std::int32_t>(bytes + 2),
                             LoadLE<std::int64_t>(bytes + 6), LoadLE<std::int64_t>(bytes + 14)};
}

void TMVRBlobEntryHeader::Store(std::uint8_t* bytes) const {
  StoreLE(bytes, BlobID);
  StoreLE(bytes + 2, BlockCount);
  StoreLE(bytes + 6, StoredSize);
  StoreLE(bytes + 14, UncompressedSize);
}

TMVRBlobListLocator TMVRBlobListLocator::Load(const std::uint8_t* bytes) {
  return TMVRBlobListLocator{LoadLE<std::int32_t>(bytes), LoadLE<std::uint16_t>(bytes + 4),
                             LoadLE<std::int32_t>(bytes + 6)};
}

// The fields take 4 + 2 + 4 = 10 bytes, exactly the gap between kOffset 22 and kDataOffset 32; a
// wider field would run into the stored bytes.
void TMVRBlobListLocator::Store(std::uint8_t* bytes) const {
  StoreLE(bytes, ListPageNo);
  StoreLE(bytes + 4, ListOffset);
  StoreLE(bytes + 6, DataPageCount);
}

// ----------------------------------------------------------- shared page

TMVRSmallBlobPage::TMVRSmallBlobPage(PageRef& page)
    : page_(page), data_(page->Data()), size_(page->PageDataSize()) {}

void TMVRSmallBlobPage::RaiseMalformed(const char* what) const {
  throw EMVRException(project_errors::kBlobPageMalformed, "BLOB page %d is malformed: %s",
                      {page_->page_no, what});
}

std::uint16_t TMVRSmallBlobPage::BlobEntryCount() const { return LoadLE<std::uint16_t>(data_); }

// Skips k entries, starting behind the uint16 count. With entries of 10 and 5 stored bytes, k = 1
// gives 2 + 22 + 10 = 34 and k = 2 gives 34 + 22 + 5 = 61, the end.
std::int32_t TMVRSmallBlobPage::EntryAt(std::int32_t k) const {
  std::int64_t offset = 2;
  for (std::int32_t i = 0; i < k; ++i) {
    if (offset + TMVRBlobEntryHeader::kSize > size_) RaiseMalformed("entry header beyond the page");
    const auto header = TMVRBlobEntryHeader::Load(data_ + offset);
    // Compared as the room left, so that no stored size can overflow the sum.
    if (header.StoredSize < 0 || header.StoredSize > size_ - offset - TMVRBlobEntryHeader::kSize) {
      RaiseMalformed("entry beyond the page");
    }
    offset += TMVRBlobEntryHeader::kSize + header.StoredSize;
  }
  return static_cast<std::int32_t>(offset);
}

// Returns the data offset of the entry, or -1. The match itself has passed both bounds checks, so
// callers read its header and stored bytes without checking again.
std::int32_t TMVRSmallBlobPage::FindEntry(std::int16_t blob_id) const {
  const std::int32_t count = BlobEntryCount();
  std::int32_t offset = 2;
  for (std::int32_t i = 0; i < count; ++i) {
    if (offset + TMVRBlobEntryHeader::kSize > size_) RaiseMalformed("entry header beyond the page");
    const auto header = TMVRBlobEntryHeader::Load(data_ + offset);
    // Compared as the room left, so that no stored size can overflow the sum.
    if (header.StoredSize < 0 || header.StoredSize > size_ - offset - TMVRBlobEntryHeader::kSize) {
      RaiseMalformed("entry beyond the page");
    }
    if (header.BlobID == blob_id) return offset;
    offset += TMVRBlobEntryHeader::kSize + static_cast<std::int32_t>(header.StoredSize);
  }
  return -1;
}

std::int16_t TMVRSmallBlobPage::NewBlobID() const {
  // Numbers from the count up are free unless removals left higher ones in use: with 0, 1 and 2
  // stored and 0 removed, the count is 2, number 2 is taken and 3 is returned.
  std::int32_t candidate = BlobEntryCount();
  for (std::int32_t tries = 0; tries < 65536; ++tries, ++candidate) {
    // Candidates above 32767 wrap to negative numbers, so 65536 tries cover every int16 value.
    auto id = static_cast<std::int16_t>(candidate);
    if (id == -1) continue;
    if (FindEntry(id) < 0) return id;
  }
  throw EMVRException(20172, "Invalid blob field ID");
}

TMVRBlobReference TMVRSmallBlobPage::AddEntry(const TMVRBlobCacheEntry& entry, std::int32_t index_used) {
  const std::int32_t count = BlobEntryCount();
  const std::int32_t offset = EntryAt(count);
  const std::int64_t size = TMVRBlobEntryHeader::kSize + static_cast<std::int64_t>(entry.Data.size());
  // Checked before any byte is written, so a refusal leaves the page as it was. With 4000 data
  // bytes and entries ending at 3900, at most 78 stored bytes fit after the 22-byte header.
  if (offset + size > size_ || count == 0xFFFF) {
    throw EMVRException(
        20290,
        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
        "SizeInBlobPageIndex=%d",
        {count, offset, size, size_, index_used});
  }
  TMVRBlobEntryHeader header;
  // Must come before the count is raised, or the search would take the unwritten bytes at the end
  // for an entry.
  header.BlobID = NewBlobID();
  header.BlockCount = entry.BlockCount;
  header.StoredSize = static_cast<std::int64_t>(entry.Data.size());
  header.UncompressedSize = entry.UncompressedSize;
  header.Store(data_ + offset);
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!entry.Data.empty()) {
    std::memcpy(data_ + offset + TMVRBlobEntryHeader::kSize, entry.Data.data(), entry.Data.size());
  }
  StoreLE<std::uint16_t>(data_, static_cast<std::uint16_t>(count + 1));
  page_.MarkDirty();
  return TMVRBlobReference{page_->page_no, header.BlobID};
}

std::int32_t TMVRSmallBlobPage::RemoveEntry(std::int16_t blob_id) {
  const std::int32_t offset = FindEntry(blob_id);
  if (offset < 0) throw EMVRException(20171, "Cannot find blob field");
  const auto header = TMVRBlobEntryHeader::Load(data_ + offset);
  const std::int32_t removed = TMVRBlobEntryHeader::kSize + static_cast<std::int32_t>(header.StoredSize);
  const std::int32_t end = EntryAt(BlobEntryCount());
  // Closes the gap, so later entries change offset but keep their numbers, and references to them
  // still hold. Removing the 10-byte entry at 2 when the end is 61 moves 61 - 2 - 32 = 27 bytes.
  // The ranges can overlap, hence memmove.
  std::memmove(data_ + offset, data_ + offset + removed, static_cast<std::size_t>(end - offset - removed));
  StoreLE<std::uint16_t>(data_, static_cast<std::uint16_t>(BlobEntryCount() - 1));
  page_.MarkDirty();
  return removed;
}

bool TMVRSmallBlobPage::ReadEntry(std::int16_t blob_id, TMVRBlobCacheEntry& entry) const {
  // Reset first, so that Modified and Stored from an earlier use do not survive, whether or not
  // the entry is found.
  entry = TMVRBlobCacheEntry{};
  const std::int32_t offset = FindEntry(blob_id);
  if (offset < 0) return false;
  const auto header = TMVRBlobEntryHeader::Load(data_ + offset);
  entry.BlockCount = header.BlockCount;
  entry.UncompressedSize = header.UncompressedSize;
  const std::uint8_t* bytes = data_ + offset + TMVRBlobEntryHeader::kSize;
  entry.Data.assign(bytes, bytes + header.StoredSize);
  return true;
}

}  // namespace mvr

#include "engine/disk/small_blob_page.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstring>
#include <memory>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

constexpr std::int32_t kPageFull = 20290;
constexpr std::int32_t kBlobNotFound = 20171;
constexpr std::int32_t kInvalidBlobID = 20172;
constexpr std::int32_t kHeaderSize = TMVRBlobEntryHeader::kStoredSize;

}  // namespace

std::uint16_t TMVRSmallBlobPage::BlobEntryCount() const { return LoadLE<std::uint16_t>(Data()); }

void TMVRSmallBlobPage::SetBlobEntryCount(std::uint16_t count) {
  StoreLE(page_.Data(), count);
  page_.dirty = true;
}

void TMVRSmallBlobPage::CheckCount(std::uint16_t count) const {
  // Every entry takes at least its header, so a larger count cannot be walked.
  if (kEntriesOffset + std::int64_t{count} * kHeaderSize > DataSize()) {
    throw EMVRException(project_errors::kBlobPageMalformed, "BLOB page %d is malformed: %s",
                        {page_.page_no, "entry count runs past the page"});
  }
}

TMVRBlobEntryHeader TMVRSmallBlobPage::EntryHeaderAt(std::int32_t offset) const {
  if (offset + kHeaderSize > DataSize()) {
    throw EMVRException(project_errors::kBlobPageMalformed, "BLOB page %d is malformed: %s",
                        {page_.page_no, "entry header runs past the page"});
  }
  TMVRBlobEntryHeader header = TMVRBlobEntryHeader::Load(Data() + offset);
  if (header.StoredSize < 0 || header.StoredSize > DataSize() - offset - kHeaderSize) {
    throw EMVRException(project_errors::kBlobPageMalformed, "BLOB page %d is malformed: %s",
                        {page_.page_no, "entry size runs past the page"});
  }
  return header;
}

std::int32_t TMVRSmallBlobPage::EntryAt(std::int32_t k) const {
  const std::uint16_t count = BlobEntryCount();
  CheckCount(count);
  if (k < 0 || k > count) {
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"BLOB entry index"});
  }
  std::int32_t offset = kEntriesOffset;
  for (std::int32_t i = 0; i < k; ++i) {
    offset += kHeaderSize + static_cast<std::int32_t>(EntryHeaderAt(offset).StoredSize);
  }
  return offset;
}

bool TMVRSmallBlobPage::FindEntry(std::int16_t blob_id, std::int32_t& offset) const {
  const std::uint16_t count = BlobEntryCount();
  CheckCount(count);
  std::int32_t position = kEntriesOffset;
  for (std::int32_t i = 0; i < count; ++i) {
    const TMVRBlobEntryHeader header = EntryHeaderAt(position);
    if (header.BlobID == blob_id) {
      offset = position;
      return true;
    }
    position += kHeaderSize + static_cast<std::int32_t>(header.StoredSize);
  }
  return false;
}

std::int32_t TMVRSmallBlobPage::FreeSpace() const { return DataSize() - EntryAt(BlobEntryCount()); }

std::int16_t TMVRSmallBlobPage::NewBlobID() const {
  const std::uint16_t count = BlobEntryCount();
  CheckCount(count);
  auto used = std::make_unique<std::bitset<65536>>();
  std::int32_t position = kEntriesOffset;
  for (std::int32_t i = 0; i < count; ++i) {
    const TMVRBlobEntryHeader header = EntryHeaderAt(position);
    used->set(static_cast<std::uint16_t>(header.BlobID));
    position += kHeaderSize + static_cast<std::int32_t>(header.StoredSize);
  }
  // At most `count` numbers are taken, so this ends within count + 1 steps.
  auto candidate = static_cast<std::int16_t>(count);
  for (;;) {
    if (candidate == TMVRBlobReference::kLargeBlobID) throw EMVRException(kInvalidBlobID, "Invalid blob field ID");
    if (!used->test(static_cast<std::uint16_t>(candidate))) return candidate;
    candidate = candidate == -2 ? std::int16_t{0} : static_cast<std::int16_t>(candidate + 1);
  }
}

void TMVRSmallBlobPage::RaisePageFull(std::int32_t entry_size, std::int32_t size_in_index) const {
  throw EMVRException(kPageFull,
                      "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
                      "SizeInBlobPageIndex=%d",
                      {BlobEntryCount(), EntryAt(BlobEntryCount()), entry_size, DataSize(), size_in_index});
}

TMVRBlobReference TMVRSmallBlobPage::AddEntry(const TMVRBlobCacheEntry& entry, std::int32_t size_in_index) {
  const std::int32_t end = EntryAt(BlobEntryCount());
  const std::int64_t entry_size = kHeaderSize + entry.StoredSize();
  if (entry_size > DataSize() - end) {
    RaisePageFull(static_cast<std::int32_t>(std::min<std::int64_t>(entry_size, INT32_MAX)), size_in_index);
  }
  const TMVRBlobEntryHeader header{NewBlobID(), entry.BlockCount, entry.StoredSize(), entry.UncompressedSize};
  std::uint8_t* data = page_.Data();
  header.Store(data + end);
  if (entry.StoredSize() > 0) std::memcpy(data + end + kHeaderSize, entry.Data.data(), entry.Data.size());
  SetBlobEntryCount(static_cast<std::uint16_t>(BlobEntryCount() + 1));
  return TMVRBlobReference{page_.page_no, header.BlobID};
}

std::int32_t TMVRSmallBlobPage::RemoveEntry(std::int16_t blob_id) {
  std::int32_t offset = 0;
  if (!FindEntry(blob_id, offset)) throw EMVRException(kBlobNotFound, "Cannot find blob field");
  const std::int32_t freed = kHeaderSize + static_cast<std::int32_t>(EntryHeaderAt(offset).StoredSize);
  const std::int32_t end = EntryAt(BlobEntryCount());
  std::uint8_t* data = page_.Data();
  std::memmove(data + offset, data + offset + freed, static_cast<std::size_t>(end - offset - freed));
  // The vacated tail is cleared so that no copy of a freed value stays behind.
  std::memset(data + end - freed, 0, static_cast<std::size_t>(freed));
  SetBlobEntryCount(static_cast<std::uint16_t>(BlobEntryCount() - 1));
  return freed;
}

bool TMVRSmallBlobPage::ReadEntry(std::int16_t blob_id, TMVRBlobCacheEntry& entry) const {
  entry.Clear();
  std::int32_t offset = 0;
  if (!FindEntry(blob_id, offset)) return false;
  const TMVRBlobEntryHeader header = EntryHeaderAt(offset);
  EngineBuffer bytes;
  if (header.StoredSize > 0) {
    bytes = EngineBuffer(static_cast<std::size_t>(header.StoredSize));
    std::memcpy(bytes.data(), Data() + offset + kHeaderSize, bytes.size());
  }
  entry.BlockCount = header.BlockCount;
  entry.UncompressedSize = header.UncompressedSize;
  entry.Data = std::move(bytes);
  return true;
}

}  // namespace mvr

/*
 * Presents a chain of pages as one flat run of bytes, so callers read, write and lock by file
 * position and never see page borders. Open or Create must come first: they set the start page and
 * fill the page list that position lookups depend on. Locate turns a position into a page and an
 * offset, ForEachPiece uses it to cut a transfer at page ends, and the byte locks share the same
 * mapping. The stored size sits in a head at the start of the first page's data, so file position
 * 0 begins just after it.
 */
#include "engine/disk/internal_direct_access_file.h"

#include <algorithm>
#include <array>
#include <set>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/page_header.h"
#include "engine/core/page_ref.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/internal_file_head.h"

namespace mvr {
namespace {

constexpr std::int32_t kInvalidPageType = 20155;
constexpr std::int32_t kClosed = 20156;
constexpr std::int32_t kAlreadyExists = 20157;
constexpr std::int32_t kWritePastEnd = 20158;
constexpr std::int32_t kSeekPastEnd = 20159;

}  // namespace

TMVRInternalDBDirectAccessFile::TMVRInternalDBDirectAccessFile(TMVRDiskPageManager& page_manager,
                                                               std::uint16_t page_type)
    : page_manager_(page_manager), page_type_(page_type) {}

void TMVRInternalDBDirectAccessFile::RequireOpen(const char* operation) const {
  if (!IsOpen())
    throw EMVRException(kClosed, "Cannot perform this operation (%s) on closed internal file", {operation});
}

void TMVRInternalDBDirectAccessFile::Open(std::int32_t start_page_no) {
  // Set before loading because GetSize, called by LoadPageList, needs an open file and reads its
  // head from this page. Passing -1 therefore raises 20156.
  start_page_no_ = start_page_no;
  try {
    LoadPageList();
  } catch (...) {
    // A failed load leaves the object closed, even if another file was open before the call.
    start_page_no_ = -1;
    page_list_.clear();
    throw;
  }
}

std::int32_t TMVRInternalDBDirectAccessFile::Create(std::int32_t size) {
  if (IsOpen()) {
    throw EMVRException(kAlreadyExists, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {start_page_no_});
  }
  std::int64_t count = InternalFilePageCount(std::max(size, 0), page_manager_.PageDataSize());
  // Holds the reference to each new page until the chain is linked and the head is stored.
  std::vector<PageRef> pages;
  page_list_.clear();
  for (std::int64_t i = 0; i < count; ++i) {
    PageRef page = PageRef::Add(page_manager_, kSystemSessionId, page_type_);
    page->encryptable = false;
    // A page's number is known only once it is added, so each link is written back into the page
    // before it.
    if (!pages.empty()) {
      page_header::SetNextPageNo(pages.back()->Header(), page->page_no);
    }
    page_list_.push_back(page->page_no);
    pages.push_back(std::move(page));
  }
  // Needs at least one page, so InternalFilePageCount must not return 0 for an empty file.
  InternalFileHead{size, 0, 0}.Store(pages.front()->Data());
  // Set last: an exception while adding pages leaves IsOpen false, and Create can be called again.
  start_page_no_ = page_list_.front();
  file_size_ = size;
  return start_page_no_;
}

void TMVRInternalDBDirectAccessFile::Delete() {
  std::int32_t page_no = start_page_no_;
  std::set<std::int32_t> seen;
  // The set ends the walk on a chain that loops, so no page is removed twice. On a closed file the
  // start page is -1 and nothing happens.
  while (page_no != -1 && seen.insert(page_no).second) {
    std::array<std::uint8_t, page_header::kPageHeaderSize> header{};
    // The header is copied before RemovePage, so the link to the next page is still at hand
    // afterwards. Reading to data() + 1 from offset 1 keeps the header fields at their usual
    // offsets.
    page_manager_.ReadPageBytes(header.data() + 1, page_no, page_header::kPageHeaderSize - 1, 1);
    page_manager_.RemovePage(kSystemSessionId, page_no);
    page_no = page_header::NextPageNo(header.data());
  }
  start_page_no_ = -1;
  page_list_.clear();
}

std::int32_t TMVRInternalDBDirectAccessFile::GetSize() {
  RequireOpen("GetSize");
  std::array<std::uint8_t, kInternalFileHeadSize> head{};
  page_manager_.ReadPageBytes(head.data(), start_page_no_, kInternalFileHeadSize,
                              page_header::kPageHeaderSize);
  return InternalFileHead::Parse(head.data()).stored_size;
}

void TMVRInternalDBDirectAccessFile::RaiseWrongType(std::int32_t page_no, std::uint16_t type) const {
  if (!page_manager_.PageLiesPastEnd(page_no)) {
    throw EMVRException(kInvalidPageType, "Invalid PageType found: %d but expecting: %d", {type, page_type_});
  }
  throw EMVRException(kInvalidPageType, "Invalid PageType found: %d but expecting: %d: %s",
                      {type, page_type_, page_manager_.ShortReadNote(page_no)});
}

void TMVRInternalDBDirectAccessFile::LoadPageList() {
  // A stored size past the file's pages needs no check of its own: the walk
  // ends at the chain's end (10471), a page of another type (20155, also
  // every page past the end of the file) or a page seen twice.
  std::int32_t stored = GetSize();
  file_size_ = stored;
  std::int64_t count = InternalFilePageCount(stored, page_manager_.PageDataSize());
  page_list_.clear();
  std::set<std::int32_t> seen;
  std::int32_t page_no = start_page_no_;
  for (std::int64_t i = 0; i < count; ++i) {
    if (!seen.insert(page_no).second) {
      throw EMVRException(project_errors::kPageChainLoop,
                          "Page chain from page %d loops or runs past the file's %d pages",
                          {start_page_no_, page_manager_.Header().total_page_count});
    }
    std::array<std::uint8_t, page_header::kPageHeaderSize> header{};
    // Byte 0 may be locked by another process; it is not needed.
    page_manager_.ReadPageBytes(header.data() + 1, page_no, page_header::kPageHeaderSize - 1, 1);
    std::uint16_t type = page_header::Type(header.data());
    if (type != page_type_) RaiseWrongType(page_no, type);
    page_list_.push_back(page_no);
    page_no = page_header::NextPageNo(header.data());
    if (i == 0 && page_no < 0) {
      // A one-page file offers the whole page, whatever its stored size says.
      file_size_ = page_manager_.PageDataSize() - kInternalFileHeadSize;
      return;
    }
  }
}

// The limit is the page list, not FileSize. Example with 4056 data bytes per page, a 40-byte
// header and a head taken as 16 bytes: position 4039 gives 4055, the last byte of the first page
// at offset 4095; position 4040 gives 4056, so index 1 and offset 40.
bool TMVRInternalDBDirectAccessFile::Locate(std::int64_t position, std::int32_t& page_no,
                                            std::int32_t& in_page) const {
  if (position < 0) return false;
  std::int64_t data_size = page_manager_.PageDataSize();
  std::int64_t at = position + kInternalFileHeadSize;
  auto index = static_cast<std::size_t>(at / data_size);
  if (index >= page_list_.size()) return false;
  page_no = page_list_[index];
  in_page = static_cast<std::int32_t>(page_header::kPageHeaderSize + at % data_size);
  return true;
}

// Calls transfer once per page touched, passing the bytes done so far as the buffer offset. With
// the figures used at Locate, 100 bytes from position 4000 become 40 bytes at offset 4056 of the
// first page, then 60 at offset 40 of the second. Pages are looked up as the loop goes, so when
// 30956 is raised the earlier pieces have already been transferred.
template <typename Transfer>
void TMVRInternalDBDirectAccessFile::ForEachPiece(std::int32_t count, std::int32_t position,
                                                  Transfer transfer) {
  std::int64_t done = 0;
  while (done < count) {
    std::int32_t page_no = -1;
    std::int32_t in_page = 0;
    if (!Locate(std::int64_t{position} + done, page_no, in_page)) {
      throw EMVRException(project_errors::kDirectAccessPastEnd,
                          "Transfer past the pages of internal file at page %d. Position=%d, Count=%d",
                          {start_page_no_, position, count});
    }
    auto piece =
        static_cast<std::int32_t>(std::min<std::int64_t>(page_manager_.PageSize() - in_page, count - done));
    transfer(page_no, in_page, piece, static_cast<std::int32_t>(done));
    done += piece;
  }
}

void TMVRInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, std::int32_t count,
                                                      std::int32_t position) {
  RequireOpen("DirectReadBuffer");
  // A position equal to FileSize passes; the end of the read is bounded only by the page list, in
  // ForEachPiece.
  if (position > file_size_ || position < 0) {
    throw EMVRException(kSeekPastEnd, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {file_size_, position});
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  ForEachPiece(count, position,
               [&](std::int32_t page_no, std::int32_t in_page, std::int32_t piece, std::int32_t done) {
                 page_manager_.ReadPageBytes(out + done, page_no, piece, in_page);
               });
}

void TMVRInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, std::int32_t count,
                                                       std::int32_t position) {
  RequireOpen("DirectWriteBuffer");
  // Read from disk on each write, because file_size_ of a one-page file covers the whole page and
  // may exceed the stored size.
  std::int32_t size = GetSize();
  // The sum is taken in 64 bits so that a large position plus count cannot wrap. With a stored
  // size of 100, position 90 accepts 10 bytes and raises 20158 for 11.
  if (position < 0 || count < 0 || std::int64_t{position} + count > size) {
    throw EMVRException(kWritePastEnd, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {size, position, count});
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  ForEachPiece(count, position,
               [&](std::int32_t page_no, std::int32_t in_page, std::int32_t piece, std::int32_t done) {
                 page_manager_.WritePageBytes(in + done, page_no, piece, in_page);
               });
}

bool TMVRInternalDBDirectAccessFile::LockFile() {
  RequireOpen("LockFile");
  return page_manager_.LockPageByte(start_page_no_, 0);
}

bool TMVRInternalDBDirectAccessFile::UnlockFile() {
  RequireOpen("UnlockFile");
  return page_manager_.UnlockPageByte(start_page_no_, 0);
}

// Locate never returns an offset inside the page header, so a byte lock cannot collide with the
// file lock on byte 0. False means either a position outside the page list or a false from the
// page manager; the caller cannot tell which.
bool TMVRInternalDBDirectAccessFile::LockByte(std::int32_t position) {
  RequireOpen("LockByte");
  std::int32_t page_no = -1, in_page = 0;
  return Locate(position, page_no, in_page) && page_manager_.LockPageByte(page_no, in_page);
}

// The object keeps no record of the locks it took, so callers must pair each unlock with its own
// lock.
bool TMVRInternalDBDirectAccessFile::UnlockByte(std::int32_t position) {
  RequireOpen("UnlockByte");
  std::int32_t page_no = -1, in_page = 0;
  return Locate(position, page_no, in_page) && page_manager_.UnlockPageByte(page_no, in_page);
}

bool TMVRInternalDBDirectAccessFile::IsByteLocked(std::int32_t position) {
  RequireOpen("IsByteLocked");
  std::int32_t page_no = -1, in_page = 0;
  return Locate(position, page_no, in_page) && page_manager_.IsPageByteLocked(page_no, in_page);
}

// Tests the region page by page and stops at the first piece with a lock. An empty region counts
// as not locked.
bool TMVRInternalDBDirectAccessFile::IsRegionLocked(std::int32_t position, std::int32_t count) {
  RequireOpen("IsRegionLocked");
  if (count <= 0) return false;
  std::int64_t done = 0;
  while (done < count) {
    std::int32_t page_no = -1, in_page = 0;
    // Reached only when all earlier pieces were free; whatever lies beyond the page list counts as
    // not locked.
    if (!Locate(std::int64_t{position} + done, page_no, in_page)) return false;
    auto piece =
        static_cast<std::int32_t>(std::min<std::int64_t>(page_manager_.PageSize() - in_page, count - done));
    if (page_manager_.IsPageRegionLocked(page_no, in_page, piece)) return true;
    done += piece;
  }
  return false;
}

}  // namespace mvr

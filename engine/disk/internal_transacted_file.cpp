#include "engine/disk/internal_transacted_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/common/checked_math.h"
#include "engine/common/memory_manager.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/compression/compression.h"
#include "engine/core/page_header.h"
#include "engine/core/page_ref.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/free_space_manager.h"
#include "engine/disk/internal_file_head.h"

namespace mvr {
namespace {

constexpr std::int32_t kAlreadyExists = 30383;
constexpr std::int32_t kReadTooLarge = 30387;
constexpr std::int32_t kReadShort = 30388;
constexpr std::int32_t kClosed = 30389;
constexpr std::int32_t kCompressFailed = 20187;
constexpr std::int32_t kDecompressFailed = 20189;
// Content sizes a compressed file may claim; beyond this the head is damaged.
constexpr std::int64_t kMaxCompressedLogicalSize = std::int64_t{64} << 20;

// Remembers the pages a chain walk visits: a page seen twice, or more pages
// than the file holds, means a damaged chain.
class ChainWalk {
 public:
  ChainWalk(std::int32_t start_page_no, std::int64_t page_count)
      : start_(start_page_no),
        limit_(static_cast<std::int32_t>(std::clamp<std::int64_t>(page_count, 1, INT32_MAX))) {}
  void Step(std::int32_t page_no) {
    if (!TryStep(page_no)) {
      throw EMVRException(project_errors::kPageChainLoop,
                          "Page chain from page %d loops or runs past the file's %d pages", {start_, limit_});
    }
  }
  // False, without counting, when the page was seen or the bound is reached.
  bool TryStep(std::int32_t page_no) {
    if (steps_ >= limit_ || !seen_.insert(page_no).second) return false;
    ++steps_;
    return true;
  }

 private:
  std::int32_t start_;
  std::int32_t limit_;
  std::int32_t steps_ = 0;
  std::unordered_set<std::int32_t> seen_;
};

// Whether a page after the new end of a file of `page_type` is provably one of
// its own: a page in the file's range that no root structure names as the
// start of a file, whose header shows the file's type, no owning table and a
// written version, and that the maps hold in use.
bool IsOwnTailPage(TMVRDiskPageManager& manager, std::int32_t session_id, std::int32_t page_no,
                   std::uint16_t page_type, std::int32_t& next_page_no) {
  if (page_no < 0 || page_no >= manager.ExistingPageCount() || manager.IsMapPage(page_no)) return false;
  if (manager.NamedPages().Contains(page_no)) return false;
  PageHeaderBytes header = manager.PeekPageHeader(session_id, page_no);
  if (page_header::Type(header.data()) != page_type || page_header::OwnerTableId(header.data()) != -1 ||
      page_header::Version(header.data()) == page_header::kFreedVersion) {
    return false;
  }
  if (!manager.FreeSpace().IsPageUsed(page_no)) return false;
  next_page_no = page_header::NextPageNo(header.data());
  return true;
}

// Hands the pages after the new end to RemovePage (freed at commit) for as
// long as they are provably the file's own. The walk stops at the first page
// that is not, and leaves it and whatever follows it alone: a damaged
// NextPageNo that leads into another structure unlinks it from this file
// and frees nothing of it. A page seen before or a walk past the bound stops
// it too. Costs one header read per freed page.
void RemoveOwnTail(TMVRDiskPageManager& manager, std::int32_t session_id, std::uint16_t page_type,
                   std::int32_t first_page_no, ChainWalk& walk) {
  std::int32_t page_no = first_page_no;
  while (page_no != -1 && walk.TryStep(page_no)) {
    std::int32_t next = -1;
    if (!IsOwnTailPage(manager, session_id, page_no, page_type, next)) return;
    manager.RemovePage(session_id, page_no);
    page_no = next;
  }
}

}  // namespace

TMVRInternalDBTransactedAccessFile::TMVRInternalDBTransactedAccessFile(TMVRDiskPageManager& page_manager,
                                                                       std::uint16_t page_type)
    : page_manager_(page_manager), page_type_(page_type) {}

void TMVRInternalDBTransactedAccessFile::RequireOpen(const char* operation) const {
  if (!IsOpen())
    throw EMVRException(kClosed, "Cannot perform this operation (%s) on closed internal file", {operation});
}

void TMVRInternalDBTransactedAccessFile::Open(std::int32_t start_page_no) {
  if (start_page_no != -1) start_page_no_ = start_page_no;
}

void TMVRInternalDBTransactedAccessFile::Create(std::int32_t session_id) {
  if (IsOpen()) {
    throw EMVRException(kAlreadyExists, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {start_page_no_});
  }
  PageRef page = PageRef::Add(page_manager_, session_id, page_type_);
  InternalFileHead{}.Store(page->Data());
  page.MarkDirty();
  start_page_no_ = page->page_no;
}

void TMVRInternalDBTransactedAccessFile::Delete(std::int32_t session_id) {
  ChainWalk walk(start_page_no_, page_manager_.ExistingPageCount());
  std::int32_t page_no = start_page_no_;
  while (page_no != -1) {
    walk.Step(page_no);
    std::int32_t next;
    {
      PageRef page = PageRef::Get(page_manager_, session_id, page_no, true, page_type_);
      next = page_header::NextPageNo(page->Header());
    }
    page_manager_.RemovePage(session_id, page_no);
    page_no = next;
  }
  start_page_no_ = -1;
}

TMVRInternalDBTransactedAccessFile::Size TMVRInternalDBTransactedAccessFile::GetSize(std::int32_t session_id,
                                                                                     bool revalidate) {
  RequireOpen("GetSize");
  PageRef page = PageRef::Get(page_manager_, session_id, start_page_no_, revalidate, page_type_);
  InternalFileHead head = InternalFileHead::Parse(page->Data());
  // No chain can hold more bytes than the file's pages; callers allocate the
  // logical size, a compressed read also the stored size, before the chain
  // walk could fail. An uncompressed read never uses the stored size.
  std::int64_t capacity = page_manager_.ExistingPageCount() * page_manager_.PageDataSize();
  const bool compressed = head.algorithm != 0;
  std::int64_t logical_limit = compressed ? kMaxCompressedLogicalSize : capacity;
  const bool stored_bad = compressed && (head.stored_size < 0 || head.stored_size > capacity);
  if (stored_bad || head.logical_size < 0 || head.logical_size > logical_limit) {
    throw EMVRException(project_errors::kInternalFileSizeOutOfRange,
                        "Internal file at page %d: stored size %d or logical size %d out of range",
                        {start_page_no_, head.stored_size, head.logical_size});
  }
  return {head.stored_size, head.logical_size, head.algorithm, page->freshly_read};
}

std::int32_t TMVRInternalDBTransactedAccessFile::GetFileSize(std::int32_t session_id) {
  return GetSize(session_id, true).logical_size;
}

void TMVRInternalDBTransactedAccessFile::Transfer(std::int32_t session_id, std::uint8_t* read_into,
                                                  const std::uint8_t* write_from, std::int32_t length,
                                                  bool revalidate) {
  ChainWalk walk(start_page_no_, page_manager_.ExistingPageCount());
  std::int32_t page_no = start_page_no_;
  std::int32_t offset = kInternalFileHeadSize;
  std::int32_t done = 0;
  const std::int32_t data_size = page_manager_.PageDataSize();
  while (page_no != -1 && done < length) {
    walk.Step(page_no);
    PageRef page = PageRef::Get(page_manager_, session_id, page_no, revalidate, page_type_);
    std::int32_t piece = std::min(data_size - offset, length - done);
    if (read_into != nullptr) {
      std::memcpy(read_into + done, page->Data() + offset, static_cast<std::size_t>(piece));
    } else {
      std::memcpy(page->Data() + offset, write_from + done, static_cast<std::size_t>(piece));
      page.MarkDirty();
    }
    done += piece;
    offset = 0;
    page_no = page_header::NextPageNo(page->Header());
  }
  if (done < length) {
    throw EMVRException(kReadShort,
                        "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d",
                        {length, done, length});
  }
}

void TMVRInternalDBTransactedAccessFile::ReadFile(std::int32_t session_id, std::uint8_t* buffer,
                                                  bool revalidate, std::int32_t count) {
  RequireOpen("ReadFile");
  Size size = GetSize(session_id, revalidate);
  if (count < 0 || size.logical_size < count) {
    throw EMVRException(kReadTooLarge, "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                        {size.logical_size, count});
  }
  if (count == 0) return;
  if (size.algorithm == 0) {
    Transfer(session_id, buffer, nullptr, count, revalidate);
    return;
  }
  EngineBuffer stored(static_cast<std::size_t>(std::max(size.stored_size, 1)));
  Transfer(session_id, stored.data(), nullptr, size.stored_size, revalidate);
  std::int32_t decoded_size = size.logical_size;
  EngineBuffer decoded;
  if (!DecompressBuffer(size.algorithm, stored.data(), size.stored_size, decoded_size, decoded) ||
      decoded_size < count || decoded.size() < static_cast<std::size_t>(count)) {
    throw EMVRException(kDecompressFailed, "Table file decompression error. Possible table corruption");
  }
  std::memcpy(buffer, decoded.data(), static_cast<std::size_t>(count));
}

void TMVRInternalDBTransactedAccessFile::SetSize(std::int32_t session_id, std::int32_t stored_size,
                                                 std::uint8_t algorithm, std::int32_t logical_size) {
  RequireOpen("SetSize");
  std::int64_t needed = InternalFilePageCount(stored_size, page_manager_.PageDataSize());
  ChainWalk walk(start_page_no_, page_manager_.ExistingPageCount());
  walk.Step(start_page_no_);
  PageRef current = PageRef::Get(page_manager_, session_id, start_page_no_, true, page_type_);
  for (std::int64_t index = 1; index < needed; ++index) {
    std::int32_t next = page_header::NextPageNo(current->Header());
    if (next == -1) {
      PageRef added = PageRef::Add(page_manager_, session_id, page_type_);
      page_header::SetNextPageNo(current->Header(), added->page_no);
      current.MarkDirty();
      current = std::move(added);
    } else {
      walk.Step(next);
      current = PageRef::Get(page_manager_, session_id, next, true, page_type_);
    }
  }
  // Pages beyond the new end are unlinked; those that are the file's own are
  // freed at commit.
  std::int32_t rest = page_header::NextPageNo(current->Header());
  if (rest != -1) {
    page_header::SetNextPageNo(current->Header(), -1);
    current.MarkDirty();
  }
  current.Release();
  RemoveOwnTail(page_manager_, session_id, page_type_, rest, walk);
  PageRef start = PageRef::Get(page_manager_, session_id, start_page_no_, true, page_type_);
  InternalFileHead{stored_size, logical_size, algorithm}.Store(start->Data());
  start.MarkDirty();
}

void TMVRInternalDBTransactedAccessFile::WriteFile(std::int32_t session_id, const std::uint8_t* buffer,
                                                   std::uint8_t mode, std::uint8_t algorithm,
                                                   std::int32_t count) {
  RequireOpen("WriteFile");
  EngineBuffer compressed;
  const std::uint8_t* stored = buffer;
  std::int32_t stored_size = count;
  if (algorithm != 0 && count > 0) {
    if (!CompressBuffer(algorithm, mode, buffer, count, compressed, stored_size)) {
      throw EMVRException(kCompressFailed, "Table file compression error");
    }
    stored = compressed.data();
  }
  SetSize(session_id, stored_size, count > 0 ? algorithm : 0, count);
  if (stored_size > 0) Transfer(session_id, nullptr, stored, stored_size, true);
}

}  // namespace mvr

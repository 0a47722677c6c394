/*
 * Takes the stored bytes of one BLOB value and lays them out on pages. Write gathers bytes in
 * memory while they fit the small limit; after that StartLarge moves them to a first page and
 * Append fills page after page, with offset_ as the next free byte of the page being filled and
 * pages_ listing the data pages in order. A small value ends with TakeSmallValue, a large one with
 * FinishLarge, which adds header, page list and locator and releases the held pages.
 */
#include "engine/disk/blob_page_writer.h"

#include <algorithm>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/page_header.h"
#include "engine/core/page_types.h"

namespace mvr {
namespace {

[[noreturn]] void RaiseAppendOnly(std::int64_t asked, std::int64_t end) {
  throw EMVRException(project_errors::kBlobWriterAppendsOnly,
                      "A BLOB value being stored only grows: position %d asked, the end is %d", {asked, end});
}

}  // namespace

TMVRBlobPageWriter::TMVRBlobPageWriter(TMVRPageManager& page_manager, std::int32_t session)
    : page_manager_(page_manager), session_(session), page_size_(page_manager.PageDataSize()) {}

void TMVRBlobPageWriter::SetSize64(std::int64_t new_size) {
  if (new_size != size_) RaiseAppendOnly(new_size, size_);
}

std::int32_t TMVRBlobPageWriter::Read(void*, std::int32_t) { return 0; }

std::int64_t TMVRBlobPageWriter::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  std::int64_t target = offset;
  // The position is the end at all times, so an offset from the current position and one from the
  // end mean the same, and just 0 passes.
  if (origin != platform::TSeekOrigin::soBeginning) target = CheckedAdd(size_, offset, "stream position");
  if (target != size_) RaiseAppendOnly(target, size_);
  return size_;
}

std::int32_t TMVRBlobPageWriter::Write(const void* buffer, std::int32_t count) {
  if (count <= 0 || buffer == nullptr) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  const std::int64_t end = CheckedAdd<std::int64_t>(size_, count, "BLOB size");
  // With 4000 data bytes per page and 24 bytes of overhead, a total of 3975 stays in memory and
  // 3976 makes the value large. Once first_ is held, later writes skip this branch.
  if (!Large() && end + TMVRBlobEntryHeader::kSize + 2 < page_size_) {
    small_.insert(small_.end(), bytes, bytes + count);
    size_ = end;
    return count;
  }
  if (!Large()) StartLarge();
  Append(bytes, static_cast<std::size_t>(count));
  size_ = end;
  return count;
}

void TMVRBlobPageWriter::Append(const std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // A new page is taken when there is a byte to put on it, so a value that ends exactly at a
    // page's end leaves no empty data page behind.
    if (offset_ == page_size_) NextDataPage();
    PageRef& page = current_ ? current_ : first_;
    const std::size_t take = std::min(count - done, static_cast<std::size_t>(page_size_ - offset_));
    std::memcpy(page->Data() + offset_, bytes + done, take);
    offset_ += static_cast<std::int32_t>(take);
    done += take;
  }
}

std::vector<std::uint8_t> TMVRBlobPageWriter::TakeSmallValue() { return std::move(small_); }

PageRef TMVRBlobPageWriter::NewPage() {
  PageRef page = PageRef::Add(page_manager_, session_, kPageTypeTableBlob);
  std::memset(page->Data(), 0, static_cast<std::size_t>(page_size_));
  return page;
}

void TMVRBlobPageWriter::StartLarge() {
  first_ = NewPage();
  pages_.push_back(first_->page_no);
  // The bytes before kDataOffset are left for the entry header and the locator, whose contents are
  // known when FinishLarge runs.
  offset_ = TMVRBlobListLocator::kDataOffset;
  const std::vector<std::uint8_t> kept = std::move(small_);
  small_ = {};
  Append(kept.data(), kept.size());
}

void TMVRBlobPageWriter::NextDataPage() {
  // A full data page after the first is complete: it goes to the file now.
  if (current_) {
    current_.MarkDirty();
    current_.WriteAhead();
  }
  current_ = NewPage();
  pages_.push_back(current_->page_no);
  offset_ = 0;
}

TMVRBlobReference TMVRBlobPageWriter::FinishLarge(std::int32_t block_count, std::int64_t uncompressed_size) {
  if (!Large()) StartLarge();  // a value the caller stores large though it is short
  TMVRBlobEntryHeader header{-1, block_count, size_, uncompressed_size};
  header.Store(first_->Data());
  TMVRBlobListLocator locator;
  locator.DataPageCount = CheckedCast<std::int32_t>(pages_.size(), "BLOB page count");
  // This fills in the locator's list page and offset, so it must run before the locator is stored.
  // Pages added for the list do not enter pages_, so DataPageCount counts data pages alone.
  WritePageList(locator);
  locator.Store(first_->Data() + TMVRBlobListLocator::kOffset);
  first_.MarkDirty();
  const TMVRBlobReference reference{first_->page_no, -1};
  current_.Release();
  first_.Release();
  return reference;
}

void TMVRBlobPageWriter::WritePageList(TMVRBlobListLocator& locator) {
  // The page list follows the stored bytes on the last data page when four
  // bytes are left there, else it starts a fresh page.
  PageRef* list = current_ ? &current_ : &first_;
  if (current_) current_.MarkDirty();
  PageRef fresh;
  if (page_size_ - offset_ < 4) {
    fresh = NewPage();
    page_header::SetNextPageNo((*list)->Header(), -1);
    list = &fresh;
    offset_ = 0;
  }
  locator.ListPageNo = (*list)->page_no;
  locator.ListOffset = static_cast<std::uint16_t>(offset_);
  // Each list page but the first page goes to the file once the next one is
  // chained to it.
  const auto count = static_cast<std::int32_t>(pages_.size());
  PageRef chained;
  for (std::int32_t written = 0; written < count;) {
    // With 4000 bytes per page, offset_ at 3990 and three pages to list, two numbers go here and
    // the third onto a chained page. At least four bytes are free at this point, so each round
    // makes progress.
    const std::int32_t take = std::min<std::int32_t>((page_size_ - offset_) / 4, count - written);
    for (std::int32_t i = 0; i < take; ++i) {
      StoreLE<std::int32_t>((*list)->Data() + offset_ + 4 * i, pages_[static_cast<std::size_t>(written + i)]);
    }
    list->MarkDirty();
    written += take;
    if (written < count) {
      PageRef next = NewPage();
      page_header::SetNextPageNo((*list)->Header(), next->page_no);
      // The first page is held back because FinishLarge has yet to store the locator on it.
      if (list != &first_) list->WriteAhead();
      chained = std::move(next);
      list = &chained;
      offset_ = 0;
    }
  }
}

}  // namespace mvr

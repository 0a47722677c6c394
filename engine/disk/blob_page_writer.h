// TMVRBlobPageWriter: the raw stream of one BLOB value being stored, written
// into BLOB pages as its bytes come. While the value could still share a
// page (fewer than PageDataSize - 24 bytes) its bytes stay in memory; from
// then on it is a large value: its first page (which gets the entry header
// and the locator at the end) and its last page (where the page list may
// start) are held, and every data page in between is written to the file as
// soon as it is full, so memory stays at a few pages whatever the value's
// size. The pages are the session's added pages until it commits; a rollback
// frees them.
//
// The stream only appends: a seek or size change to anything but its end
// raises kBlobWriterAppendsOnly; reads return nothing. One owner, not
// synchronised (the table lock applies).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/compression/mvr_stream.h"
#include "engine/core/page_ref.h"
#include "engine/disk/small_blob_page.h"

namespace mvr {

class TMVRBlobPageWriter : public TMVRStream {
 public:
  TMVRBlobPageWriter(TMVRPageManager& page_manager, std::int32_t session);

  std::int64_t GetSize() override { return size_; }
  void SetSize64(std::int64_t new_size) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  using TStream::Seek;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  // Whether the bytes so far make a large value.
  bool Large() const noexcept { return first_.get() != nullptr; }
  // The bytes of a value that stayed small, handed over.
  std::vector<std::uint8_t> TakeSmallValue();
  // Completes a large value: the entry header and locator on its first page,
  // its page list after its bytes (or on pages of its own), and returns its
  // reference. The pages still held are released to the session.
  TMVRBlobReference FinishLarge(std::int32_t block_count, std::int64_t uncompressed_size);

 private:
  void StartLarge();
  PageRef NewPage();
  void NextDataPage();
  void Append(const std::uint8_t* bytes, std::size_t count);
  void WritePageList(TMVRBlobListLocator& locator);

  TMVRPageManager& page_manager_;
  std::int32_t session_;
  std::int32_t page_size_;
  std::int64_t size_ = 0;
  std::vector<std::uint8_t> small_;
  PageRef first_;
  PageRef current_;  // the data page being filled, after the first
  std::int32_t offset_ = 0;
  std::vector<std::int32_t> pages_;
};

}  // namespace mvr

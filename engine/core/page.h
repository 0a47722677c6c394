// TMVRPage: one page held in memory by a page manager, with its buffer
// (header first), its cache bookkeeping and the per-session validation stamps
// of the multi-user cache. Owned by the page manager's lists (or, for the
// free-space maps, by their user); not thread-safe, used under the database lock.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/common/memory_manager.h"

namespace mvr {

class TMVRPageManager;
class TMVRSortedPageList;

class TMVRPage {
 public:
  TMVRPage(TMVRPageManager& manager, std::int32_t page_no, std::int32_t session_id);
  TMVRPage(const TMVRPage&) = delete;
  TMVRPage& operator=(const TMVRPage&) = delete;

  TMVRPageManager& PageManager() const noexcept { return *manager_; }

  // Gives the page a zero-filled buffer of PageSize bytes with the initial header.
  void AllocateBuffer();
  bool HasBuffer() const noexcept { return buffer_.data() != nullptr; }
  std::size_t BufferSize() const noexcept { return buffer_.size(); }
  // Takes `buffer` as the page's own, content as it stands (the caller fills
  // it); the previous buffer is freed.
  void AdoptBuffer(EngineBuffer buffer) noexcept { buffer_ = std::move(buffer); }
  // Hands the buffer out, leaving the page without one.
  EngineBuffer TakeBuffer() noexcept { return std::move(buffer_); }
  // Grows the buffer to `size` bytes keeping its content. Raises 20038 without a
  // buffer and 20039 when `size` is smaller than the page size.
  void ResizeBuffer(std::size_t size);

  std::uint8_t* Header() noexcept { return buffer_.data(); }
  const std::uint8_t* Header() const noexcept { return buffer_.data(); }
  std::uint8_t* Data() noexcept;
  const std::uint8_t* Data() const noexcept;
  std::uint16_t PageSize() const noexcept;
  std::uint16_t PageHeaderSize() const noexcept;
  std::uint16_t PageDataSize() const noexcept;

  // Stamps of the multi-user cache, per session (index session + 2).
  void SetSessionStamp(std::int32_t session_id, std::int32_t stamp);
  // False when the session has no valid stamp; otherwise `stamp` receives it.
  bool GetSessionStamp(std::int32_t session_id, std::int32_t& stamp) const;
  void InvalidateSessionStamp(std::int32_t session_id);
  void InvalidateAllStamps() noexcept { stamps_.clear(); }

  std::int32_t page_no;
  bool dirty = false;
  std::int32_t use_count = 0;
  TMVRSortedPageList* list = nullptr;
  std::int32_t session_id;
  bool freshly_read = false;
  bool encryptable = true;
  // The last read of the page reached the end of the medium before the end
  // of the page; the bytes not delivered are zero.
  bool read_short = false;

 private:
  friend class TMVRSortedPageList;

  struct Stamp {
    std::int32_t value = 0;
    bool valid = false;
  };
  TMVRPageManager* manager_;
  EngineBuffer buffer_;
  std::vector<Stamp> stamps_;
  // Last-use stamp and links of the owning list's use order (least recently
  // used first); kept by TMVRSortedPageList.
  std::int64_t lru_stamp_ = 0;
  TMVRPage* lru_older_ = nullptr;
  TMVRPage* lru_newer_ = nullptr;
};

}  // namespace mvr

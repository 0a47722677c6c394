// TMVRPageManager: the engine's page cache. It owns every page object it hands
// out: clean pages sit in a shared least-recently-used cache bounded by
// CacheCapacity; pages a session changed or added stay in that session's
// private list until it commits (written through WritePage) or rolls back.
// How pages are allocated, read, written and freed on the medium is left to
// subclasses.
//
// The manager takes no lock of its own: callers serialise all use (the
// database lock). A page taken with GetPage or AddPage is handed back with
// ReleasePage exactly once; PageRef (page_ref.h) does that on every path.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/page.h"
#include "engine/core/sorted_page_list.h"
#include "platform/stream.h"

namespace mvr {

inline constexpr std::int32_t kSystemSessionId = -2;
inline constexpr std::int32_t kInvalidSessionId = -1;

// How often pages of one type were asked of the cache (GetPage) and how many
// of those had to be read from the medium. Benchmarks and tests use them to
// tell a walk that visits each page once from one that descends per record.
struct TMVRPageReadCounts {
  std::int64_t fetches = 0;
  std::int64_t reads = 0;
};

class TMVRPageManager {
 public:
  // The capacity rule: the smaller of 1000 and the available physical memory
  // divided by 65536 (at least 1).
  static std::int32_t DefaultCacheCapacity();

  explicit TMVRPageManager(std::int32_t cache_capacity = DefaultCacheCapacity());
  TMVRPageManager(const TMVRPageManager&) = delete;
  TMVRPageManager& operator=(const TMVRPageManager&) = delete;
  // Frees every page, also uncommitted ones; call CheckNoPendingPages first
  // to be told about those.
  virtual ~TMVRPageManager();

  virtual std::int32_t GetPageCount() { return page_count_; }
  // Whether the cached copy of `page` is current for the session; false in the base.
  virtual bool IsPageCurrent(std::int32_t session_id, TMVRPage& page);
  // Called after a session has (re)validated a page; nothing in the base.
  virtual void PageLoaded(std::int32_t session_id, TMVRPage& page);
  // Whole-store transfer, used only by storages kept in memory; nothing here.
  virtual void LoadFromStream(platform::TStream& stream);
  virtual void SaveToStream(platform::TStream& stream);
  // Medium operations of the subclass.
  virtual void AllocatePage(TMVRPage& page) = 0;
  virtual void FreePage(std::int32_t page_no) = 0;
  virtual bool ReadPage(TMVRPage& page) = 0;
  virtual void WritePage(TMVRPage& page) = 0;
  // Marks a page of the session for freeing at commit.
  virtual void RemovePage(std::int32_t session_id, std::int32_t page_no);
  // Fetches a page; the caller hands it back with ReleasePage. Raises 20186
  // for session -1, 20299 when the medium read fails, 20153 when the stored
  // type differs from `expected_type` (255 accepts any), 20090 when another
  // session holds the page.
  virtual TMVRPage* GetPage(std::int32_t session_id, std::int32_t page_no, bool check_current,
                            std::uint16_t expected_type);
  // Copies `count` bytes of page data to `destination`: the data area of
  // pages[0] from byte `first_offset` on, then the data areas of the pages
  // after it in turn, raising what GetPage (check_current, `expected_type`)
  // raises. Whole data areas of pages that neither the session nor the cache
  // holds may be read by ReadPageRun straight into `destination`, without
  // entering the cache: a long value read once does not flush the cache.
  void CopyPageData(std::int32_t session_id, std::span<const std::int32_t> pages, std::int32_t first_offset,
                    std::int64_t count, std::uint8_t* destination, std::uint16_t expected_type);
  // Writes the session's changes. Raises 20152 while one of its pages is held,
  // 20085 / 20086 for a listed page that is clean / in use.
  virtual void Commit(std::int32_t session_id);

  // A new page of `page_type` for the session, held once. Raises 20064 when
  // the medium gave it no number.
  TMVRPage* AddPage(std::int32_t session_id, std::uint16_t page_type);
  // Hands a page back; set `dirty` before releasing a changed page.
  void ReleasePage(TMVRPage& page) noexcept;
  // Writes a page the session added, held once by the caller, to the medium
  // now and frees it from memory; the caller's hold ends with it. The page
  // stays among the session's added pages: a rollback frees it, a commit does
  // not write it again. For long values whose pages nothing names until the
  // commit. Raises kPageNotWritableAhead for any other page.
  void WriteAddedPage(TMVRPage& page);
  // Discards the session's changes and frees the pages it added. Raises 20087 /
  // 20088 for a listed page that is clean / in use.
  void Rollback(std::int32_t session_id);
  // Raises 20097 when some session still has uncommitted pages.
  void CheckNoPendingPages() const;
  // Whether the session has pages to write or free at commit.
  bool HasPendingChanges(std::int32_t session_id) const;

  static TMVRPage* FindPage(const TMVRSortedPageList& list, std::int32_t page_no) {
    return list.FindPage(page_no);
  }

  std::uint16_t PageSize() const noexcept { return page_size_; }
  std::uint16_t PageHeaderSize() const noexcept { return page_header_size_; }
  std::uint16_t PageDataSize() const noexcept { return page_data_size_; }
  std::int32_t CacheCapacity() const noexcept { return cache_capacity_; }
  bool MultiUser() const noexcept { return multi_user_; }
  const TMVRSortedPageList& Cache() const noexcept { return cache_; }
  // The counts of pages fetched as `page_type` (the type the caller expects;
  // kAnyPageType for fetches of any type) since the manager was made or the
  // counts were reset.
  const TMVRPageReadCounts& ReadCounts(std::uint16_t page_type) const noexcept {
    return read_counts_[CountSlot(page_type)];
  }
  void ResetReadCounts() noexcept { read_counts_ = {}; }
  // The pages read from the medium into the cache, of every type: how tests
  // see which pages a walk touches.
  std::int64_t PagesRead() const noexcept {
    std::int64_t reads = 0;
    for (const TMVRPageReadCounts& counts : read_counts_) reads += counts.reads;
    return reads;
  }
  // The session's private list, or nullptr when the session never touched the manager.
  const TMVRSortedPageList* SessionPages(std::int32_t session_id) const;

 protected:
  struct SessionEntry {
    std::int32_t session_id;
    TMVRSortedPageList session_pages;
    std::vector<std::int32_t> added_pages;
    std::vector<std::int32_t> removed_pages;
  };

  void SetGeometry(std::uint16_t page_size, std::uint16_t page_header_size);
  void SetMultiUser(bool multi_user) noexcept { multi_user_ = multi_user; }
  void SetPageCount(std::int32_t count) noexcept { page_count_ = count; }
  // Brings a cached page up to date for the session; nothing in the base.
  virtual void RevalidatePage(std::int32_t session_id, TMVRPage& page);
  // Gives the medium back the pages a rolled-back session added (none of them
  // written): FreePage for each in the base.
  virtual void ReturnAddedPages(std::int32_t session_id, std::span<const std::int32_t> pages);
  // Called before a page the session added is written ahead of its commit
  // (WriteAddedPage), so the medium can keep what the page held for a
  // rollback; nothing in the base.
  virtual void BeforeWriteAhead(std::int32_t session_id, std::int32_t page_no);
  // Reads the data areas of `page_count` pages numbered from `first_page_no`
  // on, none of them cached, into `destination` (PageDataSize bytes each),
  // checked as ReadPage and GetPage check a page (their errors, page by page);
  // false when the medium cannot deliver them so, and GetPage is to read them.
  // False in the base.
  virtual bool ReadPageRun(std::int32_t first_page_no, std::int32_t page_count, std::uint8_t* destination,
                           std::uint16_t expected_type);
  // 20153 when a page header's type differs from `expected_type` (255 accepts
  // any); for a page read short the message carries ShortReadNote.
  void CheckPageType(const TMVRPage& page, std::uint16_t expected_type) const;
  // Why page `page_no` was read short, for error messages.
  virtual std::string ShortReadNote(std::int32_t page_no) const;
  void CheckPageType(const std::uint8_t* header, std::uint16_t expected_type) const;
  // Frees the page objects and the session lists.
  void ClearAllPages() noexcept;
  // Gives a page without a buffer one of PageSize bytes whose content is
  // undefined, for a medium read that fills all of it: the buffer of a page
  // evicted earlier when one is kept, else a fresh one. Raises what the
  // memory manager raises.
  void GiveReadBuffer(TMVRPage& page);

  SessionEntry* FindSession(std::int32_t session_id) const;
  SessionEntry& FindOrCreateSession(std::int32_t session_id);

 private:
  TMVRPage* ReadIntoCache(std::int32_t session_id, std::int32_t page_no, std::uint16_t expected_type);
  void EvictUnusedPages() noexcept;
  void KeepSpareBuffer(TMVRPage& page) noexcept;
  bool IsUncached(const SessionEntry* session, std::int32_t page_no) const;
  // Types 0..12 each have a slot; the last one takes every other type.
  static std::size_t CountSlot(std::uint16_t page_type) noexcept {
    return std::min<std::size_t>(page_type, kCountSlots - 1);
  }
  TMVRPageReadCounts& CountsOf(std::uint16_t page_type) noexcept {
    return read_counts_[CountSlot(page_type)];
  }

  static constexpr std::size_t kCountSlots = 14;

  std::int32_t cache_capacity_;
  TMVRSortedPageList cache_;
  std::vector<std::unique_ptr<SessionEntry>> sessions_;
  std::uint16_t page_size_ = 0;
  std::uint16_t page_header_size_ = 0;
  std::uint16_t page_data_size_ = 0;
  std::int32_t page_count_ = 0;
  bool multi_user_ = false;
  // Buffers of evicted pages, reused by GiveReadBuffer so that reading a page
  // into a full cache allocates nothing.
  std::vector<EngineBuffer> spare_buffers_;
  std::array<TMVRPageReadCounts, kCountSlots> read_counts_{};
};

}  // namespace mvr

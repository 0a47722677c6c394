// TMVRDatabaseFreeSpaceManager: the free-space maps of a database file. PFS
// pages hold one bit per page (1 = in use); EAM pages two bits per extent
// (upper bit clear = the extent may have a free page). Allocates and frees
// page numbers for the page manager, growing and shrinking the file.
//
// Every change runs under the database lock byte and re-reads the header
// first, so processes sharing the file see each other's growth. Map pages are
// read and written through page objects of its own, never through the cache.
// Allocations made for a session are recorded (AllocationUndo) until the
// session commits or rolls back, so that a rollback can return the maps, the
// header's page counts and the file size to their bytes before the session.
// Owned by the disk page manager; used under the database lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "engine/disk/allocation_undo.h"
#include "engine/disk/map_geometry.h"

namespace mvr {

class TMVRDiskPageManager;
class TMVRPage;

class TMVRDatabaseFreeSpaceManager {
 public:
  TMVRDatabaseFreeSpaceManager(TMVRDiskPageManager& page_manager, std::uint16_t extent_page_count,
                               std::int32_t last_used_page_no, std::int32_t total_page_count,
                               std::uint16_t page_data_size);

  const MapGeometry& Geometry() const noexcept { return geometry_; }
  bool IsMapPage(std::int64_t page_no) const noexcept { return geometry_.IsMapPage(page_no); }
  // Raises 30434 for a map page.
  void CheckNotMapPage(std::int32_t page_no) const;

  // A free page number, marked in use; the file grows when none is free.
  // The page offered is checked before anything is marked: a map page, a
  // page outside the file's page range, a page the root structures name, or
  // one whose header shows an owner raises 30975 with the maps unchanged.
  // Raises 20231 when the database lock cannot be had, 30423..30432 for map trouble.
  std::int32_t AllocatePage();
  // The same for a session, recording what the allocation changes until
  // KeepAllocations or ReturnAllocations for that session.
  std::int32_t AllocatePage(std::int32_t session_id);
  // The session's allocations become permanent (its commit).
  void KeepAllocations(std::int32_t session_id) noexcept;
  // Returns the session's allocations, `pages` being the pages it was given
  // (its rollback). When the maps, the header's page counts and the file size
  // are as the session's last allocation left them, their earlier bytes are
  // written back and the file is cut to its earlier size; otherwise each page
  // is marked free and the file shrinks as FreePage shrinks it. The pages
  // themselves are never written: the session wrote none of them. Raises
  // 20232 when the database lock cannot be had, 30427 for a page already free.
  void ReturnAllocations(std::int32_t session_id, std::span<const std::int32_t> pages);
  // Marks the page free, then shrinks the file when enough pages at its end are
  // free. Raises 20232, 30427 when the page is already free, 30957 for a map page.
  void FreePage(std::int32_t page_no);
  // Raises what freeing each of `pages` in turn would raise because of the
  // maps (30957 a map page, 30430 a page beyond them, 30424 / 30428 / 30432
  // a damaged map page, 30427 a page free already or listed twice), before
  // anything is written: a commit frees its pages one by one, each free on
  // disk at once, so that a failure halfway would leave part of the commit.
  // The caller holds the database lock.
  void CheckFreeable(std::span<const std::int32_t> pages);
  // Keeps what page `page_no`, which the session's allocations took, held in
  // the file before the session, so that a rollback that restores the maps
  // puts it back too; nothing for a page the session's growth created.
  void KeepPageBeforeWrite(std::int32_t session_id, std::int32_t page_no);
  // False for pages beyond the maps; otherwise the page's PFS bit.
  bool IsPageUsed(std::int32_t page_no);
  std::int32_t FindLastUsedPage();
  std::int32_t GrowthStep() const noexcept;

  std::int32_t LastUsedPageNo() const noexcept { return last_used_page_no_; }
  std::int32_t TotalPageCount() const noexcept { return total_page_count_; }
  bool RelaxedPageCheck() const noexcept { return relaxed_page_check_; }
  void SetRelaxedPageCheck(bool relaxed) noexcept { relaxed_page_check_ = relaxed; }

 private:
  std::unique_ptr<TMVRPage> ReadMapPage(std::int64_t page_no, std::uint16_t page_type,
                                        std::int32_t error_code);
  void WriteMapPage(TMVRPage& page);
  void CreateMapPage(std::int64_t page_no, std::uint16_t page_type);
  void Refresh();
  void Flush();
  // Runs `work` on the maps, then flushes them, also when `work` raises (its
  // error wins over one of the flush).
  template <typename Work>
  auto FlushedAfter(Work&& work);
  std::int32_t AllocateLocked();
  void StartUndo(AllocationUndo& undo);
  void EndUndo(AllocationUndo& undo) noexcept;
  bool FileAsUndoLeftIt(const AllocationUndo& undo);
  void RestoreBefore(const AllocationUndo& undo);
  void MarkFreeAndShrink(std::int32_t page_no);
  std::vector<std::uint8_t> ReadStoredBytes(std::int64_t page_no, std::int64_t file_size);
  std::int32_t FindFreePage();
  std::int32_t SearchEamPage(std::int64_t eam_index);
  std::int32_t ExtendFile();
  void CheckOfferedPageFree(std::int64_t page_no);
  void SetPageUsed(std::int32_t page_no, bool used);
  void UpdateExtentState(std::int32_t page_no);
  void Shrink();
  void ResizeFile();
  void GrowFile();

  TMVRDiskPageManager& page_manager_;
  MapGeometry geometry_;
  std::int32_t last_used_page_no_;
  std::int32_t total_page_count_;
  std::uint16_t page_data_size_;
  bool relaxed_page_check_ = false;
  std::map<std::int32_t, AllocationUndo> undo_;
  // The record the allocation running now writes to; none outside one.
  AllocationUndo* recording_ = nullptr;
};

}  // namespace mvr

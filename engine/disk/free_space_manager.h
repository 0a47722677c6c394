// TMVRDatabaseFreeSpaceManager: the free-space maps of a database file. PFS
// pages hold one bit per page (1 = in use); EAM pages two bits per extent
// (upper bit clear = the extent may have a free page). Allocates and frees
// page numbers for the page manager, growing and shrinking the file.
//
// Every change runs under the database lock byte and re-reads the header
// first, so processes sharing the file see each other's growth. Map pages are
// read and written through page objects of its own, never through the cache.
// Owned by the disk page manager; used under the database lock.
#pragma once

#include <cstdint>
#include <memory>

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
  // Marks the page free, then shrinks the file when enough pages at its end are
  // free. Raises 20232, 30427 when the page is already free, 30957 for a map page.
  void FreePage(std::int32_t page_no);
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
  std::int32_t FindFreePage();
  std::int32_t SearchEamPage(std::int64_t eam_index);
  std::int32_t ExtendFile();
  void CheckOfferedPageFree(std::int64_t page_no);
  void SetPageUsed(std::int32_t page_no, bool used);
  void UpdateExtentState(std::int32_t page_no);
  void Shrink();
  void ResizeFile();

  TMVRDiskPageManager& page_manager_;
  MapGeometry geometry_;
  std::int32_t last_used_page_no_;
  std::int32_t total_page_count_;
  std::uint16_t page_data_size_;
  bool relaxed_page_check_ = false;
};

}  // namespace mvr

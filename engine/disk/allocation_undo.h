// AllocationUndo: what one session's allocations since its last commit found
// and left in the file: the bytes of every map page they wrote, the header's
// LastUsedPageNo and TotalPageCount, and the file size, each before the first
// allocation and after the last one. A rollback that finds the file still as
// the session left it puts the earlier bytes back; one that finds a change
// made since by someone else cannot, and frees the session's pages instead.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace mvr {

struct AllocationUndo {
  struct MapPageImages {
    // The page's bytes before the session first wrote it, as far as the file
    // held them then (empty for a page the session's growth created).
    std::vector<std::uint8_t> before;
    // The whole page as the session last wrote it.
    std::vector<std::uint8_t> after;
  };

  std::int32_t last_used_page_no_before = -1;
  std::int32_t total_page_count_before = 0;
  std::int64_t file_size_before = 0;
  std::int32_t last_used_page_no_after = -1;
  std::int32_t total_page_count_after = 0;
  std::int64_t file_size_after = 0;
  std::map<std::int64_t, MapPageImages> map_pages;
  // Pages the session took from the maps and wrote ahead of its commit (a
  // large BLOB value's pages): their bytes as the file held them before.
  std::map<std::int32_t, std::vector<std::uint8_t>> written_pages_before;
};

}  // namespace mvr

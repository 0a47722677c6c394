/*
 * Hands out and takes back pages of a database file, using two kinds of map page stored in the
 * file itself: PFS pages hold one used bit per page, EAM pages hold two state bits per extent,
 * recomputed from the PFS bits. Work that changes the maps runs under the database lock: the
 * counters are refreshed from the header, the maps are searched or changed, and the counters are
 * flushed back, even on failure. Allocations made for a session also record images of what they
 * changed. ReturnAllocations uses that record to put the file back in one go, or frees page by
 * page when the file has changed since.
 */
#include "engine/disk/free_space_manager.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <type_traits>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/page.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"
#include "engine/core/page_types.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/page_ownership.h"

namespace mvr {
namespace {

// The same fault has several codes, so that the code tells which step met it. kPfsRange serves
// twice: for a page number out of range, and for a wrong PFS page type found by IsPageUsed or
// UpdateExtentState.
constexpr std::int32_t kWrongTypeSearching = 30423;
constexpr std::int32_t kWrongTypeSettingPfs = 30424;
constexpr std::int32_t kPageAlreadyUsed = 30425;
constexpr std::int32_t kPageAlreadyFree = 30427;
constexpr std::int32_t kWrongTypeUpdatingEam = 30428;
constexpr std::int32_t kPfsRange = 30430;
constexpr std::int32_t kExtentRange = 30431;
constexpr std::int32_t kWrongTypeLastUsed = 30432;
constexpr std::int32_t kMapPage = 30434;
constexpr std::int32_t kAllocateLocked = 20231;
constexpr std::int32_t kFreeLocked = 20232;

// Two-bit extent states. The search tests only the upper bit, so 0 (an entry not yet written)
// counts as having free pages just like 1, and a byte of four full extents is 0xFF and can be
// skipped whole.
constexpr std::uint8_t kExtentFull = 3;
constexpr std::uint8_t kExtentHasFree = 1;

// The type comes from disk and may be any 16-bit value, so it is checked before the name lookup.
std::string TypeName(std::uint16_t type) {
  if (type > kPageTypeTableIndex) return "Unknown Page Type (" + std::to_string(type) + ")";
  return std::string(PageTypeName(type));
}

// Releases the database lock on every path; the header flush runs before it.
class AllocationScope {
 public:
  // Does not take the lock. Create it only after RetryLockDatabase has succeeded, or the
  // destructor would release a lock that was not obtained.
  explicit AllocationScope(TMVRDiskPageManager& manager) : manager_(manager) {}
  ~AllocationScope() { manager_.UnlockDatabase(); }
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

 private:
  TMVRDiskPageManager& manager_;
};

}  // namespace

TMVRDatabaseFreeSpaceManager::TMVRDatabaseFreeSpaceManager(TMVRDiskPageManager& page_manager,
                                                           std::uint16_t extent_page_count,
                                                           std::int32_t last_used_page_no,
                                                           std::int32_t total_page_count,
                                                           std::uint16_t page_data_size)
    : page_manager_(page_manager),
      geometry_(page_data_size, extent_page_count),
      last_used_page_no_(last_used_page_no),
      total_page_count_(total_page_count),
      page_data_size_(page_data_size) {}

void TMVRDatabaseFreeSpaceManager::CheckNotMapPage(std::int32_t page_no) const {
  if (IsMapPage(page_no))
    throw EMVRException(kMapPage, "Cannot delete PFS or EAM page. PageNo=%d", {page_no});
}

// Used for both growing and shrinking. With 1000 pages the step is 100, unless geometry_.E() is
// larger; a file without pages starts with 6.
std::int32_t TMVRDatabaseFreeSpaceManager::GrowthStep() const noexcept {
  if (total_page_count_ == 0) return 6;
  return std::max<std::int32_t>(total_page_count_ / 10, static_cast<std::int32_t>(geometry_.E()));
}

// The caller owns the returned copy and picks the error code. The type is checked before a bit is
// used, because the content of another page type would otherwise be taken for allocation state.
std::unique_ptr<TMVRPage> TMVRDatabaseFreeSpaceManager::ReadMapPage(std::int64_t page_no,
                                                                    std::uint16_t page_type,
                                                                    std::int32_t error_code) {
  auto page = std::make_unique<TMVRPage>(page_manager_, CheckedCast<std::int32_t>(page_no, "map page"),
                                         kSystemSessionId);
  page->AllocateBuffer();
  // A failed read leaves the fresh header (type 0) and fails the type check.
  page_manager_.ReadPage(*page);
  std::uint16_t found = page_header::Type(page->Header());
  if (found != page_type) {
    throw EMVRException(error_code, "Wrong page type. Found '%s', but expecting: '%s'",
                        {TypeName(found), TypeName(page_type)});
  }
  return page;
}

// While an allocation is being recorded, the first write of a map page saves its earlier bytes.
// They are read from the file, since the page passed in has already been changed.
void TMVRDatabaseFreeSpaceManager::WriteMapPage(TMVRPage& page) {
  AllocationUndo::MapPageImages* images = nullptr;
  if (recording_ != nullptr) {
    auto [entry, fresh] = recording_->map_pages.try_emplace(page.page_no);
    if (fresh) {
      try {
        entry->second.before = ReadStoredBytes(page.page_no, recording_->file_size_before);
      } catch (...) {
        // Without this, a later write would find the entry, not read again, and leave an empty
        // "before", which RestoreBefore takes to mean that the page did not exist.
        recording_->map_pages.erase(entry);
        throw;
      }
    }
    images = &entry->second;
  }
  page_manager_.WritePage(page);
  // Replaced on each write, so it ends up as the last image written. It is set only after
  // WritePage has returned, so it does not describe a write that threw.
  if (images != nullptr) images->after.assign(page.Header(), page.Header() + page_manager_.PageSize());
}

void TMVRDatabaseFreeSpaceManager::CreateMapPage(std::int64_t page_no, std::uint16_t page_type) {
  TMVRPage page(page_manager_, CheckedCast<std::int32_t>(page_no, "map page"), kSystemSessionId);
  page.AllocateBuffer();
  page_header::SetType(page.Header(), page_type);
  // The value fits both kinds. On a PFS page bit 0 stands for the PFS page itself, which is thus
  // in use from the start; on an EAM page it gives the first extent state 1, has free pages.
  page.Data()[0] = 1;
  WriteMapPage(page);
}

void TMVRDatabaseFreeSpaceManager::Refresh() {
  page_manager_.ReadHeader();
  const TMVRDatabaseHeader& header = page_manager_.Header();
  // A last used page of -1 means that no page is in use, and is the only value allowed when the
  // total is 0. The members are assigned after this check, so a bad header leaves them as they
  // were.
  if (header.total_page_count < 0 || header.last_used_page_no < -1 ||
      header.last_used_page_no >= std::max(header.total_page_count, 0)) {
    throw EMVRException(
        project_errors::kInvalidPageCounts,
        "Invalid page counts in the database header: TotalPageCount = %d, LastUsedPageNo = %d",
        {header.total_page_count, header.last_used_page_no});
  }
  last_used_page_no_ = header.last_used_page_no;
  total_page_count_ = header.total_page_count;
}

void TMVRDatabaseFreeSpaceManager::Flush() {
  TMVRDatabaseHeader& header = page_manager_.MutableHeader();
  // Makes repeated calls cheap: after Shrink has flushed, the closing flush of FlushedAfter finds
  // equal counters and writes nothing.
  if (header.last_used_page_no == last_used_page_no_ && header.total_page_count == total_page_count_) return;
  header.last_used_page_no = last_used_page_no_;
  header.total_page_count = total_page_count_;
  page_manager_.WriteHeader(true);
}

// Leaves recording_ null, so pages taken this way have no undo record and can only be given back
// one by one.
std::int32_t TMVRDatabaseFreeSpaceManager::AllocatePage() {
  if (!page_manager_.RetryLockDatabase()) throw EMVRException(kAllocateLocked, "Database is locked");
  AllocationScope unlock(page_manager_);
  return AllocateLocked();
}

std::int32_t TMVRDatabaseFreeSpaceManager::AllocatePage(std::int32_t session_id) {
  if (!page_manager_.RetryLockDatabase()) throw EMVRException(kAllocateLocked, "Database is locked");
  AllocationScope unlock(page_manager_);
  // Needed before StartUndo, which copies the counters as the state to return to.
  Refresh();
  // Later allocations of the same session find the existing record and extend it, so its "before"
  // values stay those from ahead of the first one.
  auto [entry, fresh] = undo_.try_emplace(session_id);
  if (fresh) {
    try {
      StartUndo(entry->second);
    } catch (...) {
      // A half-filled record must not stay, or the next allocation would take its default values
      // for the real earlier state.
      undo_.erase(entry);
      throw;
    }
  }
  // What this allocation changes is recorded, also when it fails halfway.
  struct Recording {
    TMVRDatabaseFreeSpaceManager& maps;
    AllocationUndo& undo;
    ~Recording() {
      // This object is declared after the unlock scope and so destroyed before it: the counters
      // and file size are taken while the database is still locked.
      maps.EndUndo(undo);
      maps.recording_ = nullptr;
    }
  } recording{*this, entry->second};
  recording_ = &entry->second;
  return AllocateLocked();
}

// Runs the work and then flushes the counters. If the work throws, the maps may already be
// changed, so the guard's destructor flushes as well; it swallows its own error to let the first
// exception through.
template <typename Work>
auto TMVRDatabaseFreeSpaceManager::FlushedAfter(Work&& work) {
  struct FlushOnError {
    TMVRDatabaseFreeSpaceManager& maps;
    int exceptions = std::uncaught_exceptions();
    ~FlushOnError() {
      // Compares counts rather than testing for zero, so that it also works when called while
      // another exception is already unwinding.
      if (std::uncaught_exceptions() == exceptions) return;
      try {
        maps.Flush();
      } catch (...) {
      }
    }
  } on_error{*this};
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    Flush();
  } else {
    auto result = work();
    Flush();
    return result;
  }
}

std::int32_t TMVRDatabaseFreeSpaceManager::AllocateLocked() {
  return FlushedAfter([&] {
    Refresh();
    std::int32_t page_no = FindFreePage();
    if (page_no == -1) page_no = ExtendFile();
    // A reused page may lie below the last used one: with 40 last used and page 17 handed out, the
    // value stays 40.
    last_used_page_no_ = std::max(last_used_page_no_, page_no);
    return page_no;
  });
}

void TMVRDatabaseFreeSpaceManager::StartUndo(AllocationUndo& undo) {
  undo.last_used_page_no_before = last_used_page_no_;
  undo.total_page_count_before = total_page_count_;
  undo.file_size_before = page_manager_.File().GetSize();
  // Makes "after" equal to "before", so the record is consistent even before the first change.
  EndUndo(undo);
}

void TMVRDatabaseFreeSpaceManager::EndUndo(AllocationUndo& undo) noexcept {
  undo.last_used_page_no_after = last_used_page_no_;
  undo.total_page_count_after = total_page_count_;
  try {
    undo.file_size_after = page_manager_.File().GetSize();
  } catch (...) {
    // A size that cannot be read never matches: the rollback frees page by page.
    undo.file_size_after = -1;
  }
}

// Must be called before the page is overwritten. Only the first image per page is kept, and a
// session without an undo record needs none.
void TMVRDatabaseFreeSpaceManager::KeepPageBeforeWrite(std::int32_t session_id, std::int32_t page_no) {
  auto found = undo_.find(session_id);
  if (found == undo_.end()) return;
  AllocationUndo& undo = found->second;
  // A page past the file's earlier end held nothing (the rollback's cut
  // removes it): no read, no size query, on the streaming write's every page.
  if (page_manager_.GetPageOffset(page_no) >= undo.file_size_before) return;
  if (undo.written_pages_before.contains(page_no)) return;
  std::vector<std::uint8_t> bytes = ReadStoredBytes(page_no, undo.file_size_before);
  if (!bytes.empty()) undo.written_pages_before.emplace(page_no, std::move(bytes));
}

// Drops the record, so the session's changes can no longer be undone as a whole.
void TMVRDatabaseFreeSpaceManager::KeepAllocations(std::int32_t session_id) noexcept {
  undo_.erase(session_id);
}

std::vector<std::uint8_t> TMVRDatabaseFreeSpaceManager::ReadStoredBytes(std::int64_t page_no,
                                                                        std::int64_t file_size) {
  const auto page = CheckedCast<std::int32_t>(page_no, "map page");
  const std::int64_t end = std::min(file_size, page_manager_.File().GetSize());
  // The result can be shorter than a page. With an offset of 8192 and an end of 10000 it is 1808
  // bytes; with an end at or below the offset it is empty.
  const std::int64_t held =
      std::clamp<std::int64_t>(end - page_manager_.GetPageOffset(page), 0, page_manager_.PageSize());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(held));
  if (held > 0) page_manager_.ReadPageBytes(bytes.data(), page, static_cast<std::int32_t>(held), 0);
  return bytes;
}

// Tells whether the file is still as the session's last allocation left it. The counters and size
// are compared first, then the map bytes. Any difference rules out the whole restore, which could
// wipe out what others have allocated since.
bool TMVRDatabaseFreeSpaceManager::FileAsUndoLeftIt(const AllocationUndo& undo) {
  if (last_used_page_no_ != undo.last_used_page_no_after ||
      total_page_count_ != undo.total_page_count_after ||
      page_manager_.File().GetSize() != undo.file_size_after) {
    return false;
  }
  for (const auto& [page_no, images] : undo.map_pages) {
    if (ReadStoredBytes(page_no, undo.file_size_after) != images.after) return false;
  }
  return true;
}

void TMVRDatabaseFreeSpaceManager::RestoreBefore(const AllocationUndo& undo) {
  for (const auto& [page_no, bytes] : undo.written_pages_before) {
    page_manager_.WritePageBytes(bytes.data(), page_no, static_cast<std::int32_t>(bytes.size()), 0);
  }
  for (const auto& [page_no, images] : undo.map_pages) {
    // An empty image means that the page lay past the earlier end of the file; the cut below
    // removes it.
    if (images.before.empty()) continue;
    page_manager_.WritePageBytes(images.before.data(), static_cast<std::int32_t>(page_no),
                                 static_cast<std::int32_t>(images.before.size()), 0);
  }
  last_used_page_no_ = undo.last_used_page_no_before;
  total_page_count_ = undo.total_page_count_before;
  // The header is written before the file is cut, so it does not count pages that are already
  // gone.
  Flush();
  // Map pages the growth created go with the pages cut off.
  if (page_manager_.File().GetSize() != undo.file_size_before)
    page_manager_.File().SetSize(undo.file_size_before);
}

void TMVRDatabaseFreeSpaceManager::ReturnAllocations(std::int32_t session_id,
                                                     std::span<const std::int32_t> pages) {
  std::optional<AllocationUndo> undo;
  if (auto found = undo_.find(session_id); found != undo_.end()) {
    // The record is taken out before the lock is tried, so it serves one call only; a repeated
    // call has just the page list to work from.
    undo = std::move(found->second);
    undo_.erase(found);
  }
  if (!undo && pages.empty()) return;
  if (!page_manager_.RetryLockDatabase()) throw EMVRException(kFreeLocked, "Database is locked");
  AllocationScope unlock(page_manager_);
  FlushedAfter([&] {
    Refresh();
    if (undo && FileAsUndoLeftIt(*undo)) {
      RestoreBefore(*undo);
    } else {
      for (std::int32_t page_no : pages) MarkFreeAndShrink(page_no);
    }
  });
}

std::int32_t TMVRDatabaseFreeSpaceManager::FindFreePage() {
  // No map is read in this state: ExtendFile treats all map pages as new and creates them again.
  if (last_used_page_no_ == -1) return -1;
  // The last EAM page is searched first, then the others from the front. -1 from all of them makes
  // AllocateLocked grow the file.
  std::int64_t last_index = std::max<std::int64_t>(total_page_count_ - 1, 0) / geometry_.Q();
  std::int32_t found = SearchEamPage(last_index);
  for (std::int64_t index = 0; found == -1 && index < last_index; ++index) found = SearchEamPage(index);
  return found;
}

std::int32_t TMVRDatabaseFreeSpaceManager::SearchEamPage(std::int64_t eam_index) {
  std::int64_t eam_page_no = geometry_.EamPageNo(eam_index);
  if (eam_page_no >= total_page_count_) return -1;
  std::unique_ptr<TMVRPage> eam = ReadMapPage(eam_page_no, kPageTypeEam, kWrongTypeSearching);
  const std::uint8_t* bytes = eam->Data();
  std::int64_t extent = -1;
  for (std::int64_t i = 0; i < page_data_size_ && extent < 0; ++i) {
    if (bytes[i] == 0xFF) continue;
    for (int pair = 0; pair < 4; ++pair) {
      // Byte 0x1F holds the pairs 3, 3, 1, 0 from the low end, so pair 2 is the first with its
      // upper bit clear; at i = 5 that is extent 22 of this EAM page.
      if ((bytes[i] & (2u << (2 * pair))) == 0) {
        extent = eam_index * geometry_.X() + i * 4 + pair;
        break;
      }
    }
    break;
  }
  if (extent < 0) return -1;
  // An extent can straddle two PFS pages, so the range runs from the map of its first page to the
  // map of its last.
  std::int64_t first_pfs = extent * geometry_.E() / geometry_.P();
  std::int64_t last_pfs = ((extent + 1) * geometry_.E() - 1) / geometry_.P();
  for (std::int64_t pfs = first_pfs; pfs <= last_pfs; ++pfs) {
    std::int64_t pfs_page_no = geometry_.PfsPageNo(pfs);
    if (pfs_page_no >= total_page_count_) break;
    std::unique_ptr<TMVRPage> map = ReadMapPage(pfs_page_no, kPageTypePfs, kWrongTypeSearching);
    const std::uint8_t* bits = map->Data();
    for (std::int64_t i = 0; i < page_data_size_; ++i) {
      if (bits[i] == 0xFF) continue;
      // Finds the lowest clear bit; the test above ensures there is one. For 0x17 it is bit 3,
      // which at i = 2 gives pfs_page_no + 19.
      int bit = 0;
      while ((bits[i] >> bit) & 1) ++bit;
      std::int64_t page_no = pfs_page_no + 8 * i + bit;
      // Bits past the end of the file are clear too. If the first clear bit lies there, so do all
      // later ones, and this map has nothing to offer.
      if (page_no < total_page_count_) {
        auto result = static_cast<std::int32_t>(page_no);
        map.reset();
        CheckOfferedPageFree(page_no);
        SetPageUsed(result, true);
        return result;
      }
      break;
    }
  }
  return -1;
}

std::int32_t TMVRDatabaseFreeSpaceManager::ExtendFile() {
  bool had_maps = last_used_page_no_ != -1 && total_page_count_ > 0;
  // With 0, the loops below regard every map page as new and overwrite what an emptied file still
  // holds.
  std::int64_t old_total = had_maps ? total_page_count_ : 0;
  std::int64_t page_no = std::int64_t{last_used_page_no_} + 1;
  while (IsMapPage(page_no)) ++page_no;
  // A page that exists already is checked before the file or a map changes.
  if (page_no < total_page_count_) CheckOfferedPageFree(page_no);
  // The growth is raised until the new end takes in page_no and the last page is not a map page.
  // With 10 pages, a step of 8 and page_no 20, it becomes 11, which makes page 20 the last of 21.
  std::int64_t growth = GrowthStep();
  if (page_no >= total_page_count_ + growth) growth = page_no - total_page_count_ + 1;
  while (IsMapPage(total_page_count_ + growth - 1)) ++growth;
  // Set before the maps are touched, since SetPageUsed and UpdateExtentState refuse page numbers
  // at or above the total.
  total_page_count_ = CheckedCast<std::int32_t>(std::int64_t{total_page_count_} + growth, "TotalPageCount");
  GrowFile();

  std::vector<std::int64_t> new_eam_pages;
  std::vector<std::int64_t> new_pfs_pages;
  for (std::int64_t j = 0; geometry_.PfsPageNo(j) < total_page_count_; ++j) {
    if (geometry_.PfsPageNo(j) < old_total) continue;
    CreateMapPage(geometry_.PfsPageNo(j), kPageTypePfs);
    new_pfs_pages.push_back(geometry_.PfsPageNo(j));
  }
  for (std::int64_t i = 0; geometry_.EamPageNo(i) < total_page_count_; ++i) {
    if (geometry_.EamPageNo(i) < old_total) continue;
    CreateMapPage(geometry_.EamPageNo(i), kPageTypeEam);
    new_eam_pages.push_back(geometry_.EamPageNo(i));
  }
  // Runs only once all new maps exist, because marking a page reads its PFS and EAM pages. New PFS
  // pages already carry their own bit, so they need only the extent update.
  for (std::int64_t eam : new_eam_pages) SetPageUsed(static_cast<std::int32_t>(eam), true);
  for (std::int64_t pfs : new_pfs_pages) UpdateExtentState(static_cast<std::int32_t>(pfs));
  auto result = static_cast<std::int32_t>(page_no);
  SetPageUsed(result, true);
  return result;
}

// The maps carry no checksum: one changed bit would hand out a page that a
// table or a map still uses, and the write would destroy it. So the page is
// held against everything else that knows about it before it is marked.
void TMVRDatabaseFreeSpaceManager::CheckOfferedPageFree(std::int64_t page_no) {
  auto refuse = [&](const std::string& reason) {
    throw EMVRException(project_errors::kAllocatedPageNotFree,
                        "The free-space maps offer page %d, but %s. Possible data corruption",
                        {page_no, reason});
  };
  // Comes first: the cast and the header read below rely on a page number within the file.
  if (page_no < 0 || page_no >= total_page_count_) {
    refuse("the file has " + std::to_string(total_page_count_) + " pages");
  }
  if (IsMapPage(page_no)) refuse("it is a map page");
  auto page = static_cast<std::int32_t>(page_no);
  if (page_manager_.NamedPages().Contains(page)) refuse("it starts a file the root structures name");
  PageHeaderBytes header = page_manager_.ReadStoredPageHeader(page);
  if (!HeaderShowsUnowned(header.data())) {
    refuse("its header shows a '" + TypeName(page_header::Type(header.data())) + "' in use");
  }
}

// Sets the exact length and so may cut. With the first page at 4096, 10 pages of 4096 bytes give
// 45056. The checked arithmetic stops an overflow from becoming a wrong file size.
void TMVRDatabaseFreeSpaceManager::ResizeFile() {
  std::int64_t size = CheckedAdd(
      page_manager_.FirstPageOffset(),
      CheckedMul<std::int64_t>(total_page_count_, page_manager_.PageSize(), "file size"), "file size");
  page_manager_.File().SetSize(size);
}

// Growth never cuts: bytes a damaged file holds past its TotalPageCount stay,
// so that a rollback of the growth can leave the file as it was.
void TMVRDatabaseFreeSpaceManager::GrowFile() {
  std::int64_t size = CheckedAdd(
      page_manager_.FirstPageOffset(),
      CheckedMul<std::int64_t>(total_page_count_, page_manager_.PageSize(), "file size"), "file size");
  if (size > page_manager_.File().GetSize()) page_manager_.File().SetSize(size);
}

bool TMVRDatabaseFreeSpaceManager::IsPageUsed(std::int32_t page_no) {
  // A number outside the file counts as not used instead of raising an error. The total is the one
  // last loaded, as nothing is refreshed here.
  if (page_no < 0 || page_no >= total_page_count_) return false;
  std::int64_t pfs_page_no = geometry_.PfsPageNo(page_no / geometry_.P());
  std::unique_ptr<TMVRPage> map = ReadMapPage(pfs_page_no, kPageTypePfs, kPfsRange);
  std::int64_t bit = page_no % geometry_.P();
  return (map->Data()[bit / 8] >> (bit % 8)) & 1;
}

void TMVRDatabaseFreeSpaceManager::SetPageUsed(std::int32_t page_no, bool used) {
  if (page_no < 0 || page_no >= total_page_count_) {
    throw EMVRException(kPfsRange, "Page: %d cannot be addressed. TotalPageCount=%d",
                        {page_no, total_page_count_});
  }
  std::int64_t pfs_page_no = geometry_.PfsPageNo(page_no / geometry_.P());
  std::unique_ptr<TMVRPage> map = ReadMapPage(pfs_page_no, kPageTypePfs, kWrongTypeSettingPfs);
  // Bit 19, for example, is bit 3 of byte 2, with mask 8.
  std::int64_t bit = page_no % geometry_.P();
  std::uint8_t& byte = map->Data()[bit / 8];
  auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
  bool is_used = (byte & mask) != 0;
  // Marking twice or freeing twice is an error, raised before anything is written, so the map
  // stays as it was.
  if (used && is_used) throw EMVRException(kPageAlreadyUsed, "Page: %d already used", {page_no});
  if (!used && !is_used) throw EMVRException(kPageAlreadyFree, "Page: %d already free", {page_no});
  byte = static_cast<std::uint8_t>(used ? (byte | mask) : (byte & ~mask));
  // Must come before UpdateExtentState, which reads the PFS page again to count the extent's
  // pages.
  WriteMapPage(*map);
  map.reset();
  UpdateExtentState(page_no);
}

void TMVRDatabaseFreeSpaceManager::UpdateExtentState(std::int32_t page_no) {
  if (page_no < 0 || page_no >= total_page_count_) {
    throw EMVRException(kExtentRange, "Page: %d cannot be addressed. TotalPageCount=%d",
                        {page_no, total_page_count_});
  }
  std::int64_t extent = page_no / geometry_.E();
  std::int64_t used = 0;
  std::int64_t free = 0;
  // One read per PFS page the extent touches, not one per page.
  std::unique_ptr<TMVRPage> pfs;
  std::int64_t pfs_index = -1;
  // Only whether a free page exists matters, so the loop ends once it has seen both a used and a
  // free one.
  for (std::int64_t n = extent * geometry_.E(); n < (extent + 1) * geometry_.E() && (used == 0 || free == 0);
       ++n) {
    bool in_use = false;
    // Pages past the end of the file count as free, so an extent only partly inside it is not
    // marked full.
    if (n < total_page_count_) {
      if (n / geometry_.P() != pfs_index) {
        pfs_index = n / geometry_.P();
        pfs = ReadMapPage(geometry_.PfsPageNo(pfs_index), kPageTypePfs, kPfsRange);
      }
      std::int64_t bit = n % geometry_.P();
      in_use = (pfs->Data()[bit / 8] >> (bit % 8)) & 1;
    }
    ++(in_use ? used : free);
  }
  std::uint8_t value = free == 0 ? kExtentFull : kExtentHasFree;
  std::int64_t eam_page_no = geometry_.EamPageNo(page_no / geometry_.Q());
  if (eam_page_no >= total_page_count_) {
    throw EMVRException(kExtentRange, "Page: %d cannot be addressed. TotalPageCount=%d",
                        {page_no, total_page_count_});
  }
  std::unique_ptr<TMVRPage> eam = ReadMapPage(eam_page_no, kPageTypeEam, kWrongTypeUpdatingEam);
  std::int64_t x = extent % geometry_.X();
  std::uint8_t& byte = eam->Data()[x / 4];
  int shift = static_cast<int>(2 * (x % 4));
  // Clears the extent's two bits and sets the new state. For x = 6 the shift is 4 in byte 1: 0x1F
  // with state 3 becomes 0x0F, then 0x3F.
  auto updated = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (value << shift));
  if (updated == byte) return;
  byte = updated;
  WriteMapPage(*eam);
}

void TMVRDatabaseFreeSpaceManager::FreePage(std::int32_t page_no) {
  if (IsMapPage(page_no))
    throw EMVRException(project_errors::kMapPageFreed, "Cannot free map page %d", {page_no});
  if (!page_manager_.RetryLockDatabase()) throw EMVRException(kFreeLocked, "Database is locked");
  AllocationScope unlock(page_manager_);
  FlushedAfter([&] {
    Refresh();
    MarkFreeAndShrink(page_no);
  });
}

// A trial run of freeing the list: it makes the checks and map reads that the frees would make and
// throws the same errors, but writes nothing. A caller can thus learn of a failure before the
// first page is freed.
void TMVRDatabaseFreeSpaceManager::CheckFreeable(std::span<const std::int32_t> pages) {
  if (pages.empty()) return;
  Refresh();
  // The map pages each free reads: its PFS bit, its extent's EAM entry, and
  // every PFS page the search for the last used page may read; each once.
  std::map<std::int64_t, std::unique_ptr<TMVRPage>> pfs_pages;
  std::set<std::int64_t> eam_pages;
  std::set<std::int32_t> seen;
  for (std::int32_t page_no : pages) {
    if (IsMapPage(page_no))
      throw EMVRException(project_errors::kMapPageFreed, "Cannot free map page %d", {page_no});
    if (page_no < 0 || page_no >= total_page_count_) {
      throw EMVRException(kPfsRange, "Page: %d cannot be addressed. TotalPageCount=%d",
                          {page_no, total_page_count_});
    }
    const std::int64_t pfs_page_no = geometry_.PfsPageNo(page_no / geometry_.P());
    std::unique_ptr<TMVRPage>& pfs = pfs_pages[pfs_page_no];
    if (!pfs) pfs = ReadMapPage(pfs_page_no, kPageTypePfs, kWrongTypeSettingPfs);
    const std::int64_t bit = page_no % geometry_.P();
    const bool used = (pfs->Data()[bit / 8] >> (bit % 8)) & 1;
    // A page listed twice is refused as well, since the second free would find its bit already
    // clear.
    if (!used || !seen.insert(page_no).second) {
      throw EMVRException(kPageAlreadyFree, "Page: %d already free", {page_no});
    }
    const std::int64_t eam_page_no = geometry_.EamPageNo(page_no / geometry_.Q());
    if (eam_page_no >= total_page_count_) {
      throw EMVRException(kExtentRange, "Page: %d cannot be addressed. TotalPageCount=%d",
                          {page_no, total_page_count_});
    }
    if (eam_pages.insert(eam_page_no).second) ReadMapPage(eam_page_no, kPageTypeEam, kWrongTypeUpdatingEam);
  }
  // FindLastUsedPage may walk down through every PFS page, so those not read above get their type
  // checked here.
  for (std::int64_t j = 0; geometry_.PfsPageNo(j) < total_page_count_; ++j) {
    if (!pfs_pages.contains(geometry_.PfsPageNo(j)))
      ReadMapPage(geometry_.PfsPageNo(j), kPageTypePfs, kWrongTypeLastUsed);
  }
}

// The order matters: the bit is cleared first so that the search no longer finds this page, and
// Shrink needs the new last used page. The map page check is repeated for ReturnAllocations, which
// does not pass through FreePage.
void TMVRDatabaseFreeSpaceManager::MarkFreeAndShrink(std::int32_t page_no) {
  if (IsMapPage(page_no))
    throw EMVRException(project_errors::kMapPageFreed, "Cannot free map page %d", {page_no});
  SetPageUsed(page_no, false);
  last_used_page_no_ = FindLastUsedPage();
  Shrink();
}

std::int32_t TMVRDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (last_used_page_no_ == -1) return -1;
  for (std::int64_t j = std::max<std::int64_t>(total_page_count_ - 1, 0) / geometry_.P(); j >= 0; --j) {
    std::int64_t pfs_page_no = geometry_.PfsPageNo(j);
    std::unique_ptr<TMVRPage> map = ReadMapPage(pfs_page_no, kPageTypePfs, kWrongTypeLastUsed);
    const std::uint8_t* bits = map->Data();
    for (std::int64_t i = page_data_size_ - 1; i >= 0; --i) {
      if (bits[i] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        std::int64_t n = pfs_page_no + 8 * i + bit;
        // Map pages are marked used but do not count, otherwise they would keep an empty file from
        // shrinking. If nothing else is in use, the result is -1.
        if (((bits[i] >> bit) & 1) && n < total_page_count_ && !IsMapPage(n))
          return static_cast<std::int32_t>(n);
      }
    }
  }
  return -1;
}

void TMVRDatabaseFreeSpaceManager::Shrink() {
  std::int64_t step = GrowthStep();
  std::int64_t free_at_end = std::int64_t{total_page_count_} - last_used_page_no_ - 1;
  if (free_at_end < step) return;
  // Cuts whole steps only, so the last used page stays inside. With 205 pages, 150 last used and a
  // step of 20, 54 are free at the end, 40 go and 165 remain.
  total_page_count_ = static_cast<std::int32_t>(total_page_count_ - (free_at_end / step) * step);
  ResizeFile();
  // Brings the stored total in line with the cut at once, before a caller freeing several pages
  // goes on to the next.
  Flush();
}

}  // namespace mvr

/*
 * Keeps pages in a cache shared by all sessions and holds each session's changes apart until they
 * are committed. A fetch looks in the session's own pages, then in the cache, and only then reads
 * the medium through ReadPage. The release of a changed cache page moves it to the session's list;
 * Commit writes that list and Rollback drops it. Each GetPage or AddPage counts one use that
 * ReleasePage gives back, and both Commit and Rollback refuse session pages still in use.
 * Allocation, reading, writing and freshness checks are hooks that derived managers supply.
 */
#include "engine/core/page_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/page_header.h"
#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"

namespace mvr {
namespace {

constexpr std::int32_t kMaxCacheCapacity = 1000;
// One cached page is granted per 64 KiB of available memory: 16 MiB gives 256 pages, and the
// ceiling of 1000 is reached at 62.5 MiB.
constexpr long long kBytesPerCachedPage = 65536;
constexpr std::size_t kMaxSpareBuffers = 4;
// Pages CopyPageData hands to one ReadPageRun: 256 KiB of 4 KiB pages.
constexpr std::size_t kMaxRunPages = 64;

// Returns 0 when the system cannot tell, which DefaultCacheCapacity then raises to a capacity of
// one page.
long long AvailablePhysicalMemory() {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<long long>(pages) * page_size;
}

std::int32_t RandomPageVersion() {
  // A fresh page starts from a random version, so that a page freed and
  // allocated again is not mistaken for its earlier copy by another process.
  static thread_local std::uint64_t state = [] {
    // Process ID and the address of the thread's own state are mixed, so that processes and
    // threads start from different seeds.
    auto seed = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull;
    return seed ^ reinterpret_cast<std::uintptr_t>(&state);
  }();
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  // The result lies in 0..0x3FFFFFFE: never negative, never kFreedVersion, and more than a billion
  // increments away from the wrap to 0.
  return static_cast<std::int32_t>((state >> 33) % 0x3FFFFFFFull);
}

}  // namespace

std::int32_t TMVRPageManager::DefaultCacheCapacity() {
  long long by_memory = AvailablePhysicalMemory() / kBytesPerCachedPage;
  return static_cast<std::int32_t>(std::clamp<long long>(by_memory, 1, kMaxCacheCapacity));
}

TMVRPageManager::TMVRPageManager(std::int32_t cache_capacity) : cache_capacity_(std::max(cache_capacity, 1)) {
  spare_buffers_.reserve(kMaxSpareBuffers);
}

TMVRPageManager::~TMVRPageManager() { ClearAllPages(); }

// Drops every page, held or changed, without writing anything; pointers obtained from GetPage or
// AddPage are invalid afterwards.
void TMVRPageManager::ClearAllPages() noexcept {
  cache_.Clear();
  sessions_.clear();
  spare_buffers_.clear();
}

// Spare buffers go because GiveReadBuffer hands them out without looking at their size. The header
// size must not exceed the page size, or the unsigned data size would wrap.
void TMVRPageManager::SetGeometry(std::uint16_t page_size, std::uint16_t page_header_size) {
  page_size_ = page_size;
  page_header_size_ = page_header_size;
  page_data_size_ = static_cast<std::uint16_t>(page_size - page_header_size);
  spare_buffers_.clear();
}

// A spare buffer still carries the bytes of an earlier page, so the reader must fill or zero all
// of it.
void TMVRPageManager::GiveReadBuffer(TMVRPage& page) {
  if (page.HasBuffer()) return;
  if (!spare_buffers_.empty()) {
    page.AdoptBuffer(std::move(spare_buffers_.back()));
    spare_buffers_.pop_back();
    return;
  }
  page.AdoptBuffer(EngineBuffer(page_size_));
}

void TMVRPageManager::KeepSpareBuffer(TMVRPage& page) noexcept {
  // Only plain page-sized buffers are kept, and only a few: the capacity was
  // reserved up front, so keeping one never allocates.
  if (page.BufferSize() != page_size_ || page_size_ == 0) return;
  if (spare_buffers_.size() >= spare_buffers_.capacity()) return;
  spare_buffers_.push_back(page.TakeBuffer());
}

// With these defaults a checked cache hit always counts as outdated, but RevalidatePage does
// nothing, so the cached bytes are used as they are. The one visible effect is in GetPage, which
// refuses the page if another session holds it.
bool TMVRPageManager::IsPageCurrent(std::int32_t, TMVRPage&) { return false; }
void TMVRPageManager::PageLoaded(std::int32_t, TMVRPage&) {}
void TMVRPageManager::RevalidatePage(std::int32_t, TMVRPage&) {}
void TMVRPageManager::LoadFromStream(platform::TStream&) {}
void TMVRPageManager::SaveToStream(platform::TStream&) {}

TMVRPageManager::SessionEntry* TMVRPageManager::FindSession(std::int32_t session_id) const {
  for (const auto& entry : sessions_) {
    if (entry->session_id == session_id) return entry.get();
  }
  return nullptr;
}

// Entries are allocated one by one, so a reference returned here stays valid when sessions_ grows.
TMVRPageManager::SessionEntry& TMVRPageManager::FindOrCreateSession(std::int32_t session_id) {
  if (SessionEntry* entry = FindSession(session_id)) return *entry;
  sessions_.push_back(std::make_unique<SessionEntry>());
  sessions_.back()->session_id = session_id;
  return *sessions_.back();
}

const TMVRSortedPageList* TMVRPageManager::SessionPages(std::int32_t session_id) const {
  SessionEntry* entry = FindSession(session_id);
  return entry ? &entry->session_pages : nullptr;
}

// Only notes the number: Commit frees the page and Rollback forgets the request. Note a page once
// only, since Commit calls FreePage for each entry. A page both added and removed in one
// transaction is freed once either way, by Commit through removed_pages or by Rollback through
// added_pages.
void TMVRPageManager::RemovePage(std::int32_t session_id, std::int32_t page_no) {
  FindOrCreateSession(session_id).removed_pages.push_back(page_no);
}

// A page beyond the end of the medium reads as zeros and so shows type 0; the longer message tells
// that case from a page really stored under another type.
void TMVRPageManager::CheckPageType(const TMVRPage& page, std::uint16_t expected_type) const {
  if (page_header_size_ == 0 || expected_type == kAnyPageType) return;
  std::uint16_t stored = page_header::Type(page.Header());
  if (page.read_short && stored != expected_type) {
    throw EMVRException(20153,
                        "Invalid page type. Possible data corruption. Expecting type %d, but found %d: %s",
                        {expected_type, stored, ShortReadNote(page.page_no)});
  }
  CheckPageType(page.Header(), expected_type);
}

std::string TMVRPageManager::ShortReadNote(std::int32_t page_no) const {
  return "page " + std::to_string(page_no) + " lies past the end of the medium";
}

void TMVRPageManager::CheckPageType(const std::uint8_t* header, std::uint16_t expected_type) const {
  if (page_header_size_ == 0 || expected_type == kAnyPageType) return;
  std::uint16_t stored = page_header::Type(header);
  if (stored != expected_type) {
    throw EMVRException(20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                        {expected_type, stored});
  }
}

// False means no run was read, and CopyPageData then fetches the page singly.
bool TMVRPageManager::ReadPageRun(std::int32_t, std::int32_t, std::uint8_t*, std::uint16_t) { return false; }

// A run bypasses the cache, so a page with a copy in memory must stay out of it: the session's
// copy may hold changes the medium lacks.
bool TMVRPageManager::IsUncached(const SessionEntry* session, std::int32_t page_no) const {
  return (session == nullptr || session->session_pages.FindPage(page_no) == nullptr) &&
         cache_.FindPage(page_no) == nullptr;
}

// Treats the data areas of `pages` as one byte sequence and copies `count` bytes from
// `first_offset` of the first page. With an area of 4056, offset 4000 and count 5000, it takes 56
// bytes from the first page, 4056 from the second and 888 from the third. An offset equal to the
// area is allowed and takes nothing from the first page.
void TMVRPageManager::CopyPageData(std::int32_t session_id, std::span<const std::int32_t> pages,
                                   std::int32_t first_offset, std::int64_t count, std::uint8_t* destination,
                                   std::uint16_t expected_type) {
  const std::int64_t area = page_data_size_;
  if (first_offset < 0 || first_offset > area || count < 0) {
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"page data range"});
  }
  if (session_id == kInvalidSessionId) throw EMVRException(20186, "Invalid Session ID");
  std::int64_t done = 0;
  std::int64_t offset = first_offset;
  std::size_t i = 0;
  while (done < count) {
    if (i >= pages.size()) {
      throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"too few pages"});
    }
    const std::int64_t take = std::min(count - done, area - offset);
    // ReadPageRun fills whole data areas straight into the destination, so a partial first or last
    // page has to go through the cache.
    if (offset == 0 && take == area) {
      const SessionEntry* session = FindSession(session_id);
      std::size_t end = i;
      // The run grows while page numbers are consecutive, uncached and wholly wanted. Pages 7, 8,
      // 9, 12 give a run of three; with 10000 bytes left and an area of 4056 it stops at two, as a
      // third would need 12168.
      while (end < pages.size() && end - i < kMaxRunPages && (end == i || pages[end] == pages[end - 1] + 1) &&
             count - done >= static_cast<std::int64_t>(end - i + 1) * area &&
             IsUncached(session, pages[end])) {
        ++end;
      }
      const auto run = static_cast<std::int32_t>(end - i);
      if (run > 0 && ReadPageRun(pages[i], run, destination + done, expected_type)) {
        CountsOf(expected_type).reads += run;
        done += run * area;
        i = end;
        continue;
      }
    }
    PageRef page = PageRef::Get(*this, session_id, pages[i], true, expected_type);
    std::memcpy(destination + done, page->Data() + offset, static_cast<std::size_t>(take));
    done += take;
    offset = 0;
    ++i;
  }
}

// The new page has no user until GetPage counts one. The cache may exceed its capacity here;
// eviction waits for a later ReleasePage. The read is counted even if it fails.
TMVRPage* TMVRPageManager::ReadIntoCache(std::int32_t session_id, std::int32_t page_no,
                                         std::uint16_t expected_type) {
  TMVRPage* page = cache_.Add(std::make_unique<TMVRPage>(*this, page_no, session_id));
  ++CountsOf(expected_type).reads;
  // A page that failed to read or has the wrong type leaves the cache again,
  // so that the next fetch of that number goes back to the medium.
  try {
    if (!ReadPage(*page)) {
      throw EMVRException(20299, "Error reading database file page. Page No: %d, type %d",
                          {page_no, expected_type});
    }
    CheckPageType(*page, expected_type);
    PageLoaded(session_id, *page);
  } catch (...) {
    cache_.Delete(page_no);
    throw;
  }
  return page;
}

// The session's own copy comes first, so a session sees its uncommitted changes, and that copy is
// neither revalidated nor type-checked. A page may be held several times, but by one session at a
// time. An exception leaves the use count as it was.
TMVRPage* TMVRPageManager::GetPage(std::int32_t session_id, std::int32_t page_no, bool check_current,
                                   std::uint16_t expected_type) {
  if (session_id == kInvalidSessionId) throw EMVRException(20186, "Invalid Session ID");
  ++CountsOf(expected_type).fetches;
  SessionEntry& session = FindOrCreateSession(session_id);
  TMVRPage* page = session.session_pages.FindPage(page_no);
  if (page == nullptr) {
    page = cache_.FindPage(page_no);
    if (page == nullptr) {
      page = ReadIntoCache(session_id, page_no, expected_type);
    } else if (check_current && !IsPageCurrent(session_id, *page)) {
      // Tested before RevalidatePage, which may change bytes the other session is still working
      // on; the same test further down would come too late.
      if (page->use_count > 0 && page->session_id != session_id) {
        throw EMVRException(20090, "Page is used by other session");
      }
      RevalidatePage(session_id, *page);
      PageLoaded(session_id, *page);
    }
    // A cached copy is checked too: a damaged chain may lead to a page that
    // was read earlier under its own type.
    CheckPageType(*page, expected_type);
  }
  if (page->use_count > 0 && page->session_id != session_id) {
    throw EMVRException(20090, "Page is used by other session");
  }
  // ReleasePage reads this field to decide which session receives a changed page.
  page->session_id = session_id;
  ++page->use_count;
  return page;
}

// The new page goes straight to the session's list, held once and marked dirty, so other sessions
// cannot fetch it from the cache before the commit.
TMVRPage* TMVRPageManager::AddPage(std::int32_t session_id, std::uint16_t page_type) {
  SessionEntry& session = FindOrCreateSession(session_id);
  auto page = std::make_unique<TMVRPage>(*this, -1, session_id);
  AllocatePage(*page);
  if (page->page_no == -1) throw EMVRException(20064, "Invalid page number");
  if (!page->HasBuffer()) page->AllocateBuffer();
  page->use_count = 1;
  page->dirty = true;
  page->freshly_read = false;
  if (page_header_size_ > 0) {
    page_header::SetType(page->Header(), page_type);
    page_header::SetVersion(page->Header(), RandomPageVersion());
  }
  // A stale cached copy of a freed page goes, unless someone still holds it
  // (the commit then refreshes it).
  if (TMVRPage* stale = cache_.FindPage(page->page_no); stale != nullptr && stale->use_count <= 0) {
    cache_.Delete(page->page_no);
  }
  std::int32_t page_no = page->page_no;
  TMVRPage* raw = session.session_pages.Add(std::move(page));
  // Rollback frees the numbers in this list, and WriteAddedPage accepts no others.
  session.added_pages.push_back(page_no);
  return raw;
}

void TMVRPageManager::ReleasePage(TMVRPage& page) noexcept {
  --page.use_count;
  if (page.use_count <= 0) page.freshly_read = false;
  // Pages in a session's list stay there until commit or rollback, whatever their use count.
  if (page.list != &cache_) return;
  if (page.use_count <= 0) {
    if (page.dirty) {
      // The change stays private to the session until it commits.
      std::int32_t session_id = page.session_id;
      std::unique_ptr<TMVRPage> owned = cache_.Delete(page.page_no);
      try {
        TMVRSortedPageList& pages = FindOrCreateSession(session_id).session_pages;
        // The session's own newer copy wins over a stale one changed meanwhile.
        if (pages.Find(owned->page_no) < 0) pages.Add(std::move(owned));
      } catch (...) {
        // Only allocation can fail here; the change is lost with the page.
      }
      return;
    }
    cache_.Touch(page);
  }
  EvictUnusedPages();
}

// Nothing needs writing here, because ReleasePage moves changed pages out of the cache at their
// last release.
void TMVRPageManager::EvictUnusedPages() noexcept {
  // The least recently used page nobody holds goes first, until the cache is
  // within capacity or every remaining page is held.
  while (cache_.Count() > cache_capacity_) {
    TMVRPage* victim = cache_.OldestUnused();
    if (victim == nullptr) return;
    std::unique_ptr<TMVRPage> evicted = cache_.Delete(victim->page_no);
    KeepSpareBuffer(*evicted);
  }
}

// Writes a page added in this transaction early and drops it from memory. The caller must hold it
// exactly once, and that hold ends here: `page` is destroyed and must not be released or touched
// again. Its number stays in added_pages, so Rollback can still free it.
void TMVRPageManager::WriteAddedPage(TMVRPage& page) {
  SessionEntry* session = FindSession(page.session_id);
  const bool added = session != nullptr && page.list == &session->session_pages &&
                     std::find(session->added_pages.rbegin(), session->added_pages.rend(), page.page_no) !=
                         session->added_pages.rend();
  if (!added || page.use_count != 1) {
    throw EMVRException(project_errors::kPageNotWritableAhead, "Page %d cannot be written before its commit",
                        {page.page_no});
  }
  BeforeWriteAhead(page.session_id, page.page_no);
  WritePage(page);
  session->session_pages.Delete(page.page_no);
}

void TMVRPageManager::BeforeWriteAhead(std::int32_t, std::int32_t) {}

// The lists of numbers count by themselves: a page written ahead remains only in added_pages, and
// a removal may involve no changed page.
bool TMVRPageManager::HasPendingChanges(std::int32_t session_id) const {
  SessionEntry* session = FindSession(session_id);
  if (session == nullptr) return false;
  return session->session_pages.Count() > 0 || !session->added_pages.empty() ||
         !session->removed_pages.empty();
}

// The cache is checked before anything is altered, so error 20152 leaves the session's pending
// work as it was.
void TMVRPageManager::Commit(std::int32_t session_id) {
  for (std::int32_t i = 0; i < cache_.Count(); ++i) {
    const TMVRPage* page = cache_.At(i);
    if (page->session_id == session_id && page->use_count > 0) {
      throw EMVRException(20152, "Some session pages not released");
    }
  }
  SessionEntry* session = FindSession(session_id);
  if (session == nullptr) return;
  for (std::int32_t page_no : session->removed_pages) {
    FreePage(page_no);
    // Both copies must go: the session's would otherwise be written over the freed page below, and
    // the cached one could be served again.
    if (session->session_pages.Find(page_no) >= 0) session->session_pages.Delete(page_no);
    if (cache_.Find(page_no) >= 0) cache_.Delete(page_no);
  }
  session->removed_pages.clear();
  session->added_pages.clear();
  TMVRSortedPageList& pages = session->session_pages;
  for (std::int32_t i = 0; i < pages.Count(); ++i) {
    const TMVRPage* page = pages.At(i);
    if (!page->dirty) throw EMVRException(20085, "Invalid page");
    if (page->use_count > 0) throw EMVRException(20086, "Cannot write used page");
  }
  while (pages.Count() > 0) {
    TMVRPage* page = pages.At(0);
    WritePage(*page);
    // Cleared before the page may enter the cache, where a dirty page would be moved back to a
    // session at its next release.
    page->dirty = false;
    std::unique_ptr<TMVRPage> owned = pages.Delete(page->page_no);
    if (TMVRPage* cached = cache_.FindPage(owned->page_no)) {
      // Another session read the page meanwhile: its copy takes the committed bytes.
      std::memcpy(cached->Header(), owned->Header(), page_size_);
      // Stamps were given for the old bytes, so each session has to validate the page anew.
      cached->InvalidateAllStamps();
    } else if (cache_.Count() < cache_capacity_) {
      cache_.Add(std::move(owned));
    }
  }
}

// All pages are tested before the first is dropped, so an exception leaves the session unchanged.
// Removals are forgotten, as those pages were never freed.
void TMVRPageManager::Rollback(std::int32_t session_id) {
  SessionEntry* session = FindSession(session_id);
  if (session == nullptr) return;
  TMVRSortedPageList& pages = session->session_pages;
  for (std::int32_t i = 0; i < pages.Count(); ++i) {
    const TMVRPage* page = pages.At(i);
    if (!page->dirty) throw EMVRException(20087, "Invalid index page");
    if (page->use_count > 0) throw EMVRException(20088, "Cannot remove used page");
  }
  pages.Clear();
  // The numbers leave the session before they are freed, so a failure in ReturnAddedPages cannot
  // make a later rollback free them twice. The clear that follows guarantees an empty list, which
  // a move alone does not promise.
  std::vector<std::int32_t> added = std::move(session->added_pages);
  session->added_pages.clear();
  session->removed_pages.clear();
  ReturnAddedPages(session_id, added);
}

void TMVRPageManager::ReturnAddedPages(std::int32_t, std::span<const std::int32_t> pages) {
  for (std::int32_t page_no : pages) FreePage(page_no);
}

// Tests only for changed pages held in memory; numbers waiting in added_pages or removed_pages,
// which HasPendingChanges also counts, do not raise here.
void TMVRPageManager::CheckNoPendingPages() const {
  for (const auto& session : sessions_) {
    if (session->session_pages.Count() > 0) throw EMVRException(20097, "Cannot free non-commited pages");
  }
}

}  // namespace mvr

// TMVRDiskPageManager: the page manager of a database file. It owns the file,
// the in-memory copies of the header area (header, encryption header, lock
// area) and the free-space maps; it opens, checks and creates the header area,
// turns page numbers into file offsets, decrypts and checks pages on read and
// encrypts them on write, and brackets every commit with the header State
// (1 while writing, 2 after) so that an interrupted commit is seen on the next open.
//
// The password's cipher state is keyed once per cipher id and kept for the
// life of the open database. Not thread-safe: callers hold the database lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"
#include "engine/disk/database_file.h"
#include "engine/disk/database_header.h"
#include "engine/disk/disk_table_pages_cache_manager.h"
#include "engine/disk/map_geometry.h"
#include "engine/disk/named_start_pages.h"
#include "engine/disk/retry_lock.h"

namespace mvr {

class KeyedCipher;
class TMVRDatabaseFreeSpaceManager;

// The smallest page size accepted: the 40-byte header plus room for the B-tree
// page header and a full-length shortstring key with its reference.
inline constexpr std::uint16_t kMinimumPageSize = 512;

using PageHeaderBytes = std::array<std::uint8_t, page_header::kPageHeaderSize>;

class TMVRDiskPageManager : public TMVRPageManager {
 public:
  explicit TMVRDiskPageManager(std::int32_t cache_capacity = DefaultCacheCapacity());
  ~TMVRDiskPageManager() override;

  // --- header operations ---
  struct OpenResult {
    bool multi_user;
    bool read_only;
    bool need_repair;
  };
  // Opens and checks the file: signature (10470), geometry (30950..30953),
  // password (30445, before any page is read), encryption header size (20237).
  // Raises 10462 when already open, 20230 when the database lock cannot be had.
  OpenResult OpenDatabase(const std::string& file_name, const TMVRPassword& password, bool multi_user,
                          bool exclusive, bool read_only);
  // Creates a new file with an empty page area (in the caller's empty file
  // with `in_empty_file`, see TMVRDatabaseFile::CreateFile). Raises 10461 when
  // open, 30950 / 30951 for a page size below the minimum / an extent count of 0.
  void CreateDatabase(const std::string& file_name, const TMVRPassword& password,
                      std::uint16_t extent_page_count, std::uint16_t page_size, bool in_empty_file = false);
  // Closes the file and drops every cached page.
  void CloseDatabase();
  bool IsOpen() const noexcept { return file_.IsOpen(); }

  void ReadHeader();                      // 10459, file code 10464
  void WriteHeader(bool check_external);  // 10460, file code 10462
  void ReadCryptHeader();                 // 30436, 30439
  void WriteCryptHeader();                // 30437, 30438
  void ReadLockArea();                    // 30441, 30442
  void WriteLockArea();                   // 30443, 30444
  // Counted: only the outermost call locks / unlocks the database lock byte.
  bool LockDatabase();
  bool UnlockDatabase();
  // RetryLock on the database lock.
  bool RetryLockDatabase();
  bool LockTables();
  bool UnlockTables();
  // The next object ID; stored unless the file is read-only. Raises 30399,
  // 30401 when the counter's lock byte stays locked, 30400 / 30404 file errors.
  std::int32_t GetNextObjectID();
  bool IsEncrypted() const noexcept { return header_.encrypted != 0; }

  // --- pages ---
  std::int64_t GetPageOffset(std::int32_t page_no) const;  // 10471 for a negative number
  bool IsMapPage(std::int64_t page_no) const noexcept { return geometry_.IsMapPage(page_no); }
  void CheckNotMapPage(std::int32_t page_no) const;  // 30434
  // Raw transfers inside one page, no cache, no cipher. 10476 / 10477 beyond the page.
  void ReadPageBytes(void* buffer, std::int32_t page_no, std::int32_t count, std::int32_t offset);
  void WritePageBytes(const void* buffer, std::int32_t page_no, std::int32_t count, std::int32_t offset);
  // The page header stored on disk; zeros for a page beyond the file's end.
  // Raises 10471 for a negative number, 10474 when the read fails.
  PageHeaderBytes ReadStoredPageHeader(std::int32_t page_no);
  // The page header as the session sees it: the session's own changed copy,
  // else the cached one, else the one on disk.
  PageHeaderBytes PeekPageHeader(std::int32_t session_id, std::int32_t page_no);
  // The start pages the root structures name, kept up to date by the system
  // directory and the table list as they are read and written.
  NamedStartPages& NamedPages() noexcept { return named_pages_; }
  const NamedStartPages& NamedPages() const noexcept { return named_pages_; }
  // The on-disk PageVersion; 0x7FFFFFFF when it cannot be read.
  std::int32_t ReadPageVersion(std::int32_t page_no);
  void WritePageVersion(std::int32_t page_no, std::int32_t version);
  bool LockPageByte(std::int32_t page_no, std::int32_t offset);
  bool UnlockPageByte(std::int32_t page_no, std::int32_t offset);
  bool IsPageByteLocked(std::int32_t page_no, std::int32_t offset);
  bool IsPageRegionLocked(std::int32_t page_no, std::int32_t offset, std::int32_t length);

  // --- page manager slots ---
  std::int32_t GetPageCount() override;  // 20236
  bool IsPageCurrent(std::int32_t session_id, TMVRPage& page) override;
  void PageLoaded(std::int32_t session_id, TMVRPage& page) override;
  void AllocatePage(TMVRPage& page) override;
  void FreePage(std::int32_t page_no) override;
  // Reads the page; decrypts and checks it (30446) in an encrypted file.
  bool ReadPage(TMVRPage& page) override;
  void WritePage(TMVRPage& page) override;
  void RemovePage(std::int32_t session_id, std::int32_t page_no) override;
  TMVRPage* GetPage(std::int32_t session_id, std::int32_t page_no, bool check_current,
                    std::uint16_t expected_type) override;
  // Raises 20213 when the database lock cannot be had. Once the pages are
  // being written, the session's allocations are permanent: a failed commit
  // rolled back keeps them (leaked pages rather than freed ones in use).
  void Commit(std::int32_t session_id) override;

  // --- state ---
  TMVRDatabaseFile& File() noexcept { return file_; }
  const TMVRDatabaseHeader& Header() const noexcept { return header_; }
  TMVRDatabaseHeader& MutableHeader() noexcept { return header_; }
  const TMVRDatabaseCryptHeader& CryptHeader() const noexcept { return crypt_header_; }
  const TMVRPassword& Password() const noexcept { return password_; }
  std::int16_t LockAreaSize() const noexcept { return lock_area_size_; }
  std::int64_t BaseOffset() const noexcept { return base_offset_; }
  std::int64_t FirstPageOffset() const noexcept { return first_page_offset_; }
  std::int32_t StoredNextObjectID();
  // Pages that really exist: the header's TotalPageCount cut to the pages the
  // file holds, at least 1. Bounds chain walks and sizes read from pages.
  std::int64_t ExistingPageCount();
  // The file size the header's TotalPageCount asks for: the first-page
  // offset plus TotalPageCount pages (kArithmeticOverflow when it does not fit).
  std::int64_t ExpectedFileSize() const;
  // "page N lies past the end of the file (file truncated: X bytes, expected Y)".
  std::string ShortReadNote(std::int32_t page_no) const override;
  // Whether page `page_no` ends beyond the end of the file.
  bool PageLiesPastEnd(std::int32_t page_no) const;
  TMVRDatabaseFreeSpaceManager& FreeSpace();
  TMVRDiskTablePagesCacheManager& TablePagesCache() noexcept { return table_pages_cache_; }
  bool IsReadOnly() const noexcept { return read_only_; }
  bool IsExclusive() const noexcept { return exclusive_; }
  // Waits of the lock retries; tests shorten them.
  const LockRetryPolicy& LockRetry() const noexcept { return lock_retry_; }
  void SetLockRetry(LockRetryPolicy policy) noexcept { lock_retry_ = policy; }

 protected:
  void RevalidatePage(std::int32_t session_id, TMVRPage& page) override;
  // The free-space maps take back what the session's allocations changed
  // (TMVRDatabaseFreeSpaceManager::ReturnAllocations); no page is stamped.
  void ReturnAddedPages(std::int32_t session_id, std::span<const std::int32_t> pages) override;
  // The maps keep the page's bytes for a rollback when it held something
  // before the session (TMVRDatabaseFreeSpaceManager::KeepPageBeforeWrite).
  void BeforeWriteAhead(std::int32_t session_id, std::int32_t page_no) override;
  // One scattered read for the run: headers into scratch, data areas into
  // `destination`; map pages and short reads leave it to GetPage.
  bool ReadPageRun(std::int32_t first_page_no, std::int32_t page_count, std::uint8_t* destination,
                   std::uint16_t expected_type) override;

 private:
  void SetDefaultOffsets();
  void SetOffsetsFromHeader();
  void CheckHeaderGeometry() const;
  // 30445 for a wrong password; 20237 when the password check is damaged
  // (the password decrypts the file's pages, the check refuses it).
  void CheckPassword();
  bool PasswordOpensAPage();
  void SetUpGeometry();
  // Zeroes the bytes of `page` after the `delivered` a short read gave.
  void ClearUndelivered(TMVRPage& page, std::int32_t delivered);
  [[noreturn]] void RaiseCrcFailed(const TMVRPage& page) const;
  void RequireOpen(std::int32_t code) const;
  const KeyedCipher& CipherFor(std::uint8_t cipher_id);
  void ProbeWritable(const std::string& file_name, bool& multi_user, bool& read_only) const;

  TMVRDatabaseFile file_;
  std::vector<std::uint8_t> run_headers_;  // ReadPageRun's page headers
  TMVRDatabaseHeader header_ = TMVRDatabaseHeader::Default();
  TMVRDatabaseCryptHeader crypt_header_;
  std::int16_t lock_area_size_ = kLockAreaSize;
  TMVRPassword password_;
  std::int64_t base_offset_ = 0;
  std::int64_t crypt_header_offset_ = 0;
  std::int64_t lock_area_offset_ = 0;
  std::int64_t next_object_id_offset_ = 0;
  std::int64_t first_page_offset_ = 0;
  bool exclusive_ = false;
  bool read_only_ = false;
  std::int32_t database_lock_count_ = 0;
  MapGeometry geometry_;
  std::unique_ptr<TMVRDatabaseFreeSpaceManager> free_space_;
  std::array<std::unique_ptr<KeyedCipher>, 256> ciphers_;
  TMVRDiskTablePagesCacheManager table_pages_cache_;
  NamedStartPages named_pages_;
  LockRetryPolicy lock_retry_;
};

}  // namespace mvr

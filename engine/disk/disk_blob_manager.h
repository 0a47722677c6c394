// TMVRDiskBlobManager: reads, caches, writes and frees the BLOB values of one
// disk table, and keeps the table's BLOB page index (which pages of small
// values have how many bytes in use).
//
// A small value (StoredSize + 24 < PageDataSize) is an entry on a shared page
// (small_blob_page.h). A large value gets pages of its own:
//
//   first page (type 11), data area: 0 entry header (BlobID -1), 22 list
//   locator, 32 the first stored bytes;
//   data pages (type 11): the stored bytes go on at data offset 0, PageDataSize
//   bytes per page, in the order of the page list, not chained;
//   page list: DataPageCount int32 page numbers in data order, the first page
//   first; it starts on page ListPageNo at ListOffset (the end of the stored
//   bytes on the last data page, or 0 on a fresh page when fewer than 4 bytes
//   are left there) and continues at offset 0 of the pages chained through
//   NextPageNo; each list page holds (PageDataSize - offset) div 4 numbers.
//
// A large value needs ceil((StoredSize + 32) / PageDataSize) data pages.
//
// Cache entries: a value read or written for a BLOB field of a record buffer
// is kept in a cache entry named by the 4-byte handle after the field's
// reference in the buffer; a handle counts only while its entry is in this
// manager's list, so a copied or stale buffer never reaches a freed entry.
//
// Everything read from a page is bounded before use; a damaged value raises
// the page cache's errors (20153 page type, 10471 page number, 20299 read
// failure) or kBlobPageMalformed (30994), never reads outside a page and never
// loops without end.
//
// What it needs from its table: the page manager (pages of the table's
// session), the field manager (definitions, memory offsets, BLOB settings)
// and whether temporary data stays in memory. Both managers must outlive this
// object. One per open table; not synchronised: callers hold the table lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/core/btree/page_index.h"
#include "engine/core/btree/page_manager_store.h"
#include "engine/core/field_manager.h"
#include "engine/core/page_ref.h"
#include "engine/disk/blob_entry.h"
#include "engine/disk/disk_blob_stream.h"

namespace mvr {

class TMVRPageManager;

// The engine's BLOB stream modes.
enum class TMVRBlobStreamMode : std::uint8_t { kWrite = 0, kRead = 1, kReadWrite = 2 };

// What ReadBlobData hands out besides the bytes.
struct TMVRBlobDataInfo {
  std::int32_t BlockCount = 0;
  std::int64_t UncompressedSize = 0;
  std::int64_t StoredSize = 0;
};

// Receives one record buffer of a table walk.
using TMVRRecordBufferVisitor = std::function<void(std::span<std::uint8_t> record_buffer)>;
// Calls the visitor with every record of the table, in the session given.
using TMVRRecordWalk = std::function<void(std::int32_t session, const TMVRRecordBufferVisitor& visitor)>;

class TMVRDiskBlobManager {
 public:
  TMVRDiskBlobManager(TMVRPageManager& page_manager, TMVRBaseFieldManager& field_manager);
  TMVRDiskBlobManager(const TMVRDiskBlobManager&) = delete;
  TMVRDiskBlobManager& operator=(const TMVRDiskBlobManager&) = delete;
  // Frees whatever the cache still holds; owners call CheckCacheReleased first
  // to be told about entries they forgot.
  ~TMVRDiskBlobManager();

  // Whether OpenBlobStream keeps its raw copy in memory at any size (the
  // table's temporary-storage flag).
  void SetTemporaryInMemory(bool in_memory) { temporary_in_memory_ = in_memory; }
  bool TemporaryInMemory() const { return temporary_in_memory_; }

  // ---- the BLOB page index ----
  TMVRBTreeBlobPageIndex& BlobPageIndex() { return *index_; }
  // Creates the index's root page (new table).
  void CreateIndexRoot(std::int32_t session) { index_->CreateRoot(session); }
  // The int32 root in the table metadata stream; a stream that ends before
  // it raises kReadPageIndexRoots (30989), a short write kWritePageIndexRoots.
  void LoadIndexRoot(platform::TStream& stream);
  void SaveIndexRoot(platform::TStream& stream) const;

  // ---- the cache ----
  // Raises "Blob cache not released" (20150) while entries remain.
  void CheckCacheReleased() const;
  std::size_t CachedEntryCount() const { return cache_.size(); }
  // The reference in the field's slot and its cache entry (none when the
  // handle names no entry of the list). A field that is not a BLOB field
  // raises kNotBlobField (30993), a buffer too short for the slot
  // kRecordBufferTooSmall (30987).
  TMVRBlobCacheEntry* GetReference(std::span<const std::uint8_t> record, std::int32_t field_no,
                                   TMVRBlobReference& reference) const;
  // Without a cache entry and with a stored value: reads the value into a new
  // entry attached to the slot. Raises what ReadBlob raises (no entry is
  // attached then).
  void LoadBlob(std::int32_t session, std::span<std::uint8_t> record, std::int32_t field_no);
  // Frees the field's cache entry unless it is modified and `force` is off.
  void ReleaseCachedBlob(std::span<std::uint8_t> record, std::int32_t field_no, bool force);
  // Frees the cache entries of every BLOB field of the buffer.
  void ReleaseRecordBuffer(std::span<std::uint8_t> record);

  // ---- the read road ----
  // Reads the value named by `reference` into `entry`. A number of -1 is a
  // large value, 255 either kind (whichever the first page looks like is
  // tried first, then the other), any other a shared page entry; an entry
  // missing from its page raises "Cannot find blob field" (20171).
  void ReadBlob(std::int32_t session, TMVRBlobCacheEntry& entry, const TMVRBlobReference& reference);
  // Whether the first page's header and locator describe a large value
  // (DataPageCount x PageDataSize > StoredSize > (DataPageCount - 2) x
  // PageDataSize); false on any error while reading.
  bool LooksLarge(std::int32_t session, const TMVRBlobReference& reference);
  // Appends the field's stored bytes to `stream` and sets the descriptor's
  // BlockCount and UncompressedSize; a NULL field gives zeros and no bytes. A
  // non-NULL field without a stored value raises "Cannot read BLOB field
  // value" (20162); a short write kBlobTransferShort (30992). The cache
  // entry stays attached.
  void ReadBlobIntoStream(std::int32_t session, std::span<std::uint8_t> record, platform::TStream& stream,
                          TMVRBLOBStreamDescriptor& descriptor, std::int32_t field_no);
  // Like ReadBlobIntoStream, but returns the cached bytes themselves (valid
  // until the entry is released; nullptr for a NULL or empty value) and their
  // header values. Failure: "Cannot read BLOB field value" (20291).
  const std::uint8_t* ReadBlobData(std::int32_t session, std::span<std::uint8_t> record, TMVRBlobDataInfo& info,
                                   std::int32_t field_no);
  // A stream of the field's value over a private raw copy. Mode write, no
  // record buffer (empty span) or a NULL field open a new empty value;
  // otherwise the stored value is read (through the cache) and opened. Raises
  // "Stream block size = 0 is not allowed" (20149), "Invalid blob field size"
  // (20248) for a negative size, and what reading and opening the value raise
  // (the field's cache entry is released then).
  std::unique_ptr<TMVRDiskBlobStream> OpenBlobStream(std::int32_t session, std::span<std::uint8_t> record,
                                                     TMVRBlobStreamMode mode, std::int32_t field_no);

  // ---- the write road ----
  // Replaces the field's cache entry with the value of `stream` (its block
  // count, size and raw bytes), marked modified; an empty value sets the
  // field's null flag, any other clears it.
  void StoreBlobValue(std::span<std::uint8_t> record, std::int32_t field_no, TMVRDiskBlobStream& stream);
  void StoreBlobValue(std::span<std::uint8_t> record, std::int32_t field_no,
                      const TMVRCompressedBLOBStream& stream, platform::TStream& raw);
  // At record post: for every modified entry, frees the old stored value,
  // stores the new one (when not empty), puts its reference in the slot and
  // releases the entry.
  void WriteModifiedBlobs(std::int32_t session, std::span<std::uint8_t> record);
  // At record delete: frees the stored value of every non-NULL BLOB field;
  // the slots get (-1, -1).
  void DeleteBlobs(std::int32_t session, std::span<std::uint8_t> record);
  // Frees the BLOB values of every record `walk` visits and every page the
  // index still lists, then empties the index.
  void EmptyBlobs(std::int32_t session, const TMVRRecordWalk& walk);

  // Stores one value on a shared page with room (from the index, else a new
  // page) or on pages of its own, and returns its reference.
  TMVRBlobReference StoreBlob(std::int32_t session, const TMVRBlobCacheEntry& entry);
  // Frees a stored value: its entry (the page goes at commit when it becomes
  // empty) or all its pages. Does nothing for a reference without a value.
  void FreeBlob(std::int32_t session, const TMVRBlobReference& reference);

 private:
  // The pages of a large value as its first page and list describe them.
  struct LargeBlobLayout {
    TMVRBlobEntryHeader header;
    TMVRBlobListLocator locator;
    std::vector<std::int32_t> data_pages;
    std::vector<std::int32_t> list_pages;
  };

  PageRef FetchBlobPage(std::int32_t session, std::int32_t page_no);
  const TMVRFieldDef& BlobField(std::int32_t field_no) const;
  std::uint8_t* Slot(std::span<std::uint8_t> record, const TMVRFieldDef& field) const;
  const std::uint8_t* Slot(std::span<const std::uint8_t> record, const TMVRFieldDef& field) const;
  TMVRBlobCacheEntry* Attach(std::span<std::uint8_t> record, const TMVRFieldDef& field,
                             std::unique_ptr<TMVRBlobCacheEntry> entry);
  // The entry of a slot that `LoadBlob` has filled; 20162-style errors are the caller's.
  TMVRBlobCacheEntry* LoadedEntry(std::int32_t session, std::span<std::uint8_t> record, std::int32_t field_no);

  void ReadSmallBlob(std::int32_t session, TMVRBlobCacheEntry& entry, const TMVRBlobReference& reference);
  void ReadLargeBlob(std::int32_t session, TMVRBlobCacheEntry& entry, const TMVRBlobReference& reference);
  LargeBlobLayout ReadLargeLayout(std::int32_t session, std::int32_t first_page_no);
  // Whether a number-255 reference names a large value (for freeing).
  bool ResolvesLarge(std::int32_t session, const TMVRBlobReference& reference);

  TMVRBlobReference StoreSmallBlob(std::int32_t session, const TMVRBlobCacheEntry& entry);
  TMVRBlobReference StoreLargeBlob(std::int32_t session, const TMVRBlobCacheEntry& entry);
  void WritePageList(std::int32_t session, const std::vector<std::int32_t>& data_pages,
                     TMVRBlobListLocator& locator, std::int32_t end_on_last_page);
  void FreeSmallBlob(std::int32_t session, const TMVRBlobReference& reference);
  void FreeLargeBlob(std::int32_t session, const TMVRBlobReference& reference);

  TMVRPageManager& page_manager_;
  TMVRBaseFieldManager& field_manager_;
  TMVRPageManagerBTreeStore store_;
  std::unique_ptr<TMVRBTreeBlobPageIndex> index_;
  std::unordered_map<std::uint32_t, std::unique_ptr<TMVRBlobCacheEntry>> cache_;
  std::uint32_t next_handle_ = 1;
  bool temporary_in_memory_ = false;
};

}  // namespace mvr

// TMVRDiskBlobManager: a disk table's BLOB values. Small values share pages
// of type 11 (free space kept by the BLOB page index), large ones get pages
// of their own with a page list. Values read for a record buffer are kept in
// cache entries named by a handle in the 4 bytes after the field's stored
// reference; a handle counts only while its entry is registered here.
//
// Owned by the table data; not synchronised (the table lock applies). The
// page manager and the field manager must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "engine/compression/compressed_blob_stream.h"
#include "engine/compression/temporary_stream.h"
#include "engine/core/btree/page_index.h"
#include "engine/core/btree/page_manager_store.h"
#include "engine/core/field_manager.h"
#include "engine/disk/blob_value_writer.h"
#include "engine/disk/small_blob_page.h"

namespace mvr {

class TMVRPageManager;

// A BLOB value opened for reading or writing: the raw stored bytes and the
// compressed stream over them, which the holder keeps alive together.
struct TMVRBlobStreamHolder {
  std::unique_ptr<TMVRTemporaryStream> Raw;
  std::unique_ptr<TMVRCompressedBLOBStream> Blob;
};

// What ReadBlobData hands out besides the bytes.
struct TMVRBlobDataInfo {
  std::int32_t BlockCount = 0;
  std::int64_t UncompressedSize = 0;
  std::int64_t StoredSize = 0;
};

// Calls the visitor with every record buffer of the table, in the session given.
using TMVRRecordBufferVisitor = std::function<void(std::span<std::uint8_t> record)>;
using TMVRRecordWalk = std::function<void(std::int32_t session, const TMVRRecordBufferVisitor& visitor)>;

class TMVRDiskBlobManager {
 public:
  TMVRDiskBlobManager(TMVRPageManager& page_manager, TMVRBaseFieldManager& field_manager);
  ~TMVRDiskBlobManager() = default;
  TMVRDiskBlobManager(const TMVRDiskBlobManager&) = delete;
  TMVRDiskBlobManager& operator=(const TMVRDiskBlobManager&) = delete;

  TMVRBTreeBlobPageIndex& BlobPageIndex() { return *index_; }
  // "Blob cache not released" (20150) while cache entries remain.
  void CheckCacheReleased() const;
  std::size_t CachedEntries() const { return cache_.size(); }

  // The stored reference of a field and its registered cache entry (or none).
  TMVRBlobReference GetReference(std::span<const std::uint8_t> record, std::int32_t field_no,
                                 TMVRBlobCacheEntry** entry);
  void LoadBlob(std::int32_t session, std::span<std::uint8_t> record, std::int32_t field_no);
  // Reads a stored value; a BlobID of 255 may name either form and is tried
  // both ways. A number its shared page does not hold: "Cannot find blob
  // field" (20171).
  void ReadBlob(std::int32_t session, TMVRBlobCacheEntry& entry, const TMVRBlobReference& reference);
  // Writes the field's stored bytes to `stream` and fills the descriptor's
  // counts; a NULL field writes nothing. Non-null without a stored value:
  // "Cannot read BLOB field value" (20162).
  void ReadBlobIntoStream(std::int32_t session, std::span<std::uint8_t> record, platform::TStream& stream,
                          TMVRBLOBStreamDescriptor& descriptor, std::int32_t field_no);
  void ReleaseCachedBlob(std::span<std::uint8_t> record, std::int32_t field_no, bool force);
  // Releases every cache entry of the record buffer's BLOB fields.
  void ReleaseRecordBuffer(std::span<std::uint8_t> record);

  // Opens the field for reading (the value of `record`; none or NULL: an
  // empty value) or, with `write`, as a new value. `in_memory` keeps the raw
  // bytes in memory. Errors: 20149 block size 0, 20248 negative size.
  TMVRBlobStreamHolder OpenBlobStream(std::int32_t session, std::span<std::uint8_t> record,
                                      std::int32_t field_no, bool write, bool in_memory);

  // Like ReadBlobIntoStream, but hands out the cached bytes themselves (valid
  // until the entry is released; none for a NULL or empty value) and their
  // header values. Non-null without a stored value: "Cannot read BLOB field
  // value" (20291).
  const std::uint8_t* ReadBlobData(std::int32_t session, std::span<std::uint8_t> record,
                                   TMVRBlobDataInfo& info, std::int32_t field_no);

  // Write road.
  void StoreBlobValue(std::span<std::uint8_t> record, std::int32_t field_no, TMVRBlobStreamHolder& value);
  // A new value of the field written block by block into its pages (see
  // blob_value_writer.h). Errors: 20149 block size 0.
  std::unique_ptr<TMVRBlobValueWriter> OpenBlobWriter(std::int32_t session, std::int32_t field_no);
  // Ends the writer's value and makes it the field's value in `record`, as
  // StoreBlobValue does; the record is to be posted next.
  void StoreWrittenBlob(std::span<std::uint8_t> record, std::int32_t field_no, TMVRBlobValueWriter& writer);
  void WriteModifiedBlobs(std::int32_t session, std::span<std::uint8_t> record);
  void DeleteBlobs(std::int32_t session, std::span<std::uint8_t> record);
  // Stores a value, small or large, and returns its reference.
  TMVRBlobReference WriteBlob(std::int32_t session, const TMVRBlobCacheEntry& entry);
  // Frees a stored value's pages and entries. The pages of a large value are
  // all checked to be BLOB pages before any is released.
  void FreeBlob(std::int32_t session, const TMVRBlobReference& reference);
  // Frees the BLOB values of every record `walk` visits and every page the
  // index still lists, then empties the index.
  void EmptyBlobs(std::int32_t session, const TMVRRecordWalk& walk);

  // Checks that every page the BLOB page index lists is a shared BLOB page
  // whose entries use the bytes the index gives it (kBlobPageMalformed
  // otherwise); returns the number of listed pages.
  std::int64_t VerifyBlobPages(std::int32_t session);

  void LoadIndexRoot(platform::TStream& stream);
  void SaveIndexRoot(platform::TStream& stream) const;

  // True when the first page reads as a large BLOB of consistent size.
  bool LooksLarge(std::int32_t session, const TMVRBlobReference& reference);

  // The pages a stored value occupies, as its layout names them: a small
  // value its shared page; a large one its data pages (the first page first)
  // and the pages of its page list. Raises what reading the layout raises
  // (kLargeBlobMalformed, the page errors).
  struct StoredPages {
    bool large = false;
    std::vector<std::int32_t> data_pages;
    std::vector<std::int32_t> list_pages;
  };
  StoredPages PagesOf(std::int32_t session, const TMVRBlobReference& reference);

 private:
  struct LargeBlob {
    TMVRBlobEntryHeader header;
    TMVRBlobListLocator locator;
    std::vector<std::int32_t> data_pages;
    std::vector<std::int32_t> list_pages;  // pages holding the page list, in order
  };

  PageRef Fetch(std::int32_t session, std::int32_t page_no);
  const TMVRFieldDef& BlobField(std::int32_t field_no) const;
  std::uint32_t HandleOf(std::span<const std::uint8_t> record, const TMVRFieldDef& field) const;
  void SetHandle(std::span<std::uint8_t> record, const TMVRFieldDef& field, std::uint32_t handle);
  TMVRBlobCacheEntry& Attach(std::span<std::uint8_t> record, const TMVRFieldDef& field);
  void ReadSmallBlob(std::int32_t session, TMVRBlobCacheEntry& entry, const TMVRBlobReference& reference);
  void ReadLargeBlob(std::int32_t session, TMVRBlobCacheEntry& entry, const TMVRBlobReference& reference);
  LargeBlob ReadLargeBlobLayout(std::int32_t session, std::int32_t first_page);
  // Copies the stored bytes of a large value (StoredSize of them) into a
  // buffer that `grow` resizes to the size asked, keeping its bytes, and
  // returns the start of.
  using GrowBuffer = std::function<std::uint8_t*(std::size_t size)>;
  void CopyLargeBlobData(std::int32_t session, const LargeBlob& blob, std::int32_t first_page,
                         const GrowBuffer& grow);
  // The stored bytes of a non-null large value with no cache entry, read into
  // a never-spill stream of exactly their size and the descriptor's counts
  // filled; nullptr for any other value (the general road reads those).
  std::unique_ptr<TMVRTemporaryStream> ReadLargeBlobInMemory(std::int32_t session,
                                                             std::span<std::uint8_t> record,
                                                             std::int32_t field_no,
                                                             TMVRBLOBStreamDescriptor& descriptor);
  // Whether a reference names a large value; number 255 is resolved as on reading.
  bool ResolvesLarge(std::int32_t session, const TMVRBlobReference& reference);
  TMVRBlobReference WriteSmallBlob(std::int32_t session, const TMVRBlobCacheEntry& entry);
  TMVRBlobReference WriteLargeBlob(std::int32_t session, const TMVRBlobCacheEntry& entry);

  TMVRPageManager& page_manager_;
  TMVRBaseFieldManager& field_manager_;
  TMVRPageManagerBTreeStore store_;
  std::unique_ptr<TMVRBTreeBlobPageIndex> index_;
  std::map<std::uint32_t, std::unique_ptr<TMVRBlobCacheEntry>> cache_;
  std::uint32_t next_handle_ = 1;
};

}  // namespace mvr

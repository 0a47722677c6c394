/*
 * Loads, caches, stores and frees the BLOB values of table records. A BLOB field's slot in a
 * record buffer holds a page reference followed by a handle into cache_, which ties the buffer to
 * its loaded or changed value. Reading follows the reference to an entry on a shared small page or
 * to a large BLOB's own page list, and fills a cache entry. Storing puts a Modified entry in the
 * cache; WriteModifiedBlobs later frees the old value and writes the new reference into the
 * record. index_ tracks the used bytes of shared pages. Buffers must be released, or their entries
 * stay in the cache.
 */
#include "engine/disk/disk_blob_manager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <unordered_set>

#include "engine/common/byte_order.h"
#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/stream_io.h"
#include "engine/core/metadata/type_support.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"
#include "engine/core/page_types.h"

namespace mvr {
namespace {

// Bytes of a BLOB field's slot in a record buffer: the stored reference, then the 32-bit cache
// handle.
constexpr std::int32_t kSlotSize = 10;

[[noreturn]] void RaiseLargeMalformed(std::int32_t page_no, const char* what) {
  throw EMVRException(project_errors::kLargeBlobMalformed, "Large BLOB at page %d is malformed: %s",
                      {page_no, what});
}

// The bytes a value takes in its raw stream: up to the end of its last block
// record, or its size when it is not compressed.
std::int64_t StoredLength(const TMVRCompressedBLOBStream& stream, std::int64_t uncompressed_size) {
  // For a compressed value the length comes from the last block record. Positions count from the
  // start of the raw stream, so StartOffset is taken off again: a last record at 5000 with
  // RecordSize 300 and a StartOffset of 100 gives 5200.
  const TMVRBLOBStreamDescriptor& descriptor = stream.Descriptor();
  if (descriptor.CompAlg == 0) return uncompressed_size;
  const TMVRCompressedStreamBlockHeadersArray& headers = stream.BlockHeaders();
  if (headers.Empty()) return 0;
  const std::int64_t last = headers.Count() - 1;
  const std::int64_t end = CheckedAdd(headers.Position(last), headers.Header(last).RecordSize, "BLOB size");
  return CheckedSub(end, descriptor.StartOffset, "BLOB size");
}

}  // namespace

// index_ is built on store_, so the class has to declare store_ first: members are initialised in
// declaration order, whatever order is written here.
TMVRDiskBlobManager::TMVRDiskBlobManager(TMVRPageManager& page_manager, TMVRBaseFieldManager& field_manager)
    : page_manager_(page_manager),
      field_manager_(field_manager),
      store_(page_manager),
      index_(std::make_unique<TMVRBTreeBlobPageIndex>(store_)) {}

// An entry still here belongs to a record buffer that was not passed through ReleaseRecordBuffer
// or written out by WriteModifiedBlobs.
void TMVRDiskBlobManager::CheckCacheReleased() const {
  if (!cache_.empty()) throw EMVRException(20150, "Blob cache not released");
}

PageRef TMVRDiskBlobManager::Fetch(std::int32_t session, std::int32_t page_no) {
  // A broken chain or list surfaces as the page layer's "Invalid PageNo",
  // whatever page manager is below.
  if (page_no < 0) throw EMVRException(10471, "Invalid PageNo = %d", {page_no});
  // Asking for kPageTypeTableBlob makes each fetch a type check as well, which FreeBlob relies on
  // before it removes pages.
  return PageRef::Get(page_manager_, session, page_no, true, kPageTypeTableBlob);
}

const TMVRFieldDef& TMVRDiskBlobManager::BlobField(std::int32_t field_no) const {
  const TMVRFieldDefs& defs = field_manager_.FieldDefs();
  // The range tests stand first so that Field is not called with a number outside the definitions.
  // A wrong number and a field of another type raise the same error.
  if (field_no < 0 || field_no >= defs.Count() ||
      !table_types::IsBlobBaseType(defs.Field(field_no).BaseFieldType)) {
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"not a BLOB field"});
  }
  return defs.Field(field_no);
}

// Reads the cache handle from the field's slot. It doubles as the check that the record is long
// enough, and several methods call it for that alone, before they touch the null flags or the
// slot.
std::uint32_t TMVRDiskBlobManager::HandleOf(std::span<const std::uint8_t> record,
                                            const TMVRFieldDef& field) const {
  // A field at MemoryOffset 20 needs a record of at least 30 bytes.
  if (static_cast<std::size_t>(field.MemoryOffset) + kSlotSize > record.size()) {
    throw EMVRException(project_errors::kRecordBufferTooSmall, "Record buffer of %d bytes, %d needed",
                        {record.size(), field.MemoryOffset + kSlotSize});
  }
  return LoadLE<std::uint32_t>(record.data() + field.MemoryOffset + TMVRBlobReference::kStoredSize);
}

void TMVRDiskBlobManager::SetHandle(std::span<std::uint8_t> record, const TMVRFieldDef& field,
                                    std::uint32_t handle) {
  // Called for its size check, so the store below cannot run past the record.
  HandleOf(record, field);
  StoreLE(record.data() + field.MemoryOffset + TMVRBlobReference::kStoredSize, handle);
}

// Returns the page reference in the record and, through `entry`, the cached value. Handle 0, or a
// handle not in cache_, gives a null entry, which callers take as not loaded. For a modified value
// the reference still names the old pages until WriteModifiedBlobs replaces it.
TMVRBlobReference TMVRDiskBlobManager::GetReference(std::span<const std::uint8_t> record,
                                                    std::int32_t field_no, TMVRBlobCacheEntry** entry) {
  const TMVRFieldDef& field = BlobField(field_no);
  const std::uint32_t handle = HandleOf(record, field);
  auto it = cache_.find(handle);
  if (entry != nullptr) *entry = (handle != 0 && it != cache_.end()) ? it->second.get() : nullptr;
  return TMVRBlobReference::Load(record.data() + field.MemoryOffset);
}

// Makes an empty cache entry and writes its handle into the record. Handle 0 means no entry, so it
// is skipped, as are handles still in use once the counter has wrapped. The record's earlier entry
// must be released beforehand: its handle is overwritten here, and nothing else would lead to it.
TMVRBlobCacheEntry& TMVRDiskBlobManager::Attach(std::span<std::uint8_t> record, const TMVRFieldDef& field) {
  while (next_handle_ == 0 || cache_.count(next_handle_) != 0) ++next_handle_;
  const std::uint32_t handle = next_handle_++;
  auto& entry = cache_[handle];
  entry = std::make_unique<TMVRBlobCacheEntry>();
  SetHandle(record, field, handle);
  return *entry;
}

void TMVRDiskBlobManager::LoadBlob(std::int32_t session, std::span<std::uint8_t> record,
                                   std::int32_t field_no) {
  TMVRBlobCacheEntry* cached = nullptr;
  const TMVRBlobReference reference = GetReference(record, field_no, &cached);
  // A cached value is left alone, so changes not yet written are not replaced by the old value
  // from the pages.
  if (cached != nullptr || !reference.Present()) return;
  TMVRBlobCacheEntry& entry = Attach(record, BlobField(field_no));
  try {
    ReadBlob(session, entry, reference);
  } catch (...) {
    // The entry was attached before it was filled. Without this release the next call would find
    // the unfinished entry and take it for the value.
    ReleaseCachedBlob(record, field_no, true);
    throw;
  }
}

void TMVRDiskBlobManager::ReleaseCachedBlob(std::span<std::uint8_t> record, std::int32_t field_no,
                                            bool force) {
  const TMVRFieldDef& field = BlobField(field_no);
  const std::uint32_t handle = HandleOf(record, field);
  auto it = cache_.find(handle);
  if (handle == 0 || it == cache_.end()) return;
  // Without `force` a modified entry stays, because the record's reference does not lead to the
  // new value until WriteModifiedBlobs has run.
  if (it->second->Modified && !force) return;
  cache_.erase(it);
  // A handle left behind could later match an entry made for another record once the counter
  // wraps.
  SetHandle(record, field, 0);
}

void TMVRDiskBlobManager::ReleaseRecordBuffer(std::span<std::uint8_t> record) {
  const TMVRFieldDefs& defs = field_manager_.FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    // Forced, so changes that WriteModifiedBlobs has not stored are dropped with the buffer.
    if (table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) ReleaseCachedBlob(record, i, true);
  }
}

// ------------------------------------------------------------- reading

void TMVRDiskBlobManager::ReadBlob(std::int32_t session, TMVRBlobCacheEntry& entry,
                                   const TMVRBlobReference& reference) {
  // BlobID -1 marks a large BLOB, with PageNo as its first data page; other numbers name an entry
  // on the shared page PageNo. Cut to one byte, -1 becomes 255, which is why 255 can mean either
  // form.
  if (reference.BlobID == -1) {
    ReadLargeBlob(session, entry, reference);
  } else if (reference.BlobID != 255) {
    ReadSmallBlob(session, entry, reference);
  } else if (LooksLarge(session, reference)) {
    // Number 255 also names a large BLOB in files whose numbers were stored
    // in one byte; try the likelier form first.
    try {
      ReadLargeBlob(session, entry, reference);
    } catch (const platform::Exception&) {
      ReadSmallBlob(session, entry, reference);
    }
  } else {
    // When both forms fail, the exception of the second one reaches the caller.
    try {
      ReadSmallBlob(session, entry, reference);
    } catch (const platform::Exception&) {
      ReadLargeBlob(session, entry, reference);
    }
  }
}

void TMVRDiskBlobManager::ReadSmallBlob(std::int32_t session, TMVRBlobCacheEntry& entry,
                                        const TMVRBlobReference& reference) {
  PageRef page = Fetch(session, reference.PageNo);
  TMVRSmallBlobPage blobs(page);
  // A reference to a number its page does not hold is damage, not an empty value.
  if (!blobs.ReadEntry(reference.BlobID, entry)) throw EMVRException(20171, "Cannot find blob field");
}

// Collects the data pages and list pages of a large BLOB without copying its data. The first page
// holds the entry header, the locator and then data from kDataOffset on. The data page numbers are
// a run of int32 values that begins at ListOffset of page ListPageNo and goes on at offset 0 of
// each page along the NextPageNo chain. Reading and freeing both start here, so both get the same
// checks of that list.
TMVRDiskBlobManager::LargeBlob TMVRDiskBlobManager::ReadLargeBlobLayout(std::int32_t session,
                                                                        std::int32_t first_page) {
  const std::int32_t page_size = page_manager_.PageDataSize();
  LargeBlob blob;
  {
    // The inner scope lets go of the first page before the walk below fetches the list pages.
    PageRef page = Fetch(session, first_page);
    blob.header = TMVRBlobEntryHeader::Load(page->Data());
    blob.locator = TMVRBlobListLocator::Load(page->Data() + TMVRBlobListLocator::kOffset);
  }
  const std::int64_t stored = blob.header.StoredSize;
  if (stored < 0) RaiseLargeMalformed(first_page, "negative stored size");
  // DataPageCount is an int32: a larger size cannot be described (and the
  // page count below cannot overflow).
  if (stored > std::int64_t{INT32_MAX} * page_size) RaiseLargeMalformed(first_page, "data page count");
  // Rounds up, counting the header bytes as part of the first page. With a 4000-byte data area and
  // a kDataOffset of, say, 40, a stored size of 8000 gives (8040 + 3999) / 4000 = 3 pages,
  // although the data alone would fit in 2.
  const std::int64_t pages_needed = (stored + TMVRBlobListLocator::kDataOffset + page_size - 1) / page_size;
  // Since pages_needed is at least 1, this also turns away a zero or negative count before it is
  // used below.
  if (blob.locator.DataPageCount != pages_needed) RaiseLargeMalformed(first_page, "data page count");
  // An offset equal to the page size passes: the first list page then yields nothing and the
  // numbers begin on the next one.
  if (blob.locator.ListOffset > page_size) RaiseLargeMalformed(first_page, "list offset");

  const std::int32_t count = blob.locator.DataPageCount;
  // Numbers are only taken from pages really read; the claim alone reserves little.
  blob.data_pages.reserve(static_cast<std::size_t>(std::min<std::int32_t>(count, 65536)));
  std::int32_t page_no = blob.locator.ListPageNo;
  std::int32_t offset = blob.locator.ListOffset;
  // Every list page after the first yields at least one number, and no page
  // may come twice: the walk of the NextPageNo chain always ends.
  // A set, not a search of the list: a long chain stays linear.
  std::unordered_set<std::int32_t> visited;
  while (static_cast<std::int32_t>(blob.data_pages.size()) < count) {
    if (static_cast<std::int32_t>(blob.list_pages.size()) > count)
      RaiseLargeMalformed(first_page, "page list chain");
    if (!visited.insert(page_no).second) RaiseLargeMalformed(first_page, "page list chain runs in a circle");
    PageRef page = Fetch(session, page_no);
    blob.list_pages.push_back(page_no);
    // The division leaves out a tail of fewer than 4 bytes. With a 4000-byte area, offset 3000 and
    // 300 numbers wanted, the first page gives min(250, 300) = 250 and the next gives min(1000,
    // 50) = 50.
    const std::int32_t take = std::min<std::int32_t>(
        (page_size - offset) / 4, count - static_cast<std::int32_t>(blob.data_pages.size()));
    for (std::int32_t i = 0; i < take; ++i)
      blob.data_pages.push_back(LoadLE<std::int32_t>(page->Data() + offset + 4 * i));
    page_no = page_header::NextPageNo(page->Header());
    offset = 0;
  }
  // The reference and the list must agree on the first page, because CopyLargeBlobData skips the
  // header bytes on the first page listed.
  if (blob.data_pages.empty() || blob.data_pages.front() != first_page) {
    RaiseLargeMalformed(first_page, "page list does not start with the first page");
  }
  const std::set<std::int32_t> distinct(blob.data_pages.begin(), blob.data_pages.end());
  if (distinct.size() != blob.data_pages.size())
    RaiseLargeMalformed(first_page, "page list names a page twice");
  return blob;
}

// Copies the stored bytes in runs of pages. `grow` is called once per run with the total size
// reached so far; it must return the start of a buffer of that size that still holds the bytes
// copied before. The buffer may move between calls, so the destination is worked out anew each
// time.
void TMVRDiskBlobManager::CopyLargeBlobData(std::int32_t session, const LargeBlob& blob,
                                            std::int32_t first_page, const GrowBuffer& grow) {
  const std::int64_t stored = blob.header.StoredSize;
  const std::int64_t area = page_manager_.PageDataSize();
  const std::int64_t head = TMVRBlobListLocator::kDataOffset;
  // The same rounding up as in ReadLargeBlobLayout, where the first page loses `head` bytes to the
  // headers.
  const auto needed = static_cast<std::size_t>((stored + head + area - 1) / area);
  if (needed > blob.data_pages.size()) RaiseLargeMalformed(first_page, "data pages end early");
  // The buffer grows with the pages really copied (doubling, from 16 MiB of
  // pages), so that a size the pages do not back fails at the first missing
  // page having claimed little more memory than the real pages hold.
  const auto first_step =
      static_cast<std::size_t>(std::max<std::int64_t>(1, (std::int64_t{16} << 20) / area));
  std::int64_t copied = 0;
  for (std::size_t at = 0; at < needed;) {
    // With a 4096-byte area first_step is 4096 pages, so 10000 pages are copied in runs of 4096,
    // 4096 and 1808.
    const std::size_t step = std::min(needed - at, std::max(first_step, at));
    const std::span<const std::int32_t> pages(blob.data_pages.data() + at, step);
    for (std::int32_t page_no : pages) {
      // As Fetch reports it, whatever page manager is below.
      if (page_no < 0) throw EMVRException(10471, "Invalid PageNo = %d", {page_no});
    }
    // The value bytes covered once this run is done, at most `stored`. With a 4000-byte area and a
    // head of 40, two pages cover 7960 bytes.
    const std::int64_t end =
        std::min<std::int64_t>(stored, static_cast<std::int64_t>(at + step) * area - head);
    std::uint8_t* destination = grow(static_cast<std::size_t>(end));
    // The headers are skipped in the first run only; later runs start at offset 0 of their first
    // page.
    page_manager_.CopyPageData(session, pages, at == 0 ? static_cast<std::int32_t>(head) : 0, end - copied,
                               destination + copied, kPageTypeTableBlob);
    copied = end;
    at += step;
  }
}

void TMVRDiskBlobManager::ReadLargeBlob(std::int32_t session, TMVRBlobCacheEntry& entry,
                                        const TMVRBlobReference& reference) {
  // The entry is emptied first and filled only after the copy has succeeded, so when ReadBlob
  // falls back to the small form it does not start from leftovers of this attempt.
  entry = TMVRBlobCacheEntry{};
  const LargeBlob blob = ReadLargeBlobLayout(session, reference.PageNo);
  std::vector<std::uint8_t> data;
  CopyLargeBlobData(session, blob, reference.PageNo, [&data](std::size_t size) {
    data.resize(size);
    return data.data();
  });
  entry.BlockCount = blob.header.BlockCount;
  entry.UncompressedSize = blob.header.UncompressedSize;
  entry.Data = std::move(data);
}

// Shortcut of OpenBlobStream for large values. A null result means the shortcut does not apply and
// the caller should go through the cache; damaged pages raise an exception instead.
std::unique_ptr<TMVRTemporaryStream> TMVRDiskBlobManager::ReadLargeBlobInMemory(
    std::int32_t session, std::span<std::uint8_t> record, std::int32_t field_no,
    TMVRBLOBStreamDescriptor& descriptor) {
  TMVRBlobCacheEntry* cached = nullptr;
  const TMVRBlobReference reference = GetReference(record, field_no, &cached);
  // A cached entry may be newer than the pages, so it must win. Number 255 is left to ReadBlob,
  // which can try both forms.
  if (cached != nullptr || !reference.Present() || reference.BlobID != -1 ||
      TMVRBaseFieldManager::IsNull(record, field_no)) {
    return nullptr;
  }
  const LargeBlob blob = ReadLargeBlobLayout(session, reference.PageNo);
  const std::int64_t stored = blob.header.StoredSize;
  // A memory stream holds at most INT32_MAX bytes; the general road reports a larger value.
  if (stored > INT32_MAX) return nullptr;
  EngineBuffer bytes;
  CopyLargeBlobData(session, blob, reference.PageNo, [&bytes](std::size_t size) {
    bytes.Resize(size);
    return bytes.data();
  });
  // Filled in after the copy, so a null result leaves the caller's descriptor as it was.
  descriptor.BlockCount = blob.header.BlockCount;
  descriptor.UncompressedSize = blob.header.UncompressedSize;
  return std::make_unique<TMVRTemporaryStream>(
      std::make_unique<TMVRMemoryStream>(std::move(bytes), static_cast<std::int32_t>(stored)));
}

// Guesses whether a reference with number 255 is a large BLOB, by reading the page as if it were
// one and testing whether size and page count fit together. It decides only which form is tried
// first; a page that cannot be fetched counts as not large.
bool TMVRDiskBlobManager::LooksLarge(std::int32_t session, const TMVRBlobReference& reference) {
  try {
    PageRef page = Fetch(session, reference.PageNo);
    const auto header = TMVRBlobEntryHeader::Load(page->Data());
    const auto locator = TMVRBlobListLocator::Load(page->Data() + TMVRBlobListLocator::kOffset);
    const std::int64_t page_size = page_manager_.PageDataSize();
    // With a 4000-byte area and a DataPageCount of 3, sizes from 4001 to 11999 pass. The products
    // are 64-bit because the count may be any bytes of a small page.
    return std::int64_t{locator.DataPageCount} * page_size > header.StoredSize &&
           header.StoredSize > (std::int64_t{locator.DataPageCount} - 2) * page_size;
  } catch (const platform::Exception&) {
    return false;
  }
}

void TMVRDiskBlobManager::ReadBlobIntoStream(std::int32_t session, std::span<std::uint8_t> record,
                                             platform::TStream& stream, TMVRBLOBStreamDescriptor& descriptor,
                                             std::int32_t field_no) {
  // Rejects a field that is not a BLOB and a record that is too short before the null flag is
  // read.
  HandleOf(record, BlobField(field_no));
  if (TMVRBaseFieldManager::IsNull(record, field_no)) {
    descriptor.BlockCount = 0;
    descriptor.UncompressedSize = 0;
    return;
  }
  TMVRBlobCacheEntry* entry = nullptr;
  GetReference(record, field_no, &entry);
  if (entry == nullptr) {
    LoadBlob(session, record, field_no);
    // LoadBlob puts a new handle into the record, so the entry has to be looked up again.
    GetReference(record, field_no, &entry);
  }
  // Reached when the field is not null and yet its slot holds no present reference.
  if (entry == nullptr) throw EMVRException(20162, "Cannot read BLOB field value");
  std::size_t written = 0;
  while (written < entry->Data.size()) {
    // The stream call takes an int32 count, so a large value goes out in pieces of up to 1 GiB;
    // 2.5 GiB takes three writes.
    const auto chunk =
        static_cast<std::int32_t>(std::min<std::size_t>(entry->Data.size() - written, 1 << 30));
    metadata_io::WriteExact(stream, entry->Data.data() + written, chunk, 20162);
    written += static_cast<std::size_t>(chunk);
  }
  // The bytes written are the stored form, compressed or not; these two numbers are what a stream
  // opened on them needs as well.
  descriptor.BlockCount = entry->BlockCount;
  descriptor.UncompressedSize = entry->UncompressedSize;
}

// Opens a field's value as a raw stream with a BLOB stream on top of it. Blob is built on
// *holder.Raw, so Raw must have its final object before Blob is made, and the two have to stay
// together in the holder.
TMVRBlobStreamHolder TMVRDiskBlobManager::OpenBlobStream(std::int32_t session, std::span<std::uint8_t> record,
                                                         std::int32_t field_no, bool write, bool in_memory) {
  const TMVRFieldDef& field = BlobField(field_no);
  TMVRBLOBStreamDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompAlg = field.BlobCompressionAlgorithm;
  descriptor.CompMode = field.BlobCompressionMode;
  descriptor.StartOffset = 0;
  if (descriptor.BlockSize == 0) throw EMVRException(20149, "Stream block size = 0 is not allowed");
  TMVRBlobStreamHolder holder;
  holder.Raw = std::make_unique<TMVRTemporaryStream>(in_memory);
  if (!record.empty()) HandleOf(record, field);
  // Opening for writing starts from an empty stream even if the field has a value: the new content
  // replaces the whole value, and the record does not change until StoreBlobValue. An empty record
  // span stands for no record and also gives an empty stream.
  if (write || record.empty() || TMVRBaseFieldManager::IsNull(record, field_no)) {
    descriptor.BlockCount = 0;
    descriptor.UncompressedSize = 0;
    holder.Blob = std::make_unique<TMVRCompressedBLOBStream>(*holder.Raw, descriptor, true, false);
    return holder;
  }
  try {
    // A large value kept in memory goes straight from its pages into the raw
    // stream, without a cache entry holding a second copy.
    auto direct = in_memory ? ReadLargeBlobInMemory(session, record, field_no, descriptor) : nullptr;
    if (direct) {
      holder.Raw = std::move(direct);
    } else {
      ReadBlobIntoStream(session, record, *holder.Raw, descriptor, field_no);
    }
    // ReadBlobIntoStream leaves the position behind the last byte written.
    holder.Raw->SetPosition(0);
    if (descriptor.UncompressedSize < 0) throw EMVRException(20248, "Invalid blob field size");
    holder.Blob = std::make_unique<TMVRCompressedBLOBStream>(*holder.Raw, descriptor, false, false);
  } catch (...) {
    // Forced, so a failed open removes the field's cache entry even if it was modified.
    ReleaseCachedBlob(record, field_no, true);
    throw;
  }
  return holder;
}

// ------------------------------------------------------------- writing

void TMVRDiskBlobManager::StoreBlobValue(std::span<std::uint8_t> record, std::int32_t field_no,
                                         TMVRBlobStreamHolder& value) {
  const TMVRFieldDef& field = BlobField(field_no);
  HandleOf(record, field);
  TMVRBlobCacheEntry entry;
  entry.BlockCount = CheckedCast<std::int32_t>(value.Blob->BlockCount(), "BLOB block count");
  entry.UncompressedSize = value.Blob->GetSize();
  entry.Modified = true;
  // A value cut back keeps its old records in the raw stream; only the
  // records the value still names are stored.
  const std::int64_t length = StoredLength(*value.Blob, entry.UncompressedSize);
  entry.Data.resize(CheckedCast<std::size_t>(length, "BLOB size"));
  // Copies the stored bytes as they are, without decompressing them; they start at StartOffset,
  // the base that StoredLength measures from.
  value.Raw->SetPosition(value.Blob->Descriptor().StartOffset);
  std::size_t done = 0;
  while (done < entry.Data.size()) {
    const auto chunk = static_cast<std::int32_t>(std::min<std::size_t>(entry.Data.size() - done, 1 << 30));
    metadata_io::ReadExact(*value.Raw, entry.Data.data() + done, chunk, 20162);
    done += static_cast<std::size_t>(chunk);
  }
  // The old entry goes only after the new value has been read completely, so a failure above
  // leaves the record and its cached value as they were.
  ReleaseCachedBlob(record, field_no, true);
  Attach(record, field) = std::move(entry);
  // A value of zero bytes becomes null: an empty BLOB and a null one are not told apart.
  TMVRBaseFieldManager::SetNull(record, field_no, value.Blob->GetSize() == 0);
}

std::unique_ptr<TMVRBlobValueWriter> TMVRDiskBlobManager::OpenBlobWriter(std::int32_t session,
                                                                         std::int32_t field_no) {
  const TMVRFieldDef& field = BlobField(field_no);
  TMVRBLOBStreamDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompAlg = field.BlobCompressionAlgorithm;
  descriptor.CompMode = field.BlobCompressionMode;
  if (descriptor.BlockSize == 0) throw EMVRException(20149, "Stream block size = 0 is not allowed");
  // For values written block by block; StoreWrittenBlob takes the result over into a record.
  return std::make_unique<TMVRBlobValueWriter>(page_manager_, session, descriptor);
}

void TMVRDiskBlobManager::StoreWrittenBlob(std::span<std::uint8_t> record, std::int32_t field_no,
                                           TMVRBlobValueWriter& writer) {
  const TMVRFieldDef& field = BlobField(field_no);
  HandleOf(record, field);
  // The finished entry may carry its content in Data or, when the writer has already put it on
  // pages, a reference in Stored.
  TMVRBlobCacheEntry entry = writer.Finish();
  entry.Modified = true;
  // Taken now because the entry is moved away below.
  const bool empty = entry.UncompressedSize == 0;
  ReleaseCachedBlob(record, field_no, true);
  Attach(record, field) = std::move(entry);
  TMVRBaseFieldManager::SetNull(record, field_no, empty);
}

// Puts the record's changed BLOBs on pages and their new references into the record. Fields that
// are not loaded, or loaded but unchanged, keep their reference and pages.
void TMVRDiskBlobManager::WriteModifiedBlobs(std::int32_t session, std::span<std::uint8_t> record) {
  const TMVRFieldDefs& defs = field_manager_.FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    if (!table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
    TMVRBlobCacheEntry* entry = nullptr;
    const TMVRBlobReference old = GetReference(record, i, &entry);
    if (entry == nullptr || !entry->Modified) continue;
    // Storing a value in the cache leaves the slot's reference alone, so `old` still names the
    // pages being replaced. Once the new reference is stored, nothing here could find them again.
    if (old.Present()) FreeBlob(session, old);
    TMVRBlobReference reference{-1, -1};
    // A value the writer has already placed on pages brings its reference along in Stored, and
    // writing it again would leave those pages without an owner. An empty value takes no page and
    // keeps the {-1, -1} reference.
    if (entry->UncompressedSize > 0)
      reference = entry->Stored.Present() ? entry->Stored : WriteBlob(session, *entry);
    reference.Store(record.data() + defs.Field(i).MemoryOffset);
    entry->Modified = false;
    // From here on the record's reference is enough: the next read loads the value from its pages.
    ReleaseCachedBlob(record, i, true);
  }
}

void TMVRDiskBlobManager::DeleteBlobs(std::int32_t session, std::span<std::uint8_t> record) {
  const TMVRFieldDefs& defs = field_manager_.FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    // A null field is passed over without looking at its slot.
    if (!table_types::IsBlobBaseType(defs.Field(i).BaseFieldType) ||
        TMVRBaseFieldManager::IsNull(record, i)) {
      continue;
    }
    const TMVRBlobReference reference = GetReference(record, i, nullptr);
    if (reference.Present()) FreeBlob(session, reference);
    // Clearing the reference keeps a later WriteModifiedBlobs or DeleteBlobs on this buffer from
    // freeing the same pages twice. A cached entry is not touched here and still needs
    // ReleaseRecordBuffer.
    TMVRBlobReference{-1, -1}.Store(record.data() + defs.Field(i).MemoryOffset);
  }
}

TMVRBlobReference TMVRDiskBlobManager::WriteBlob(std::int32_t session, const TMVRBlobCacheEntry& entry) {
  const auto stored = static_cast<std::int64_t>(entry.Data.size());
  // With a 4000-byte data area, 3975 stored bytes still go to a shared page (3999 < 4000), while
  // 3976 bytes become a large BLOB.
  if (stored + 24 < page_manager_.PageDataSize()) return WriteSmallBlob(session, entry);
  return WriteLargeBlob(session, entry);
}

// Adds the value to a shared page that the index reports to have room, or to a new page. Page and
// index must change together, because later searches for room trust the index count and not the
// page.
TMVRBlobReference TMVRDiskBlobManager::WriteSmallBlob(std::int32_t session, const TMVRBlobCacheEntry& entry) {
  // The space taken includes the entry header. Search and index update use this same amount.
  const auto amount = static_cast<std::int32_t>(entry.Data.size()) + TMVRBlobEntryHeader::kSize;
  std::int32_t page_no = -1;
  PageRef page;
  std::int32_t used = 0;
  if (index_->FindPageWithRoom(session, amount, page_no)) {
    page = Fetch(session, page_no);
    used = index_->GetUsed(session, page_no);
  } else {
    page = PageRef::Add(page_manager_, session, kPageTypeTableBlob);
    // A new page starts out zeroed, in step with used = 0.
    std::memset(page->Data(), 0, page->PageDataSize());
    page_no = page->page_no;
  }
  TMVRSmallBlobPage blobs(page);
  const TMVRBlobReference reference = blobs.AddEntry(entry, used);
  page.Release();
  // Also enters a newly added page into the index, so that later small values can share it.
  index_->AddUsed(session, amount, page_no);
  return reference;
}

TMVRBlobReference TMVRDiskBlobManager::WriteLargeBlob(std::int32_t session, const TMVRBlobCacheEntry& entry) {
  // The same page writer as a value written block by block, fed at once.
  TMVRBlobPageWriter pages(page_manager_, session);
  std::size_t done = 0;
  // WriteBuffer takes an int32 count, hence the pieces of up to 1 GiB.
  while (done < entry.Data.size()) {
    const auto chunk = static_cast<std::int32_t>(std::min<std::size_t>(entry.Data.size() - done, 1 << 30));
    pages.WriteBuffer(entry.Data.data() + done, chunk);
    done += static_cast<std::size_t>(chunk);
  }
  return pages.FinishLarge(entry.BlockCount, entry.UncompressedSize);
}

TMVRDiskBlobManager::StoredPages TMVRDiskBlobManager::PagesOf(std::int32_t session,
                                                              const TMVRBlobReference& reference) {
  StoredPages pages;
  if (!ResolvesLarge(session, reference)) {
    // A small value's page may hold other values too; `large` is set only where the pages belong
    // to this value alone.
    pages.data_pages.push_back(reference.PageNo);
    return pages;
  }
  LargeBlob blob = ReadLargeBlobLayout(session, reference.PageNo);
  pages.large = true;
  pages.data_pages = std::move(blob.data_pages);
  pages.list_pages = std::move(blob.list_pages);
  return pages;
}

// Decides between the two forms without keeping any data. It has to follow the order ReadBlob
// uses, or freeing could treat a value as the other form and release the wrong pages.
bool TMVRDiskBlobManager::ResolvesLarge(std::int32_t session, const TMVRBlobReference& reference) {
  if (reference.BlobID == -1) return true;
  if (reference.BlobID != 255) return false;
  // Number 255 is resolved as on reading: the likelier form, else the other.
  auto large_layout_reads = [&] {
    try {
      ReadLargeBlobLayout(session, reference.PageNo);
      return true;
    } catch (const platform::Exception&) {
      return false;
    }
  };
  if (LooksLarge(session, reference)) return large_layout_reads();
  try {
    PageRef page = Fetch(session, reference.PageNo);
    TMVRBlobCacheEntry entry;
    // Reading the entry is the test; its content is thrown away.
    if (TMVRSmallBlobPage(page).ReadEntry(reference.BlobID, entry)) return false;
  } catch (const platform::Exception&) {
  }
  // If neither form can be read the answer is false, and the caller goes on as with a small BLOB.
  return large_layout_reads();
}

// Gives back the space of one stored value: the pages of a large BLOB, or one entry on a shared
// page, which is removed as well when that was its last entry. It does not change the record, so
// the caller must replace or discard the reference.
void TMVRDiskBlobManager::FreeBlob(std::int32_t session, const TMVRBlobReference& reference) {
  if (!reference.Present()) return;
  if (ResolvesLarge(session, reference)) {
    const LargeBlob blob = ReadLargeBlobLayout(session, reference.PageNo);
    // A damaged list must not free pages of other structures: every data
    // page is checked to be a BLOB page before any page is released.
    for (std::int32_t page : blob.data_pages) Fetch(session, page);
    // The end of the page list may share a page with data, so the two lists are merged in a set
    // and each page is removed once.
    std::set<std::int32_t> pages(blob.data_pages.begin(), blob.data_pages.end());
    pages.insert(blob.list_pages.begin(), blob.list_pages.end());
    for (std::int32_t page : pages) page_manager_.RemovePage(session, page);
    return;
  }
  std::int32_t freed = 0;
  std::int32_t left = 0;
  {
    // The page is held only in this scope, so no reference to it is left here when RemovePage is
    // called below.
    PageRef page = Fetch(session, reference.PageNo);
    TMVRSmallBlobPage blobs(page);
    freed = blobs.RemoveEntry(reference.BlobID);
    left = blobs.BlobEntryCount();
  }
  if (left > 0) {
    // Other values remain on the page, so it stays in the index with its count lowered by the
    // freed bytes.
    index_->SubtractUsed(session, freed, reference.PageNo);
    return;
  }
  // An emptied page leaves the index whatever count the index had for it,
  // so that the index never offers a page that is being freed.
  index_->SubtractAmount(session, freed, 0, reference.PageNo);
  page_manager_.RemovePage(session, reference.PageNo);
}

// Gives direct access to the stored bytes, loading them if needed. The pointer leads into the
// cache entry, so the caller does not own it, and it ends when the entry is released, replaced or
// written out.
const std::uint8_t* TMVRDiskBlobManager::ReadBlobData(std::int32_t session, std::span<std::uint8_t> record,
                                                      TMVRBlobDataInfo& info, std::int32_t field_no) {
  HandleOf(record, BlobField(field_no));
  info = TMVRBlobDataInfo{};
  if (TMVRBaseFieldManager::IsNull(record, field_no)) return nullptr;
  TMVRBlobCacheEntry* entry = nullptr;
  GetReference(record, field_no, &entry);
  if (entry == nullptr) {
    LoadBlob(session, record, field_no);
    GetReference(record, field_no, &entry);
  }
  if (entry == nullptr) throw EMVRException(20291, "Cannot read BLOB field value");
  info = TMVRBlobDataInfo{entry->BlockCount, entry->UncompressedSize,
                          static_cast<std::int64_t>(entry->Data.size())};
  // Null comes back for an entry without bytes in Data as well as for a null field; `info` holds
  // the entry's sizes in the first case.
  return entry->Data.empty() ? nullptr : entry->Data.data();
}

// Frees the BLOBs of all records that `walk` visits, then the shared pages still in the index. The
// walk has to come first: large BLOBs are not in this index and can be found only through the
// records.
void TMVRDiskBlobManager::EmptyBlobs(std::int32_t session, const TMVRRecordWalk& walk) {
  const TMVRFieldDefs& defs = field_manager_.FieldDefs();
  walk(session, [&](std::span<std::uint8_t> record) {
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      if (!table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
      const TMVRBlobReference reference = GetReference(record, i, nullptr);
      // Unlike DeleteBlobs this leaves the slot as it is, so the references in the visited records
      // are dead afterwards.
      if (!TMVRBaseFieldManager::IsNull(record, i) && reference.Present()) FreeBlob(session, reference);
    }
  });
  // A negative root means the index has no tree, hence no shared pages to remove.
  if (index_->RootPageNo() < 0) return;
  // Shared pages whose entries no record names any more go too.
  std::vector<std::int32_t> listed;
  TMVRKeyPath path;
  for (bool more = index_->First(session, path); more; more = index_->Next(session, path)) {
    // Page numbers are collected first, so that the walk through the index is over before pages
    // are removed.
    listed.push_back(index_->GetKey(session, path));
  }
  for (std::int32_t page_no : listed) page_manager_.RemovePage(session, page_no);
  index_->ClearTree(session);
}

// Compares the used bytes the index holds for each shared page with the page itself and returns
// the number of pages checked. The first page that disagrees raises an exception.
std::int64_t TMVRDiskBlobManager::VerifyBlobPages(std::int32_t session) {
  if (index_->RootPageNo() < 0) return 0;
  std::int64_t pages = 0;
  TMVRKeyPath path;
  for (bool more = index_->First(session, path); more; more = index_->Next(session, path), ++pages) {
    const std::int32_t page_no = index_->GetKey(session, path);
    const std::uint16_t used = index_->GetCount(session, path);
    PageRef page = Fetch(session, page_no);
    TMVRSmallBlobPage blobs(page);
    // EntryAt of the entry count is the offset behind the last entry, and entries start at offset
    // 2. Two entries of 100 and 200 bytes, headers included, end at 302, so the index must say
    // 300.
    if (blobs.EntryAt(blobs.BlobEntryCount()) - 2 != used) {
      throw EMVRException(project_errors::kBlobPageMalformed, "BLOB page %d is malformed: %s",
                          {page_no, "used bytes disagree with the BLOB page index"});
    }
  }
  return pages;
}

void TMVRDiskBlobManager::LoadIndexRoot(platform::TStream& stream) {
  // The root page number is all that is read here; the rest of the index is on its pages. It must
  // be the same int32 that SaveIndexRoot writes.
  index_->SetRoot(metadata_io::Read<std::int32_t>(stream, project_errors::kReadPageIndexRoots));
}

void TMVRDiskBlobManager::SaveIndexRoot(platform::TStream& stream) const {
  // The root can change as small values are written or EmptyBlobs clears the tree, so a number
  // saved before such a change no longer fits.
  metadata_io::Write<std::int32_t>(stream, index_->RootPageNo(), project_errors::kWritePageIndexRoots);
}

}  // namespace mvr

#include "engine/disk/disk_blob_manager.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/stream_io.h"
#include "engine/core/metadata/type_support.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"
#include "engine/core/page_types.h"
#include "engine/disk/small_blob_page.h"

namespace mvr {
namespace {

constexpr std::int32_t kBlockSizeZero = 20149;
constexpr std::int32_t kCacheNotReleased = 20150;
constexpr std::int32_t kCannotReadValue = 20162;
constexpr std::int32_t kBlobNotFound = 20171;
constexpr std::int32_t kInvalidBlobSize = 20248;
constexpr std::int32_t kCannotReadData = 20291;
constexpr std::int32_t kInvalidPageNo = 10471;

constexpr std::int32_t kHeaderSize = TMVRBlobEntryHeader::kStoredSize;
constexpr std::int32_t kPageNoSize = 4;
// The largest piece moved through one stream call.
constexpr std::int64_t kTransferChunk = std::int64_t{1} << 30;
// The first allocation of a large value's bytes, in pages; it doubles as
// pages are copied, so memory follows what the file really holds.
constexpr std::int64_t kInitialCopyPages = 256;

[[noreturn]] void RaiseMalformed(std::int32_t page_no, const char* what) {
  throw EMVRException(project_errors::kBlobPageMalformed, "BLOB page %d is malformed: %s", {page_no, what});
}

void WriteAll(platform::TStream& stream, const std::uint8_t* data, std::int64_t size) {
  std::int64_t moved = 0;
  while (moved < size) {
    const auto piece = static_cast<std::int32_t>(std::min(size - moved, kTransferChunk));
    const std::int32_t written = stream.Write(data + moved, piece);
    if (written > 0) moved += written;
    if (written != piece) {
      throw EMVRException(project_errors::kBlobTransferShort, "Cannot copy BLOB value: %d of %d bytes moved",
                          {moved, size});
    }
  }
}

void ReadAll(platform::TStream& stream, std::uint8_t* data, std::int64_t size) {
  std::int64_t moved = 0;
  while (moved < size) {
    const auto piece = static_cast<std::int32_t>(std::min(size - moved, kTransferChunk));
    const std::int32_t read = stream.Read(data + moved, piece);
    if (read > 0) moved += read;
    if (read != piece) {
      throw EMVRException(project_errors::kBlobTransferShort, "Cannot copy BLOB value: %d of %d bytes moved",
                          {moved, size});
    }
  }
}

// The bytes a compressed BLOB stream's value takes in its raw stream.
std::int64_t StoredLength(const TMVRCompressedBLOBStream& stream, std::int64_t uncompressed_size) {
  const TMVRBLOBStreamDescriptor& descriptor = stream.Descriptor();
  if (descriptor.CompAlg == 0) return uncompressed_size;
  const TMVRCompressedStreamBlockHeadersArray& headers = stream.BlockHeaders();
  if (headers.Empty()) return 0;
  const std::int64_t last = headers.Count() - 1;
  const std::int64_t end = CheckedAdd(headers.Position(last), headers.Header(last).RecordSize, "BLOB size");
  return CheckedSub(end, descriptor.StartOffset, "BLOB size");
}

}  // namespace

TMVRDiskBlobManager::TMVRDiskBlobManager(TMVRPageManager& page_manager, TMVRBaseFieldManager& field_manager)
    : page_manager_(page_manager),
      field_manager_(field_manager),
      store_(page_manager),
      index_(std::make_unique<TMVRBTreeBlobPageIndex>(store_)) {}

TMVRDiskBlobManager::~TMVRDiskBlobManager() = default;

// ------------------------------------------------------------ index root

void TMVRDiskBlobManager::LoadIndexRoot(platform::TStream& stream) {
  index_->SetRoot(metadata_io::Read<std::int32_t>(stream, project_errors::kReadPageIndexRoots));
}

void TMVRDiskBlobManager::SaveIndexRoot(platform::TStream& stream) const {
  metadata_io::Write<std::int32_t>(stream, index_->RootPageNo(), project_errors::kWritePageIndexRoots);
}

// ------------------------------------------------------------ cache

void TMVRDiskBlobManager::CheckCacheReleased() const {
  if (!cache_.empty()) throw EMVRException(kCacheNotReleased, "Blob cache not released");
}

const TMVRFieldDef& TMVRDiskBlobManager::BlobField(std::int32_t field_no) const {
  const TMVRFieldDefs& defs = field_manager_.FieldDefs();
  if (field_no < 0 || field_no >= defs.Count() || !table_types::IsBlobBaseType(defs.Field(field_no).BaseFieldType)) {
    throw EMVRException(project_errors::kNotBlobField, "Field #%d is not a BLOB field", {field_no});
  }
  return defs.Field(field_no);
}

const std::uint8_t* TMVRDiskBlobManager::Slot(std::span<const std::uint8_t> record,
                                              const TMVRFieldDef& field) const {
  const std::int64_t needed = std::int64_t{field.MemoryOffset} + TMVRBlobReference::kBufferSlotSize;
  if (field.MemoryOffset < field_manager_.FieldDefs().NullFlagBytes() ||
      needed > static_cast<std::int64_t>(record.size())) {
    throw EMVRException(project_errors::kRecordBufferTooSmall, "Record buffer of %d bytes, %d needed",
                        {static_cast<std::int64_t>(record.size()), needed});
  }
  return record.data() + field.MemoryOffset;
}

std::uint8_t* TMVRDiskBlobManager::Slot(std::span<std::uint8_t> record, const TMVRFieldDef& field) const {
  return const_cast<std::uint8_t*>(Slot(std::span<const std::uint8_t>(record), field));
}

TMVRBlobCacheEntry* TMVRDiskBlobManager::GetReference(std::span<const std::uint8_t> record, std::int32_t field_no,
                                                      TMVRBlobReference& reference) const {
  const std::uint8_t* slot = Slot(record, BlobField(field_no));
  reference = TMVRBlobReference::Load(slot);
  const auto handle = LoadLE<std::uint32_t>(slot + TMVRBlobReference::kStoredSize);
  if (handle == 0) return nullptr;
  auto found = cache_.find(handle);
  return found == cache_.end() ? nullptr : found->second.get();
}

TMVRBlobCacheEntry* TMVRDiskBlobManager::Attach(std::span<std::uint8_t> record, const TMVRFieldDef& field,
                                                std::unique_ptr<TMVRBlobCacheEntry> entry) {
  std::uint8_t* slot = Slot(record, field);
  // Handles are not reused while their entry lives; 0 means none.
  while (next_handle_ == 0 || cache_.contains(next_handle_)) ++next_handle_;
  const std::uint32_t handle = next_handle_++;
  TMVRBlobCacheEntry* raw = entry.get();
  cache_.emplace(handle, std::move(entry));
  StoreLE(slot + TMVRBlobReference::kStoredSize, handle);
  return raw;
}

void TMVRDiskBlobManager::LoadBlob(std::int32_t session, std::span<std::uint8_t> record, std::int32_t field_no) {
  TMVRBlobReference reference;
  if (GetReference(record, field_no, reference) != nullptr || !reference.HasStoredValue()) return;
  auto entry = std::make_unique<TMVRBlobCacheEntry>();
  ReadBlob(session, *entry, reference);
  Attach(record, BlobField(field_no), std::move(entry));
}

void TMVRDiskBlobManager::ReleaseCachedBlob(std::span<std::uint8_t> record, std::int32_t field_no, bool force) {
  TMVRBlobReference reference;
  TMVRBlobCacheEntry* entry = GetReference(record, field_no, reference);
  if (entry == nullptr || (entry->Modified && !force)) return;
  std::uint8_t* slot = Slot(record, BlobField(field_no));
  cache_.erase(LoadLE<std::uint32_t>(slot + TMVRBlobReference::kStoredSize));
  StoreLE<std::uint32_t>(slot + TMVRBlobReference::kStoredSize, 0);
}

void TMVRDiskBlobManager::ReleaseRecordBuffer(std::span<std::uint8_t> record) {
  const TMVRFieldDefs& defs = field_manager_.FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    if (table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) ReleaseCachedBlob(record, i, true);
  }
}

TMVRBlobCacheEntry* TMVRDiskBlobManager::LoadedEntry(std::int32_t session, std::span<std::uint8_t> record,
                                                     std::int32_t field_no) {
  TMVRBlobReference reference;
  TMVRBlobCacheEntry* entry = GetReference(record, field_no, reference);
  if (entry != nullptr) return entry;
  LoadBlob(session, record, field_no);
  return GetReference(record, field_no, reference);
}

// ------------------------------------------------------------ reading

PageRef TMVRDiskBlobManager::FetchBlobPage(std::int32_t session, std::int32_t page_no) {
  // Every page manager refuses a negative number the same way.
  if (page_no < 0) throw EMVRException(kInvalidPageNo, "Invalid PageNo = %d", {page_no});
  return PageRef::Get(page_manager_, session, page_no, true, kPageTypeTableBlob);
}

void TMVRDiskBlobManager::ReadBlob(std::int32_t session, TMVRBlobCacheEntry& entry,
                                   const TMVRBlobReference& reference) {
  if (reference.BlobID == TMVRBlobReference::kLargeBlobID) {
    ReadLargeBlob(session, entry, reference);
    return;
  }
  if (reference.BlobID != TMVRBlobReference::kAmbiguousBlobID) {
    ReadSmallBlob(session, entry, reference);
    return;
  }
  // Number 255 may name either kind: the likelier one is tried first.
  const bool large_first = LooksLarge(session, reference);
  try {
    if (large_first) {
      ReadLargeBlob(session, entry, reference);
    } else {
      ReadSmallBlob(session, entry, reference);
    }
    return;
  } catch (const platform::Exception&) {
    entry.Clear();
  }
  if (large_first) {
    ReadSmallBlob(session, entry, reference);
  } else {
    ReadLargeBlob(session, entry, reference);
  }
}

void TMVRDiskBlobManager::ReadSmallBlob(std::int32_t session, TMVRBlobCacheEntry& entry,
                                        const TMVRBlobReference& reference) {
  PageRef page = FetchBlobPage(session, reference.PageNo);
  // A reference to a number the page does not hold is damage, not an empty value.
  if (!TMVRSmallBlobPage(*page).ReadEntry(reference.BlobID, entry)) {
    throw EMVRException(kBlobNotFound, "Cannot find blob field");
  }
}

bool TMVRDiskBlobManager::LooksLarge(std::int32_t session, const TMVRBlobReference& reference) {
  try {
    PageRef page = FetchBlobPage(session, reference.PageNo);
    const TMVRBlobEntryHeader header = TMVRBlobEntryHeader::Load(page->Data());
    const TMVRBlobListLocator locator = TMVRBlobListLocator::Load(page->Data() + kLargeBlobLocatorOffset);
    const std::int64_t data_size = page_manager_.PageDataSize();
    const std::int64_t count = locator.DataPageCount;
    return count * data_size > header.StoredSize && header.StoredSize > (count - 2) * data_size;
  } catch (const platform::Exception&) {
    return false;
  }
}

TMVRDiskBlobManager::LargeBlobLayout TMVRDiskBlobManager::ReadLargeLayout(std::int32_t session,
                                                                         std::int32_t first_page_no) {
  LargeBlobLayout layout;
  {
    PageRef first = FetchBlobPage(session, first_page_no);
    layout.header = TMVRBlobEntryHeader::Load(first->Data());
    layout.locator = TMVRBlobListLocator::Load(first->Data() + kLargeBlobLocatorOffset);
  }
  const std::int32_t data_size = page_manager_.PageDataSize();
  const std::int64_t stored = layout.header.StoredSize;
  const TMVRBlobListLocator& locator = layout.locator;
  if (stored < 0 || stored > INT64_MAX / 2) RaiseMalformed(first_page_no, "stored size out of range");
  const std::int64_t needed = (stored + kLargeBlobDataOffset + data_size - 1) / data_size;
  if (locator.DataPageCount < needed) RaiseMalformed(first_page_no, "too few data pages for the stored size");
  if (locator.ListOffset > data_size) RaiseMalformed(first_page_no, "page list offset beyond the page");

  // The list: from ListPageNo at ListOffset, then offset 0 of each chained page.
  const auto count = static_cast<std::size_t>(locator.DataPageCount);
  layout.data_pages.reserve(std::min<std::size_t>(count, 65536));
  std::unordered_set<std::int32_t> list_seen;
  std::int32_t page_no = locator.ListPageNo;
  std::int32_t offset = locator.ListOffset;
  while (layout.data_pages.size() < count) {
    if (!list_seen.insert(page_no).second) RaiseMalformed(first_page_no, "page list chain loops");
    PageRef page = FetchBlobPage(session, page_no);
    layout.list_pages.push_back(page_no);
    const std::size_t take =
        std::min<std::size_t>(static_cast<std::size_t>((data_size - offset) / kPageNoSize), count - layout.data_pages.size());
    const std::uint8_t* numbers = page->Data() + offset;
    for (std::size_t i = 0; i < take; ++i) layout.data_pages.push_back(LoadLE<std::int32_t>(numbers + i * kPageNoSize));
    page_no = page_header::NextPageNo(page->Header());
    offset = 0;
  }
  if (layout.data_pages.front() != first_page_no) RaiseMalformed(first_page_no, "page list does not start at the first page");
  std::unordered_set<std::int32_t> data_seen(layout.data_pages.begin(), layout.data_pages.end());
  if (data_seen.size() != layout.data_pages.size()) RaiseMalformed(first_page_no, "page list names a page twice");
  return layout;
}

void TMVRDiskBlobManager::ReadLargeBlob(std::int32_t session, TMVRBlobCacheEntry& entry,
                                        const TMVRBlobReference& reference) {
  entry.Clear();
  LargeBlobLayout layout = ReadLargeLayout(session, reference.PageNo);
  entry.BlockCount = layout.header.BlockCount;
  entry.UncompressedSize = layout.header.UncompressedSize;

  const std::int64_t data_size = page_manager_.PageDataSize();
  const std::int64_t stored = layout.header.StoredSize;
  EngineBuffer bytes;
  std::int64_t copied = 0;
  for (std::size_t i = 0; copied < stored; ++i) {
    // ReadLargeLayout guarantees enough pages; stay bounded all the same.
    if (i >= layout.data_pages.size()) RaiseMalformed(reference.PageNo, "stored bytes run past the page list");
    PageRef page = FetchBlobPage(session, layout.data_pages[i]);
    const std::int64_t offset = i == 0 ? kLargeBlobDataOffset : 0;
    const std::int64_t chunk = std::min(stored - copied, data_size - offset);
    if (static_cast<std::int64_t>(bytes.size()) < copied + chunk) {
      const std::int64_t grown = std::max({copied + chunk, 2 * static_cast<std::int64_t>(bytes.size()),
                                           kInitialCopyPages * data_size});
      bytes.Resize(static_cast<std::size_t>(std::min(stored, grown)));
    }
    std::memcpy(bytes.data() + copied, page->Data() + offset, static_cast<std::size_t>(chunk));
    copied += chunk;
  }
  entry.Data = std::move(bytes);
}

void TMVRDiskBlobManager::ReadBlobIntoStream(std::int32_t session, std::span<std::uint8_t> record,
                                             platform::TStream& stream, TMVRBLOBStreamDescriptor& descriptor,
                                             std::int32_t field_no) {
  Slot(record, BlobField(field_no));
  if (TMVRBaseFieldManager::IsNull(record, field_no)) {
    descriptor.BlockCount = 0;
    descriptor.UncompressedSize = 0;
    return;
  }
  TMVRBlobCacheEntry* entry = LoadedEntry(session, record, field_no);
  if (entry == nullptr) throw EMVRException(kCannotReadValue, "Cannot read BLOB field value");
  WriteAll(stream, entry->Data.data(), entry->StoredSize());
  descriptor.BlockCount = entry->BlockCount;
  descriptor.UncompressedSize = entry->UncompressedSize;
}

const std::uint8_t* TMVRDiskBlobManager::ReadBlobData(std::int32_t session, std::span<std::uint8_t> record,
                                                      TMVRBlobDataInfo& info, std::int32_t field_no) {
  Slot(record, BlobField(field_no));
  info = TMVRBlobDataInfo{};
  if (TMVRBaseFieldManager::IsNull(record, field_no)) return nullptr;
  TMVRBlobCacheEntry* entry = LoadedEntry(session, record, field_no);
  if (entry == nullptr) throw EMVRException(kCannotReadData, "Cannot read BLOB field value");
  info = TMVRBlobDataInfo{entry->BlockCount, entry->UncompressedSize, entry->StoredSize()};
  return entry->StoredSize() > 0 ? entry->Data.data() : nullptr;
}

std::unique_ptr<TMVRDiskBlobStream> TMVRDiskBlobManager::OpenBlobStream(std::int32_t session,
                                                                         std::span<std::uint8_t> record,
                                                                         TMVRBlobStreamMode mode,
                                                                         std::int32_t field_no) {
  const TMVRFieldDef& field = BlobField(field_no);
  TMVRBLOBStreamDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompAlg = field.BlobCompressionAlgorithm;
  descriptor.CompMode = field.BlobCompressionMode;
  descriptor.StartOffset = 0;
  if (descriptor.BlockSize == 0) throw EMVRException(kBlockSizeZero, "Stream block size = 0 is not allowed");

  auto raw = std::make_unique<TMVRTemporaryStream>(temporary_in_memory_);
  if (!record.empty()) Slot(record, field);
  if (mode == TMVRBlobStreamMode::kWrite || record.empty() || TMVRBaseFieldManager::IsNull(record, field_no)) {
    descriptor.BlockCount = 0;
    descriptor.UncompressedSize = 0;
    return std::make_unique<TMVRDiskBlobStream>(std::move(raw), descriptor, true);
  }
  try {
    ReadBlobIntoStream(session, record, *raw, descriptor, field_no);
    raw->Seek(0, platform::TSeekOrigin::soBeginning);
    auto stream = std::make_unique<TMVRDiskBlobStream>(std::move(raw), descriptor, false);
    if (descriptor.UncompressedSize < 0) throw EMVRException(kInvalidBlobSize, "Invalid blob field size");
    return stream;
  } catch (...) {
    ReleaseCachedBlob(record, field_no, true);
    throw;
  }
}

// ------------------------------------------------------------ writing

void TMVRDiskBlobManager::StoreBlobValue(std::span<std::uint8_t> record, std::int32_t field_no,
                                         TMVRDiskBlobStream& stream) {
  StoreBlobValue(record, field_no, stream, stream.RawStream());
}

void TMVRDiskBlobManager::StoreBlobValue(std::span<std::uint8_t> record, std::int32_t field_no,
                                         const TMVRCompressedBLOBStream& stream, platform::TStream& raw) {
  const TMVRFieldDef& field = BlobField(field_no);
  Slot(record, field);
  auto entry = std::make_unique<TMVRBlobCacheEntry>();
  const TMVRBLOBStreamDescriptor& descriptor = stream.Descriptor();
  entry->BlockCount = CheckedCast<std::int32_t>(stream.BlockCount(), "BLOB block count");
  entry->UncompressedSize = descriptor.UncompressedSize;
  const std::int64_t length = StoredLength(stream, entry->UncompressedSize);
  if (length > 0) {
    entry->Data = EngineBuffer(CheckedCast<std::size_t>(length, "BLOB size"));
    raw.Seek(descriptor.StartOffset, platform::TSeekOrigin::soBeginning);
    ReadAll(raw, entry->Data.data(), length);
  }
  entry->Modified = true;
  ReleaseCachedBlob(record, field_no, true);
  Attach(record, field, std::move(entry));
  TMVRBaseFieldManager::SetNull(record, field_no, descriptor.UncompressedSize == 0);
}

void TMVRDiskBlobManager::WriteModifiedBlobs(std::int32_t session, std::span<std::uint8_t> record) {
  const TMVRFieldDefs& defs = field_manager_.FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    if (!table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
    TMVRBlobReference old_reference;
    TMVRBlobCacheEntry* entry = GetReference(record, i, old_reference);
    if (entry == nullptr || !entry->Modified) continue;
    if (old_reference.HasStoredValue()) FreeBlob(session, old_reference);
    TMVRBlobReference new_reference;
    if (entry->UncompressedSize > 0) new_reference = StoreBlob(session, *entry);
    new_reference.Store(Slot(record, defs.Field(i)));
    entry->Modified = false;
    ReleaseCachedBlob(record, i, true);
  }
}

void TMVRDiskBlobManager::DeleteBlobs(std::int32_t session, std::span<std::uint8_t> record) {
  const TMVRFieldDefs& defs = field_manager_.FieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    if (!table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
    std::uint8_t* slot = Slot(record, defs.Field(i));
    if (TMVRBaseFieldManager::IsNull(record, i)) continue;
    FreeBlob(session, TMVRBlobReference::Load(slot));
    TMVRBlobReference{}.Store(slot);
  }
}

void TMVRDiskBlobManager::EmptyBlobs(std::int32_t session, const TMVRRecordWalk& walk) {
  walk(session, [&](std::span<std::uint8_t> record) {
    const TMVRFieldDefs& defs = field_manager_.FieldDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      if (!table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
      const std::uint8_t* slot = Slot(record, defs.Field(i));
      if (!TMVRBaseFieldManager::IsNull(record, i)) FreeBlob(session, TMVRBlobReference::Load(slot));
    }
  });
  if (index_->RootPageNo() < 0) return;
  // Shared pages whose entries no record names any more go too.
  std::vector<std::int32_t> listed;
  TMVRKeyPath path;
  for (bool more = index_->First(session, path); more; more = index_->Next(session, path)) {
    listed.push_back(index_->GetKey(session, path));
  }
  for (std::int32_t page_no : listed) page_manager_.RemovePage(session, page_no);
  index_->ClearTree(session);
}

TMVRBlobReference TMVRDiskBlobManager::StoreBlob(std::int32_t session, const TMVRBlobCacheEntry& entry) {
  if (TMVRSmallBlobPage::IsSmall(entry.StoredSize(), page_manager_.PageDataSize())) {
    return StoreSmallBlob(session, entry);
  }
  return StoreLargeBlob(session, entry);
}

TMVRBlobReference TMVRDiskBlobManager::StoreSmallBlob(std::int32_t session, const TMVRBlobCacheEntry& entry) {
  const auto amount = static_cast<std::int32_t>(kHeaderSize + entry.StoredSize());
  std::int32_t page_no = -1;
  PageRef page;
  if (index_->FindPageWithRoom(session, amount, page_no)) {
    page = FetchBlobPage(session, page_no);
  } else {
    page = PageRef::Add(page_manager_, session, kPageTypeTableBlob);
    page_no = page->page_no;
  }
  TMVRSmallBlobPage blob_page(*page);
  if (blob_page.FreeSpace() < amount) blob_page.RaisePageFull(amount, index_->GetUsed(session, page_no));
  const TMVRBlobReference reference = blob_page.AddEntry(entry, -1);
  page.MarkDirty();
  page.Release();
  index_->AddUsed(session, amount, page_no);
  return reference;
}

TMVRBlobReference TMVRDiskBlobManager::StoreLargeBlob(std::int32_t session, const TMVRBlobCacheEntry& entry) {
  const std::int64_t data_size = page_manager_.PageDataSize();
  const std::int64_t stored = entry.StoredSize();
  const auto page_count = CheckedCast<std::int32_t>(
      (CheckedAdd<std::int64_t>(stored, kLargeBlobDataOffset + data_size - 1, "BLOB size")) / data_size,
      "BLOB page count");
  std::vector<std::int32_t> data_pages;
  data_pages.reserve(static_cast<std::size_t>(page_count));
  std::int64_t copied = 0;
  std::int32_t end_on_last_page = 0;
  for (std::int32_t i = 0; i < page_count; ++i) {
    PageRef page = PageRef::Add(page_manager_, session, kPageTypeTableBlob);
    data_pages.push_back(page->page_no);
    const std::int64_t offset = i == 0 ? kLargeBlobDataOffset : 0;
    const std::int64_t chunk = std::min(stored - copied, data_size - offset);
    if (chunk > 0) std::memcpy(page->Data() + offset, entry.Data.data() + copied, static_cast<std::size_t>(chunk));
    copied += chunk;
    end_on_last_page = static_cast<std::int32_t>(offset + chunk);
    page.MarkDirty();
  }
  TMVRBlobListLocator locator;
  locator.DataPageCount = page_count;
  WritePageList(session, data_pages, locator, end_on_last_page);

  PageRef first = FetchBlobPage(session, data_pages.front());
  const TMVRBlobEntryHeader header{TMVRBlobReference::kLargeBlobID, entry.BlockCount, stored,
                                   entry.UncompressedSize};
  header.Store(first->Data());
  locator.Store(first->Data() + kLargeBlobLocatorOffset);
  first.MarkDirty();
  return TMVRBlobReference{data_pages.front(), TMVRBlobReference::kLargeBlobID};
}

void TMVRDiskBlobManager::WritePageList(std::int32_t session, const std::vector<std::int32_t>& data_pages,
                                        TMVRBlobListLocator& locator, std::int32_t end_on_last_page) {
  const std::int32_t data_size = page_manager_.PageDataSize();
  std::int32_t offset = end_on_last_page;
  PageRef page;
  if (data_size - offset < kPageNoSize) {
    page = PageRef::Add(page_manager_, session, kPageTypeTableBlob);
    offset = 0;
  } else {
    page = FetchBlobPage(session, data_pages.back());
  }
  locator.ListPageNo = page->page_no;
  locator.ListOffset = static_cast<std::uint16_t>(offset);
  std::size_t written = 0;
  for (;;) {
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>((data_size - offset) / kPageNoSize),
                                                   data_pages.size() - written);
    for (std::size_t i = 0; i < take; ++i) {
      StoreLE(page->Data() + offset + i * kPageNoSize, data_pages[written + i]);
    }
    written += take;
    page.MarkDirty();
    if (written == data_pages.size()) return;
    PageRef next = PageRef::Add(page_manager_, session, kPageTypeTableBlob);
    page_header::SetNextPageNo(page->Header(), next->page_no);
    page = std::move(next);
    offset = 0;
  }
}

// ------------------------------------------------------------ freeing

bool TMVRDiskBlobManager::ResolvesLarge(std::int32_t session, const TMVRBlobReference& reference) {
  auto large_layout_reads = [&] {
    try {
      ReadLargeLayout(session, reference.PageNo);
      return true;
    } catch (const platform::Exception&) {
      return false;
    }
  };
  if (LooksLarge(session, reference)) return large_layout_reads();
  try {
    PageRef page = FetchBlobPage(session, reference.PageNo);
    std::int32_t offset = 0;
    if (TMVRSmallBlobPage(*page).FindEntry(reference.BlobID, offset)) return false;
  } catch (const platform::Exception&) {
  }
  return large_layout_reads();
}

void TMVRDiskBlobManager::FreeBlob(std::int32_t session, const TMVRBlobReference& reference) {
  if (!reference.HasStoredValue()) return;
  const bool large = reference.BlobID == TMVRBlobReference::kLargeBlobID ||
                     (reference.BlobID == TMVRBlobReference::kAmbiguousBlobID && ResolvesLarge(session, reference));
  if (large) {
    FreeLargeBlob(session, reference);
  } else {
    FreeSmallBlob(session, reference);
  }
}

void TMVRDiskBlobManager::FreeSmallBlob(std::int32_t session, const TMVRBlobReference& reference) {
  PageRef page = FetchBlobPage(session, reference.PageNo);
  TMVRSmallBlobPage blob_page(*page);
  const std::int32_t freed = blob_page.RemoveEntry(reference.BlobID);
  const bool empty = blob_page.BlobEntryCount() == 0;
  page.MarkDirty();
  page.Release();
  if (!empty) {
    index_->SubtractUsed(session, freed, reference.PageNo);
    return;
  }
  // An emptied page leaves the index whatever count it had there.
  index_->SubtractAmount(session, freed, 0, reference.PageNo);
  page_manager_.RemovePage(session, reference.PageNo);
}

void TMVRDiskBlobManager::FreeLargeBlob(std::int32_t session, const TMVRBlobReference& reference) {
  const LargeBlobLayout layout = ReadLargeLayout(session, reference.PageNo);
  // A damaged list must not free pages of other structures: every data page
  // is checked to be a BLOB page before any page is released.
  for (std::int32_t page_no : layout.data_pages) FetchBlobPage(session, page_no);
  // The list may start on the last data page: every page goes once.
  std::unordered_set<std::int32_t> removed;
  for (const auto* pages : {&layout.data_pages, &layout.list_pages}) {
    for (std::int32_t page_no : *pages) {
      if (removed.insert(page_no).second) page_manager_.RemovePage(session, page_no);
    }
  }
}

}  // namespace mvr

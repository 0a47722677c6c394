#include "engine/disk/disk_blob_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <set>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "tests/engine/core/map_page_manager.h"
#include "tests/engine/core/memory_page_store.h"

namespace mvr {
namespace {

using testing::MapPageManager;
using testing::NativeCodeOf;

constexpr std::int32_t kSession = 0;
constexpr std::int32_t kBlobField = 1;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// 4096-byte pages: PageDataSize 4056.
class DiskBlobManagerTest : public ::testing::Test {
 protected:
  DiskBlobManagerTest() : pages_(4096, 64), blobs_(pages_, fields_) {
    fields_.FieldDefs().AddField("id", 7);
    fields_.FieldDefs().AddField("data", 31);
    fields_.CalculateLayout();
    blobs_.BlobPageIndex().CreateRoot(kSession);
    record_.assign(static_cast<std::size_t>(fields_.RecordBufferSize()), 0);
    fields_.InitRecordBuffer(record_, false, nullptr);
  }
  ~DiskBlobManagerTest() override { blobs_.ReleaseRecordBuffer(record_); }

  TMVRBlobReference Write(const std::vector<std::uint8_t>& bytes) {
    TMVRBlobCacheEntry entry;
    entry.Data = bytes;
    entry.UncompressedSize = static_cast<std::int64_t>(bytes.size());
    return blobs_.WriteBlob(kSession, entry);
  }
  std::vector<std::uint8_t> Read(const TMVRBlobReference& reference) {
    TMVRBlobCacheEntry entry;
    blobs_.ReadBlob(kSession, entry, reference);
    return entry.Data;
  }
  void SetReference(const TMVRBlobReference& reference) {
    reference.Store(record_.data() + fields_.FieldDefs().Field(kBlobField).MemoryOffset);
    TMVRBaseFieldManager::SetNull(record_, kBlobField, false);
  }
  std::vector<std::uint8_t> ReadStream(TMVRBlobStreamHolder& holder) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(holder.Blob->GetSize()));
    holder.Blob->SetPosition(0);
    if (!bytes.empty()) holder.Blob->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
  }
  TMVRBlobListLocator Locator(const TMVRBlobReference& reference) {
    PageRef page = PageRef::Get(pages_, kSession, reference.PageNo, false, kPageTypeTableBlob);
    return TMVRBlobListLocator::Load(page->Data() + TMVRBlobListLocator::kOffset);
  }

  MapPageManager pages_;
  TMVRBaseFieldManager fields_;
  TMVRDiskBlobManager blobs_;
  std::vector<std::uint8_t> record_;
};

TEST_F(DiskBlobManagerTest, SmallAndLargeRoundTrip) {
  for (std::size_t size : {1u, 100u, 4031u, 4032u, 8080u, 8081u, 50000u}) {
    const auto bytes = Pattern(size, static_cast<std::uint8_t>(size));
    const TMVRBlobReference reference = Write(bytes);
    EXPECT_EQ(reference.BlobID == -1, size >= 4032) << size;
    EXPECT_EQ(Read(reference), bytes) << size;
  }
  EXPECT_EQ(Locator(Write(Pattern(8080, 1))).DataPageCount, 2);
  EXPECT_EQ(Locator(Write(Pattern(8081, 1))).DataPageCount, 3);
  // A list that would not fit behind the bytes of the last data page starts a fresh page.
  const auto full = Write(Pattern(2 * 4056 - 32 - 2, 3));
  EXPECT_EQ(Locator(full).ListOffset, 0);
  EXPECT_EQ(Read(full), Pattern(2 * 4056 - 32 - 2, 3));
  EXPECT_NO_THROW(pages_.Commit(kSession)) << "every page went back";
}

TEST_F(DiskBlobManagerTest, SmallValuesSharePagesAndFreeThem) {
  std::vector<TMVRBlobReference> references;
  for (int i = 0; i < 60; ++i) references.push_back(Write(Pattern(200, static_cast<std::uint8_t>(i))));
  std::set<std::int32_t> pages;
  for (const auto& reference : references) pages.insert(reference.PageNo);
  EXPECT_EQ(pages.size(), 4u) << "18 entries of 222 bytes per page";
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(Read(references[static_cast<std::size_t>(i)]), Pattern(200, static_cast<std::uint8_t>(i)));
  const std::int32_t first_page = references[0].PageNo;
  for (int i = 0; i < 60; ++i) {
    if (references[static_cast<std::size_t>(i)].PageNo == first_page)
      blobs_.FreeBlob(kSession, references[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(blobs_.BlobPageIndex().GetUsed(kSession, first_page), -1) << "an emptied page leaves the index";
  EXPECT_EQ(Read(references[59]), Pattern(200, 59));
  pages_.Commit(kSession);
  EXPECT_EQ(pages_.freed.size(), 1u) << "the emptied shared page";
  const auto large = Write(Pattern(9000, 9));
  pages_.Commit(kSession);
  blobs_.FreeBlob(kSession, large);
  pages_.Commit(kSession);
  EXPECT_EQ(pages_.freed.size(), 1u + 3) << "all three pages of the large value";
}

TEST_F(DiskBlobManagerTest, EntryNumbering) {
  const auto a = Write(Pattern(10, 1));
  const auto b = Write(Pattern(10, 2));
  const auto c = Write(Pattern(10, 3));
  EXPECT_EQ((std::vector<std::int16_t>{a.BlobID, b.BlobID, c.BlobID}), (std::vector<std::int16_t>{0, 1, 2}));
  blobs_.FreeBlob(kSession, b);
  EXPECT_EQ(Write(Pattern(10, 4)).BlobID, 3) << "entries 0 and 2: counting from 2, 3 is free";
  blobs_.FreeBlob(kSession, a);
  blobs_.FreeBlob(kSession, TMVRBlobReference{a.PageNo, 3});
  EXPECT_EQ(Write(Pattern(10, 5)).BlobID, 1) << "only entry 2: counting from 1";
  EXPECT_EQ(NativeCodeOf([&] { blobs_.FreeBlob(kSession, TMVRBlobReference{a.PageNo, 77}); }), 20171);
  TMVRBlobCacheEntry missing;
  blobs_.ReadBlob(kSession, missing, TMVRBlobReference{a.PageNo, 77});
  EXPECT_TRUE(missing.Data.empty());
}

TEST_F(DiskBlobManagerTest, Number255ReadsTheSmallEntry) {
  const auto reference = Write(Pattern(40, 7));
  {
    PageRef page = PageRef::Get(pages_, kSession, reference.PageNo, false, kPageTypeTableBlob);
    StoreLE<std::int16_t>(page->Data() + 2, 255);  // renumber the page's only entry
    page.MarkDirty();
  }
  const TMVRBlobReference ambiguous{reference.PageNo, 255};
  EXPECT_FALSE(blobs_.LooksLarge(kSession, ambiguous));
  EXPECT_EQ(Read(ambiguous), Pattern(40, 7));
  const auto large = Write(Pattern(10000, 8));
  EXPECT_TRUE(blobs_.LooksLarge(kSession, large));
  EXPECT_EQ(Read(TMVRBlobReference{large.PageNo, 255}), Pattern(10000, 8));
}

TEST_F(DiskBlobManagerTest, StreamsReadAndWriteThroughRecordBuffers) {
  fields_.FieldDefs().Field(kBlobField).BlobCompressionAlgorithm = 1;
  fields_.FieldDefs().Field(kBlobField).BlobCompressionMode = 6;
  fields_.FieldDefs().Field(kBlobField).BlobBlockSize = 4096;
  // NULL field: an empty value.
  auto empty = blobs_.OpenBlobStream(kSession, record_, kBlobField, false, true);
  EXPECT_EQ(empty.Blob->GetSize(), 0);

  const auto value = Pattern(30000, 5);
  auto writer = blobs_.OpenBlobStream(kSession, record_, kBlobField, true, true);
  writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
  blobs_.StoreBlobValue(record_, kBlobField, writer);
  EXPECT_FALSE(TMVRBaseFieldManager::IsNull(record_, kBlobField));
  blobs_.WriteModifiedBlobs(kSession, record_);
  EXPECT_EQ(blobs_.CachedEntries(), 0u);
  pages_.Commit(kSession);

  MapPageManager cold(4096, 64);
  cold.medium = pages_.medium;
  TMVRDiskBlobManager reader(cold, fields_);
  std::vector<std::uint8_t> record(record_.begin(), record_.end());
  auto stream = reader.OpenBlobStream(kSession, record, kBlobField, false, true);
  EXPECT_EQ(ReadStream(stream), value);
  const long reads = cold.reads;
  auto again = reader.OpenBlobStream(kSession, record, kBlobField, false, true);
  EXPECT_EQ(ReadStream(again), value);
  EXPECT_EQ(cold.reads, reads) << "the second open reads from the cache entry";
  EXPECT_NO_THROW(reader.ReleaseRecordBuffer(record));
  EXPECT_NO_THROW(reader.CheckCacheReleased());

  // Deleting the record frees the value.
  blobs_.DeleteBlobs(kSession, record_);
  pages_.Commit(kSession);
  EXPECT_EQ(pages_.medium.count(
                TMVRBlobReference::Load(record_.data() + fields_.FieldDefs().Field(kBlobField).MemoryOffset)
                    .PageNo),
            0u);
}

TEST_F(DiskBlobManagerTest, DamagedValues) {
  // A non-null field without a stored value.
  SetReference(TMVRBlobReference{-1, -1});
  TMVRBLOBStreamDescriptor descriptor;
  TMVRTemporaryStream sink(true);
  EXPECT_EQ(NativeCodeOf([&] { blobs_.ReadBlobIntoStream(kSession, record_, sink, descriptor, kBlobField); }),
            20162);

  const auto large = Write(Pattern(20000, 1));
  pages_.Commit(kSession);
  auto damage = [&](std::int32_t page_no, auto edit) {
    TMVRPage* page = pages_.GetPage(kSession, page_no, false, kAnyPageType);
    edit(page);
    page->dirty = true;
    pages_.ReleasePage(*page);
    pages_.Commit(kSession);
  };
  const auto locator = Locator(large);
  // The list chain runs in a circle before all numbers are read.
  damage(locator.ListPageNo, [&](TMVRPage* page) {
    page_header::SetNextPageNo(page->Header(), locator.ListPageNo);
    std::memset(page->Data() + locator.ListOffset, 0xFF, 4);
  });
  EXPECT_EQ(NativeCodeOf([&] { Read(large); }), project_errors::kLargeBlobMalformed);
  // A page list that continues on a chained page, whose chain runs in a circle.
  const auto chained = Write(Pattern(8076, 2));
  pages_.Commit(kSession);
  const auto chained_locator = Locator(chained);
  ASSERT_EQ(chained_locator.ListOffset, 4056 - 4);
  EXPECT_EQ(Read(chained), Pattern(8076, 2));
  damage(chained_locator.ListPageNo,
         [&](TMVRPage* page) { page_header::SetNextPageNo(page->Header(), chained_locator.ListPageNo); });
  EXPECT_EQ(NativeCodeOf([&] { Read(chained); }), project_errors::kLargeBlobMalformed);
  damage(large.PageNo, [&](TMVRPage* page) { StoreLE<std::int32_t>(page->Data() + 22 + 6, 1000); });
  EXPECT_EQ(NativeCodeOf([&] { Read(large); }), project_errors::kLargeBlobMalformed);
  damage(large.PageNo, [&](TMVRPage* page) { StoreLE<std::int64_t>(page->Data() + 6, -5); });
  EXPECT_EQ(NativeCodeOf([&] { Read(large); }), project_errors::kLargeBlobMalformed);

  const auto small = Write(Pattern(50, 1));
  pages_.Commit(kSession);
  damage(small.PageNo, [&](TMVRPage* page) { StoreLE<std::int64_t>(page->Data() + 2 + 6, 5000); });
  EXPECT_EQ(NativeCodeOf([&] { Read(small); }), project_errors::kBlobPageMalformed);
  EXPECT_NO_THROW(pages_.Commit(kSession)) << "every page went back";
}

}  // namespace
}  // namespace mvr

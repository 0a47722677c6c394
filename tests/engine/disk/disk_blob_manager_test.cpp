/*
 * Checks how BLOB values get from a record buffer to table pages and back. A value is written to a
 * stream, stored in the buffer's cache entry, and put on pages by WriteModifiedBlobs, which leaves
 * a page reference in the record; a read follows that reference back. Short values share pages
 * that an index lists by used bytes, while longer ones take pages of their own, named in a page
 * list. The tests compare exact page offsets, index counts and freed pages, then damage stored
 * bytes and expect exact error codes. They run over in-memory pages first and over plain and
 * encrypted database files at the end.
 */
#include "engine/disk/disk_blob_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <set>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "engine/compression/memory_stream.h"
#include "engine/core/page_header.h"
#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "tests/engine/core/map_page_manager.h"
#include "tests/engine/disk/blob_test_support.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::MapPageManager;
using testing::NativeCodeOf;

constexpr std::int32_t kSession = 0;
constexpr std::int32_t kBlobField = 1;

// The term i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each following run by one, so
// byte 256 is seed + 1 where byte 0 is seed. Pages joined in the wrong order therefore show up as
// a difference.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// 4096-byte pages: PageDataSize 4056.
class DiskBlobManagerTest : public ::testing::Test {
 protected:
  // The blob manager is built on fields_ while that is still empty; the definitions follow here.
  // The layout must be calculated before the record buffer is sized from it, and the index needs
  // its root before the first small value is stored.
  DiskBlobManagerTest() : pages_(4096, 64), blobs_(pages_, fields_) {
    fields_.FieldDefs().AddField("id", 7);
    fields_.FieldDefs().AddField("data", 31);
    fields_.CalculateLayout();
    blobs_.BlobPageIndex().CreateRoot(kSession);
    record_.assign(static_cast<std::size_t>(fields_.RecordBufferSize()), 0);
    fields_.InitRecordBuffer(record_, false, nullptr);
  }
  // Cache entries that the record buffer still holds are given back before the manager goes.
  ~DiskBlobManagerTest() override { blobs_.ReleaseRecordBuffer(record_); }

  // Goes straight to the pages, past record buffers and the cache. The bytes count as
  // uncompressed, so both sizes are equal.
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
  // The reference is placed where the field lies in the buffer, and the null flag is cleared as
  // well, since a NULL field opens as empty whatever reference it has.
  void SetReference(const TMVRBlobReference& reference) {
    reference.Store(record_.data() + fields_.FieldDefs().Field(kBlobField).MemoryOffset);
    TMVRBaseFieldManager::SetNull(record_, kBlobField, false);
  }
  std::vector<std::uint8_t> ReadStream(TMVRBlobStreamHolder& holder) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(holder.Blob->GetSize()));
    // Compressed blocks need the decoders, so they are set before the first read.
    holder.Blob->SetBlockExecutor(testing::TestDecoders());
    holder.Blob->SetPosition(0);
    if (!bytes.empty()) holder.Blob->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
  }
  // The locator is loaded as a copy while the page is held; the page goes back when the function
  // returns.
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
    // 4031 is the last size that gets an entry number on a shared page; from 4032 on the number is
    // -1, the mark of a large value.
    EXPECT_EQ(reference.BlobID == -1, size >= 4032) << size;
    EXPECT_EQ(Read(reference), bytes) << size;
  }
  // A large value has 32 bytes in front of its data on the first page, so 8080 + 32 = 8112 fills
  // two pages of 4056 exactly and one byte more needs a third.
  EXPECT_EQ(Locator(Write(Pattern(8080, 1))).DataPageCount, 2);
  EXPECT_EQ(Locator(Write(Pattern(8081, 1))).DataPageCount, 3);
  // A list that would not fit behind the bytes of the last data page starts a fresh page.
  const auto full = Write(Pattern(2 * 4056 - 32 - 2, 3));
  // The 8078 bytes and the 32 in front of them leave 2 bytes on the second page, fewer than one
  // four-byte page number takes. The list therefore begins at offset 0 of a new page.
  EXPECT_EQ(Locator(full).ListOffset, 0);
  EXPECT_EQ(Read(full), Pattern(2 * 4056 - 32 - 2, 3));
  EXPECT_NO_THROW(pages_.Commit(kSession)) << "every page went back";
}

TEST_F(DiskBlobManagerTest, SmallValuesSharePagesAndFreeThem) {
  std::vector<TMVRBlobReference> references;
  for (int i = 0; i < 60; ++i) references.push_back(Write(Pattern(200, static_cast<std::uint8_t>(i))));
  std::set<std::int32_t> pages;
  for (const auto& reference : references) pages.insert(reference.PageNo);
  // The two-byte entry count and 18 entries take 2 + 18 * 222 = 3998 of 4056 bytes, and a
  // nineteenth would need 4220. Sixty values so fill three pages and put the last six on a fourth.
  EXPECT_EQ(pages.size(), 4u) << "18 entries of 222 bytes per page";
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(Read(references[static_cast<std::size_t>(i)]), Pattern(200, static_cast<std::uint8_t>(i)));
  const std::int32_t first_page = references[0].PageNo;
  for (int i = 0; i < 60; ++i) {
    if (references[static_cast<std::size_t>(i)].PageNo == first_page)
      blobs_.FreeBlob(kSession, references[static_cast<std::size_t>(i)]);
  }
  // GetUsed answers -1 for a page that is not listed, which differs from a listed page with no
  // bytes used.
  EXPECT_EQ(blobs_.BlobPageIndex().GetUsed(kSession, first_page), -1) << "an emptied page leaves the index";
  EXPECT_EQ(Read(references[59]), Pattern(200, 59));
  pages_.Commit(kSession);
  EXPECT_EQ(pages_.freed.size(), 1u) << "the emptied shared page";
  const auto large = Write(Pattern(9000, 9));
  // The value is committed before it is freed, so its pages are on the medium and the freeing
  // counts them. 9000 + 32 bytes need three pages, and the list of three numbers fits on the last
  // one.
  pages_.Commit(kSession);
  blobs_.FreeBlob(kSession, large);
  pages_.Commit(kSession);
  EXPECT_EQ(pages_.freed.size(), 1u + 3) << "all three pages of the large value";
}

TEST_F(DiskBlobManagerTest, VerifyBlobPagesComparesUsedBytes) {
  for (int i = 0; i < 30; ++i) Write(Pattern(100, static_cast<std::uint8_t>(i)));
  const auto large = Write(Pattern(9000, 1));
  // The 30 entries of 122 bytes take 3660 bytes and fit on one shared page, hence the result of 1.
  EXPECT_EQ(blobs_.VerifyBlobPages(kSession), 1) << "large values are not listed";
  // The count in the index is raised by 5 without any change to the page, so the two no longer
  // agree.
  blobs_.BlobPageIndex().AddUsed(kSession, 5, Write(Pattern(10, 2)).PageNo);
  EXPECT_EQ(NativeCodeOf([&] { blobs_.VerifyBlobPages(kSession); }), project_errors::kBlobPageMalformed);
  (void)large;
}

// A new entry's number is searched upwards from the number of entries on the page until one is
// unused. A freed number is thus not always the next one given out: with 0 and 2 left, number 1 is
// passed over.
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
  EXPECT_EQ(NativeCodeOf([&] {
              blobs_.ReadBlob(kSession, missing, TMVRBlobReference{a.PageNo, 77});
            }),
            20171)
      << "a number its page does not hold is damage, not an empty value";
}

// Number 255 does not tell by itself which form a value has, so the page's contents must decide.
// The same number is tried here on a shared page and then on the first page of a large value.
TEST_F(DiskBlobManagerTest, Number255ReadsTheSmallEntry) {
  const auto reference = Write(Pattern(40, 7));
  {
    PageRef page = PageRef::Get(pages_, kSession, reference.PageNo, false, kPageTypeTableBlob);
    // The entry's number lies right behind the two-byte entry count. The page must be marked dirty
    // for the change to be kept.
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
  // Writing changes nothing on the pages yet: StoreBlobValue ties the stream's value to the record
  // buffer and clears the null flag, and WriteModifiedBlobs puts it on pages and drops the cache
  // entry.
  auto writer = blobs_.OpenBlobStream(kSession, record_, kBlobField, true, true);
  writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
  blobs_.StoreBlobValue(record_, kBlobField, writer);
  EXPECT_FALSE(TMVRBaseFieldManager::IsNull(record_, kBlobField));
  blobs_.WriteModifiedBlobs(kSession, record_);
  EXPECT_EQ(blobs_.CachedEntries(), 0u);
  pages_.Commit(kSession);

  // The second manager gets a copy of the committed pages and nothing else, so the value can come
  // only from what was committed. This is why the commit above has to come first.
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
  // Applies an edit to a committed page the way normal code would, holding the page, marking it
  // dirty and committing, so the next read finds the damage.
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
    // Besides the circular link, the first number in the list becomes -1, so the list no longer
    // starts with the value's own first page.
    std::memset(page->Data() + locator.ListOffset, 0xFF, 4);
  });
  EXPECT_EQ(NativeCodeOf([&] { Read(large); }), project_errors::kLargeBlobMalformed);
  // A page list that continues on a chained page, whose chain runs in a circle.
  const auto chained = Write(Pattern(8076, 2));
  pages_.Commit(kSession);
  const auto chained_locator = Locator(chained);
  // 8076 + 32 bytes leave four on the second page, room for exactly one number at offset 4052. The
  // second number lies on a chained page.
  ASSERT_EQ(chained_locator.ListOffset, 4056 - 4);
  EXPECT_EQ(Read(chained), Pattern(8076, 2));
  // After the one number on this page the link leads back to the same page, so following it never
  // reaches the second number's page.
  damage(chained_locator.ListPageNo,
         [&](TMVRPage* page) { page_header::SetNextPageNo(page->Header(), chained_locator.ListPageNo); });
  EXPECT_EQ(NativeCodeOf([&] { Read(chained); }), project_errors::kLargeBlobMalformed);
  // The locator starts behind the 22-byte entry header, and its data page count lies 6 bytes into
  // it.
  damage(large.PageNo, [&](TMVRPage* page) { StoreLE<std::int32_t>(page->Data() + 22 + 6, 1000); });
  EXPECT_EQ(NativeCodeOf([&] { Read(large); }), project_errors::kLargeBlobMalformed);
  damage(large.PageNo, [&](TMVRPage* page) { StoreLE<std::int64_t>(page->Data() + 6, -5); });
  EXPECT_EQ(NativeCodeOf([&] { Read(large); }), project_errors::kLargeBlobMalformed);

  const auto small = Write(Pattern(50, 1));
  pages_.Commit(kSession);
  // The first entry starts at 2, behind the entry count, and its stored size lies 6 bytes into the
  // entry. 5000 bytes cannot lie on a page of 4056.
  damage(small.PageNo, [&](TMVRPage* page) { StoreLE<std::int64_t>(page->Data() + 2 + 6, 5000); });
  EXPECT_EQ(NativeCodeOf([&] { Read(small); }), project_errors::kBlobPageMalformed);
  // The failed reads must have released their pages too, or this commit would raise an error.
  EXPECT_NO_THROW(pages_.Commit(kSession)) << "every page went back";
}

}  // namespace

// ============================================================ the read and
// write roads through record buffers, over pages that free and reuse numbers,
// and over database files of every cipher and algorithm.

namespace roads {
namespace {

using testing::NativeCodeOf;
using testing::ReadValue;
using testing::Value;
using testing::WriteValue;

constexpr std::int32_t kSession = 0;
constexpr std::int32_t kField = 1;

// A table with one uncompressed BLOB field over in-memory pages.
class BlobManagerTest : public ::testing::Test {
 protected:
  // Page size, page cache capacity and algorithm are left open for the derived fixtures. The index
  // root is committed at once, so a rollback inside a test does not take it away.
  explicit BlobManagerTest(std::uint16_t page_size = 4096, std::int32_t cache_capacity = 1000,
                           std::uint8_t algorithm = 0)
      : pages_(page_size, cache_capacity), blobs_(pages_, fields_) {
    testing::DefineBlobTable(fields_, algorithm, 1, 4096);
    blobs_.BlobPageIndex().CreateRoot(kSession);
    pages_.Commit(kSession);
  }
  // Stores `value` in a new record and commits; returns the record as read back.
  std::vector<std::uint8_t> Store(const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> record = testing::NewRecord(fields_);
    WriteValue(blobs_, kSession, record, kField, value);
    pages_.Commit(kSession);
    EXPECT_EQ(blobs_.CachedEntries(), 0u);
    return testing::FreshCopy(fields_, record);
  }
  TMVRBlobReference Ref(const std::vector<std::uint8_t>& record) const {
    return testing::ReferenceOf(fields_, record, kField);
  }
  // Looks at the stored bytes directly, so the value has to be committed before.
  TMVRBlobListLocator LocatorOf(std::int32_t first_page) {
    return TMVRBlobListLocator::Load(pages_.StoredData(first_page) + TMVRBlobListLocator::kOffset);
  }
  // Reads through a fresh copy and hands back the error code. It also checks that a failed read
  // leaves no cache entry, which would otherwise stay with no buffer to release it.
  std::int32_t ReadCode(std::vector<std::uint8_t> record) {
    record = testing::FreshCopy(fields_, record);
    std::int32_t code = NativeCodeOf([&] { ReadValue(blobs_, kSession, record, kField); });
    EXPECT_EQ(blobs_.CachedEntries(), 0u);
    return code;
  }

  // The blob manager is built from pages_ and fields_, so both are declared before it and outlive
  // it.
  testing::ReusingPageManager pages_;
  TMVRBaseFieldManager fields_;
  TMVRDiskBlobManager blobs_;
};

// ------------------------------------------------------------ geometry

TEST_F(BlobManagerTest, SmallAndLargeSplitAtPageDataSizeLess24) {
  // The limit is 4056 less the two-byte entry count and the 22-byte entry header, 4032. A value of
  // just that size would fill a shared page to the last byte, but it is stored as large already.
  ASSERT_EQ(pages_.PageDataSize(), 4056);
  const auto small = Value(4031, 1);
  const auto large = Value(4032, 2);
  auto small_record = Store(small);
  auto large_record = Store(large);
  EXPECT_GE(Ref(small_record).BlobID, 0);
  EXPECT_EQ(Ref(large_record).BlobID, -1);
  // With its 32 leading bytes the value takes 4064, which is 8 more than one page holds.
  EXPECT_EQ(LocatorOf(Ref(large_record).PageNo).DataPageCount, 2);
  EXPECT_EQ(ReadValue(blobs_, kSession, small_record, kField), small);
  EXPECT_EQ(ReadValue(blobs_, kSession, large_record, kField), large);
  blobs_.ReleaseRecordBuffer(small_record);
  blobs_.ReleaseRecordBuffer(large_record);
}

TEST_F(BlobManagerTest, LargeValuesTakeTheirPagesAndListAsLaidOut) {
  struct Case {
    std::size_t size;
    std::int32_t data_pages;
    bool list_on_fresh_page;
    std::int32_t list_offset;
  };
  // 8080 fills two pages (4024 + 4056 bytes) exactly: the list goes to a new
  // page; 8081 spills one byte onto a third page, where the list follows.
  // With 3 bytes left no number fits and a new page takes the list; with 4
  // one number fits and the list goes on on a chained page.
  const Case cases[] = {{8080, 2, true, 0},
                        {8081, 3, false, 1},
                        {4032, 2, false, 8},
                        {8077, 2, true, 0},
                        {8076, 2, false, 4052}};
  // Where the list follows the data, its offset is the number of bytes used on the last data page:
  // 8081 + 32 - 2 * 4056 = 1, and 4032 + 32 - 4056 = 8.
  for (const Case& c : cases) {
    const auto value = Value(c.size, static_cast<std::uint32_t>(c.size));
    auto record = Store(value);
    const TMVRBlobReference ref = Ref(record);
    const TMVRBlobListLocator locator = LocatorOf(ref.PageNo);
    const TMVRBlobEntryHeader header = TMVRBlobEntryHeader::Load(pages_.StoredData(ref.PageNo));
    EXPECT_EQ(header.BlobID, -1);
    EXPECT_EQ(header.StoredSize, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(header.UncompressedSize, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(locator.DataPageCount, c.data_pages) << c.size;
    EXPECT_EQ(locator.ListOffset, c.list_offset) << c.size;
    const std::int32_t list_number_pos = locator.ListOffset;
    const std::uint8_t* list = pages_.StoredData(locator.ListPageNo) + list_number_pos;
    EXPECT_EQ(LoadLE<std::int32_t>(list), ref.PageNo);
    // For 8076 bytes just the first number fits on the last data page, so the second and last one
    // is read from the start of the chained page. In the other cases the list is in one piece,
    // with four bytes for each number.
    const std::int32_t last_data_page =
        c.size == 8076 ? LoadLE<std::int32_t>(pages_.StoredData(
                             page_header::NextPageNo(pages_.StoredHeader(locator.ListPageNo))))
                       : LoadLE<std::int32_t>(list + 4 * (c.data_pages - 1));
    // A list that follows the data lies on the last data page itself; a list on a fresh page has a
    // page number that is not among the data pages.
    EXPECT_EQ(last_data_page == locator.ListPageNo, !c.list_on_fresh_page) << c.size;
    EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), value) << c.size;
    blobs_.ReleaseRecordBuffer(record);
  }
}

// A page size of 512 puts 118 page numbers on a list page: a value of 200 000
// bytes needs 424 data pages; its list starts with 24 numbers on the last
// data page and goes on over four more pages.
class SmallPageBlobManagerTest : public BlobManagerTest {
 protected:
  SmallPageBlobManagerTest() : BlobManagerTest(512, 16) {}
};

TEST_F(SmallPageBlobManagerTest, PageListContinuesOverChainedPages) {
  const auto value = Value(200000, 9);
  auto record = Store(value);
  const TMVRBlobListLocator locator = LocatorOf(Ref(record).PageNo);
  // Adding 471 before dividing rounds up: 200032 bytes are 423 full pages of 472 and 376 bytes on
  // one more.
  EXPECT_EQ(locator.DataPageCount, (200000 + 32 + 471) / 472);
  std::int32_t list_pages = 0;
  // The first page of the chain is also the last data page, which leaves four pages that hold
  // nothing but page numbers. A next page number of -1 ends the chain.
  for (std::int32_t p = locator.ListPageNo; p != -1; p = page_header::NextPageNo(pages_.StoredHeader(p)))
    ++list_pages;
  EXPECT_EQ(list_pages, 5);
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), value);
  blobs_.ReleaseRecordBuffer(record);
}

TEST_F(SmallPageBlobManagerTest, ManySmallValuesShareThePagesTheIndexOffers) {
  std::vector<std::vector<std::uint8_t>> values;
  std::vector<std::vector<std::uint8_t>> records;
  std::set<std::int32_t> pages_used;
  for (int i = 0; i < 300; ++i) {
    values.push_back(Value(static_cast<std::size_t>(i % 97), static_cast<std::uint32_t>(i)));
    // An empty value makes the field NULL and takes no entry, so the sizes of 0, at i = 0, 97, 194
    // and 291, become one byte to keep each record on a page.
    if (values.back().empty()) values.back().push_back(1);
    records.push_back(Store(values.back()));
    pages_used.insert(Ref(records.back()).PageNo);
  }
  EXPECT_LT(pages_used.size(), 150u);
  std::int64_t used = 0;
  for (std::int32_t p : pages_used) {
    const std::int32_t listed = blobs_.BlobPageIndex().GetUsed(kSession, p);
    PageRef page = PageRef::Get(pages_, kSession, p, true, kPageTypeTableBlob);
    // The offset asked for with the entry count is the one just behind the last entry. Less the
    // two bytes of the count itself, it is the space the entries take, which is what the index
    // lists.
    TMVRSmallBlobPage blob_page(page);
    EXPECT_EQ(listed, blob_page.EntryAt(blob_page.BlobEntryCount()) - 2) << p;
    used += listed;
  }
  std::int64_t expected = 0;
  // Each entry costs its 22-byte header and the value. If the sum over the pages matches, no entry
  // is missing from the index and none is counted twice.
  for (const auto& v : values) expected += 22 + static_cast<std::int64_t>(v.size());
  EXPECT_EQ(used, expected);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(ReadValue(blobs_, kSession, records[i], kField), values[i]) << i;
    blobs_.ReleaseRecordBuffer(records[i]);
  }
}

// ------------------------------------------------------------ freeing and reuse

TEST_F(BlobManagerTest, FreeingSmallValuesKeepsTheOthersAndDropsAnEmptyPage) {
  auto a = Store(Value(100, 1));
  auto b = Store(Value(200, 2));
  auto c = Store(Value(300, 3));
  const std::int32_t page = Ref(a).PageNo;
  ASSERT_EQ(Ref(b).PageNo, page);
  ASSERT_EQ(Ref(c).PageNo, page);
  // Three headers of 22 bytes and 600 bytes of data make 666; without the second value 444 must be
  // left.
  EXPECT_EQ(blobs_.BlobPageIndex().GetUsed(kSession, page), 3 * 22 + 600);

  blobs_.DeleteBlobs(kSession, b);
  // Deleting also resets the record's reference, so the buffer no longer names an entry that may
  // be given to another value.
  EXPECT_EQ(Ref(b), (TMVRBlobReference{-1, -1}));
  pages_.Commit(kSession);
  EXPECT_EQ(blobs_.BlobPageIndex().GetUsed(kSession, page), 2 * 22 + 400);
  EXPECT_EQ(ReadValue(blobs_, kSession, a, kField), Value(100, 1));
  EXPECT_EQ(ReadValue(blobs_, kSession, c, kField), Value(300, 3));
  blobs_.ReleaseRecordBuffer(a);
  blobs_.ReleaseRecordBuffer(c);

  // The freed room is offered again.
  auto d = Store(Value(150, 4));
  EXPECT_EQ(Ref(d).PageNo, page);
  EXPECT_EQ(Ref(d).BlobID, 3);  // entries 0 and 2 are there: counting starts at 2

  // The page is freed with its last entry and not before, and it appears among the freed pages
  // once.
  for (auto* r : {&a, &c, &d}) blobs_.DeleteBlobs(kSession, *r);
  pages_.Commit(kSession);
  EXPECT_EQ(pages_.freed, std::vector<std::int32_t>{page});
  EXPECT_EQ(blobs_.BlobPageIndex().GetUsed(kSession, page), -1);
}

TEST_F(SmallPageBlobManagerTest, FreeingALargeValueFreesEveryPageOnceAndTheyAreReused) {
  // The middle size, 912, makes 944 with its 32 leading bytes and fills two pages of 472 exactly,
  // so its list has a page of its own that must be freed as well.
  for (std::size_t size : {std::size_t{9000}, std::size_t{944 - 32}, std::size_t{200000}}) {
    pages_.freed.clear();
    auto record = Store(Value(size, 5));
    const TMVRBlobListLocator locator = LocatorOf(Ref(record).PageNo);
    blobs_.DeleteBlobs(kSession, record);
    pages_.Commit(kSession);
    // A page that was freed twice would make the set smaller than the list.
    std::set<std::int32_t> unique(pages_.freed.begin(), pages_.freed.end());
    EXPECT_EQ(unique.size(), pages_.freed.size()) << size;
    EXPECT_GE(static_cast<std::int32_t>(pages_.freed.size()), locator.DataPageCount) << size;
    // The largest value has four list pages beside its data pages, and the other two sizes have
    // fewer, so no more than four may come on top.
    EXPECT_LE(static_cast<std::int32_t>(pages_.freed.size()), locator.DataPageCount + 4) << size;
    // Storing the same size again takes the freed pages, not new ones.
    const std::int32_t next = pages_.next_page_no;
    auto again = Store(Value(size, 6));
    EXPECT_EQ(pages_.next_page_no, next) << size;
    EXPECT_EQ(ReadValue(blobs_, kSession, again, kField), Value(size, 6));
    blobs_.ReleaseRecordBuffer(again);
    blobs_.DeleteBlobs(kSession, again);
    pages_.Commit(kSession);
  }
}

TEST_F(BlobManagerTest, AnEmptiedPageLeavesTheIndexWhateverCountItHad) {
  auto record = Store(Value(100, 1));
  const std::int32_t page = Ref(record).PageNo;
  // The index overstates the page's use: a page it keeps listing after the
  // page is freed would be offered again to later values.
  blobs_.BlobPageIndex().AddUsed(kSession, 50, page);
  pages_.Commit(kSession);
  blobs_.DeleteBlobs(kSession, record);
  EXPECT_EQ(blobs_.BlobPageIndex().GetUsed(kSession, page), -1);
  pages_.Commit(kSession);
  EXPECT_EQ(pages_.freed, std::vector<std::int32_t>{page});
}

TEST_F(BlobManagerTest, EmptyBlobsFreesEveryValueAndOrphanPagesThenEmptiesTheIndex) {
  std::vector<std::vector<std::uint8_t>> records;
  // The sizes run from 300 to 13600: the first six values go to shared pages and the other
  // fourteen are large, so both ways of freeing are used.
  for (int i = 0; i < 20; ++i) records.push_back(Store(Value(static_cast<std::size_t>(300 + i * 700), i)));
  // An entry no record names any more.
  auto orphan = Store(Value(50, 99));
  const std::int32_t orphan_page = Ref(orphan).PageNo;
  std::set<std::int32_t> live;
  // Collects the committed BLOB pages by their type, whether or not a record leads to them. The
  // index's own pages have another type and stay out.
  for (const auto& [page_no, bytes] : pages_.medium) {
    if (page_header::Type(bytes.data()) == kPageTypeTableBlob) live.insert(page_no);
  }
  // The callback passes over the records it is given, and the orphan is not among them. Its page
  // can be found through the index only, which must therefore be emptied after the orphan pages
  // are freed.
  blobs_.EmptyBlobs(kSession, [&](std::int32_t, const TMVRRecordBufferVisitor& visit) {
    for (auto& r : records) visit(r);
  });
  pages_.Commit(kSession);
  EXPECT_EQ(std::set<std::int32_t>(pages_.freed.begin(), pages_.freed.end()), live);
  EXPECT_TRUE(live.contains(orphan_page));
  TMVRKeyPath path;
  EXPECT_FALSE(blobs_.BlobPageIndex().First(kSession, path));
}

// ------------------------------------------------------------ the cache

class TinyCacheBlobManagerTest : public BlobManagerTest {
 protected:
  // With room for a single page in the page cache, reading a value again means reading its pages
  // again. The read counter then shows whether a cached copy of the value was used.
  TinyCacheBlobManagerTest() : BlobManagerTest(4096, 1) {}
};

TEST_F(TinyCacheBlobManagerTest, ReadingAFieldTwiceReadsThePagesOnce) {
  // Opened to spill, a value is read into the record buffer's cache entry.
  constexpr bool kMaySpill = false;
  const auto value = Value(30000, 3);
  auto record = Store(value);
  pages_.reads = 0;
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField, kMaySpill), value);
  const int first = pages_.reads;
  // 30000 + 32 bytes take eight pages of 4056. Index or list reads may add to that, so eight is a
  // lower bound.
  EXPECT_GE(first, 8);
  EXPECT_EQ(blobs_.CachedEntries(), 1u);
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField, kMaySpill), value);
  EXPECT_EQ(pages_.reads, first);
  // Kept in memory, the cached entry is used as well.
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), value);
  EXPECT_EQ(pages_.reads, first);

  // Another buffer of the same record has no entry of its own yet.
  auto other = testing::FreshCopy(fields_, record);
  EXPECT_EQ(ReadValue(blobs_, kSession, other, kField, kMaySpill), value);
  EXPECT_GT(pages_.reads, first);
  EXPECT_EQ(blobs_.CachedEntries(), 2u);
  // Two buffers still hold entries at this point, which the check reports as an error.
  EXPECT_EQ(NativeCodeOf([&] { blobs_.CheckCacheReleased(); }), 20150);

  // The copy keeps the cache handle that the next call releases in the original buffer.
  const auto stale = record;
  blobs_.ReleaseCachedBlob(record, kField, false);
  EXPECT_EQ(blobs_.CachedEntries(), 1u);
  // The released handle is never honoured again, even from a stale copy.
  TMVRBlobCacheEntry* entry = nullptr;
  // The stale copy still yields the right page reference, but no entry. Honouring the old handle
  // could lead to an entry that is gone or belongs to another buffer.
  EXPECT_EQ(blobs_.GetReference(stale, kField, &entry), Ref(record));
  EXPECT_EQ(entry, nullptr);
  blobs_.ReleaseRecordBuffer(other);
  blobs_.CheckCacheReleased();
}

TEST_F(TinyCacheBlobManagerTest, AValueKeptInMemoryGoesFromItsPagesStraightIntoTheStream) {
  const auto value = Value(30000, 4);
  auto record = Store(value);
  pages_.reads = 0;
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), value);
  // No second copy waits in a cache entry; a second open reads the pages again.
  EXPECT_EQ(blobs_.CachedEntries(), 0u);
  const int first = pages_.reads;
  EXPECT_GE(first, 8);
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), value);
  // Twice the reads is the price of holding no second copy of the value: each open goes to the
  // pages.
  EXPECT_EQ(pages_.reads, 2 * first);
  blobs_.CheckCacheReleased();
}

TEST_F(BlobManagerTest, ModifiedEntriesStayUnlessForcedAndPostReplacesTheOldValue) {
  auto record = Store(Value(500, 1));
  const TMVRBlobReference old_ref = Ref(record);
  auto stream = blobs_.OpenBlobStream(kSession, record, kField, true, true);
  const auto replacement = Value(6000, 2);
  stream.Blob->Write(replacement.data(), static_cast<std::int32_t>(replacement.size()));
  blobs_.StoreBlobValue(record, kField, stream);
  // The last argument is false, so the entry is not forced out. It holds the only copy of the new
  // value until WriteModifiedBlobs has run, and dropping it here would lose that value.
  blobs_.ReleaseCachedBlob(record, kField, false);
  EXPECT_EQ(blobs_.CachedEntries(), 1u);
  // Reading before the post sees the new value from the cache.
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), replacement);
  blobs_.WriteModifiedBlobs(kSession, record);
  pages_.Commit(kSession);
  EXPECT_EQ(blobs_.CachedEntries(), 0u);
  EXPECT_EQ(Ref(record).BlobID, -1);
  // The old value was the only one on its shared page, so once it is replaced the page must be
  // gone from the index.
  EXPECT_EQ(blobs_.BlobPageIndex().GetUsed(kSession, old_ref.PageNo), -1);
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), replacement);

  // An empty value makes the field NULL and frees the stored one.
  auto empty = blobs_.OpenBlobStream(kSession, record, kField, true, true);
  blobs_.StoreBlobValue(record, kField, empty);
  EXPECT_TRUE(TMVRBaseFieldManager::IsNull(record, kField));
  // The field is already NULL in the buffer, but the stored value is freed only here, when the
  // modified fields are written.
  blobs_.WriteModifiedBlobs(kSession, record);
  pages_.Commit(kSession);
  EXPECT_EQ(Ref(record), (TMVRBlobReference{-1, -1}));
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField).size(), 0u);
}

class CompressedBlobManagerTest : public BlobManagerTest {
 protected:
  CompressedBlobManagerTest() : BlobManagerTest(4096, 1000, 1) {}
};

TEST_F(CompressedBlobManagerTest, AValueCutBackStoresOnlyTheBlocksItStillNames) {
  const auto value = Value(3 * 4096, 6);
  auto record = testing::NewRecord(fields_);
  TMVRBlobStreamHolder stream = blobs_.OpenBlobStream(kSession, record, kField, true, true);
  stream.Blob->Write(value.data(), static_cast<std::int32_t>(value.size()));
  // Cut at a block boundary: the third record stays in the raw stream, unnamed.
  stream.Blob->SetSize64(2 * 4096);
  const auto& headers = stream.Blob->BlockHeaders();
  ASSERT_EQ(headers.Count(), 2);
  // The end of the second block's record is its position plus its size. The raw stream is longer,
  // because cutting the value back does not cut the stream.
  const std::int64_t named = headers.Position(1) + headers.Header(1).RecordSize;
  ASSERT_LT(named, stream.Raw->Size());
  blobs_.StoreBlobValue(record, kField, stream);
  TMVRBlobDataInfo info;
  // The sizes are taken before anything is written to pages, so they describe the cache entry. The
  // bytes behind the second record must be missing already at this point.
  blobs_.ReadBlobData(kSession, record, info, kField);
  EXPECT_EQ(info.StoredSize, named);
  EXPECT_EQ(info.BlockCount, 2);
  EXPECT_EQ(info.UncompressedSize, 2 * 4096);
  blobs_.WriteModifiedBlobs(kSession, record);
  pages_.Commit(kSession);
  auto fresh = testing::FreshCopy(fields_, record);
  EXPECT_EQ(ReadValue(blobs_, kSession, fresh, kField),
            std::vector<std::uint8_t>(value.begin(), value.begin() + 8192));
  blobs_.ReleaseRecordBuffer(fresh);
}

TEST_F(BlobManagerTest, ReadBlobDataHandsOutTheCachedBytes) {
  const auto value = Value(1234, 8);
  auto record = Store(value);
  TMVRBlobDataInfo info;
  // The pointer leads into the cache entry, so it may be used only until the record buffer is
  // released below.
  const std::uint8_t* data = blobs_.ReadBlobData(kSession, record, info, kField);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + info.StoredSize), value);
  EXPECT_EQ(info.UncompressedSize, 1234);
  EXPECT_EQ(info.BlockCount, 0);
  blobs_.ReleaseRecordBuffer(record);

  auto null_record = testing::NewRecord(fields_);
  // A NULL field gives a null pointer and a stored size of 0 without an error, while a reference
  // of {0, 0} in the field is an error of its own.
  EXPECT_EQ(blobs_.ReadBlobData(kSession, null_record, info, kField), nullptr);
  EXPECT_EQ(info.StoredSize, 0);
  testing::SetReference(fields_, null_record, kField, {0, 0});
  EXPECT_EQ(NativeCodeOf([&] { blobs_.ReadBlobData(kSession, null_record, info, kField); }), 20291);
}

// ------------------------------------------------------------ opening streams

TEST_F(BlobManagerTest, NullFieldsAndMissingBuffersOpenEmptyValues) {
  auto record = testing::NewRecord(fields_);
  auto stream = blobs_.OpenBlobStream(kSession, record, kField, false, true);
  EXPECT_EQ(stream.Blob->Size(), 0);
  auto no_buffer = blobs_.OpenBlobStream(kSession, {}, kField, false, true);
  EXPECT_EQ(no_buffer.Blob->Size(), 0);
  TMVRBLOBStreamDescriptor descriptor;
  // The descriptor starts with values other than zero, so the test sees that a NULL field resets
  // it and does not just leave it alone.
  descriptor.BlockCount = 5;
  descriptor.UncompressedSize = 5;
  TMVRMemoryStream sink;
  blobs_.ReadBlobIntoStream(kSession, record, sink, descriptor, kField);
  EXPECT_EQ(descriptor.BlockCount, 0);
  EXPECT_EQ(descriptor.UncompressedSize, 0);
  EXPECT_EQ(sink.Size(), 0);
}

TEST_F(BlobManagerTest, OpeningRefusesWhatCannotBeRead) {
  auto record = testing::NewRecord(fields_);
  // Both pairs stand for no stored value. In a field that is not NULL this is an error and not an
  // empty value.
  for (TMVRBlobReference none : {TMVRBlobReference{0, 0}, TMVRBlobReference{-1, -1}}) {
    testing::SetReference(fields_, record, kField, none);
    EXPECT_EQ(ReadCode(record), 20162);
  }
  // Neither field 0 nor field 7 is the table's BLOB field, and both are refused with the same code
  // before any page is looked at.
  EXPECT_EQ(NativeCodeOf([&] { blobs_.OpenBlobStream(kSession, record, 0, false, true); }),
            project_errors::kValueOutOfRange);
  EXPECT_EQ(NativeCodeOf([&] { blobs_.OpenBlobStream(kSession, record, 7, false, true); }),
            project_errors::kValueOutOfRange);
  // One byte less than the layout asks for is enough to be refused.
  std::vector<std::uint8_t> short_record(record.begin(), record.end() - 1);
  EXPECT_EQ(NativeCodeOf([&] { blobs_.OpenBlobStream(kSession, short_record, kField, false, true); }),
            project_errors::kRecordBufferTooSmall);
  // This comes last because it changes the field definition that the checks above depend on. A
  // block size of 0 would leave a writer without a length to cut blocks by.
  fields_.FieldDefs().Field(kField).BlobBlockSize = 0;
  EXPECT_EQ(NativeCodeOf([&] { blobs_.OpenBlobStream(kSession, record, kField, true, true); }), 20149);
}

TEST_F(BlobManagerTest, ANegativeSizeIsRefusedAndReleasesTheEntry) {
  auto record = Store(Value(100, 1));
  // The uncompressed size lies 14 bytes into the entry, which starts behind the two-byte count.
  // The stored size stays right, so the entry is found and the negative size alone is refused.
  StoreLE<std::int64_t>(pages_.StoredData(Ref(record).PageNo) + 2 + 14, -5);
  EXPECT_EQ(ReadCode(record), 20248);
}

TEST_F(BlobManagerTest, TheTemporaryFlagKeepsLargeCopiesInMemory) {
  const auto value = Value(3 << 20, 4);
  auto record = Store(value);
  // The value has 3 MiB. The last argument decides where the raw bytes are kept, in memory or not,
  // while the size of the value is the same both ways.
  for (bool in_memory : {false, true}) {
    auto stream = blobs_.OpenBlobStream(kSession, record, kField, false, in_memory);
    EXPECT_EQ(stream.Raw->InMemory(), in_memory);
    EXPECT_EQ(stream.Blob->Size(), static_cast<std::int64_t>(value.size()));
  }
  blobs_.ReleaseRecordBuffer(record);
}

TEST_F(BlobManagerTest, IndexRootTravelsInTheMetadataStream) {
  TMVRMemoryStream stream;
  blobs_.SaveIndexRoot(stream);
  // The root's page number is all that is saved, as four bytes. A stream with three bytes cannot
  // supply it and raises the error checked at the end.
  EXPECT_EQ(stream.Size(), 4);
  TMVRDiskBlobManager other(pages_, fields_);
  stream.SetPosition(0);
  other.LoadIndexRoot(stream);
  EXPECT_EQ(other.BlobPageIndex().RootPageNo(), blobs_.BlobPageIndex().RootPageNo());
  TMVRMemoryStream short_stream;
  short_stream.Write("\1\2\3", 3);
  short_stream.SetPosition(0);
  EXPECT_EQ(NativeCodeOf([&] { other.LoadIndexRoot(short_stream); }), project_errors::kReadPageIndexRoots);
}

TEST_F(BlobManagerTest, AnIndexThatOverstatesTheRoomRaisesPageFull) {
  auto first = Store(Value(3000, 1));
  const std::int32_t page = Ref(first).PageNo;
  // The entry takes 3022 bytes, so the index now says 1022. By that count another 2022 bytes fit,
  // but the page's free space starts at 2 + 3022 = 3024, and 3024 + 2022 = 5046 is beyond 4056.
  blobs_.BlobPageIndex().SubtractUsed(kSession, 2000, page);
  auto record = testing::NewRecord(fields_);
  try {
    WriteValue(blobs_, kSession, record, kField, Value(2000, 2));
    FAIL() << "no error";
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 20290);
    EXPECT_NE(e.Message().find("BlobCount=1, BlobOffset=3024, BlobSize=2022, PageDataSize=4056, "
                               "SizeInBlobPageIndex=1022"),
              std::string::npos)
        << e.Message();
  }
  // The failed write leaves changes in the session and a modified entry in the cache. The rollback
  // drops the first and releasing the buffer the second.
  pages_.Rollback(kSession);
  blobs_.ReleaseRecordBuffer(record);
}

// ------------------------------------------------------------ number 255

class AmbiguousNumberTest : public BlobManagerTest {
 protected:
  // Renumbers the only entry of a shared page to 255.
  std::vector<std::uint8_t> SmallEntry255(const std::vector<std::uint8_t>& value) {
    auto record = Store(value);
    // The number is changed both on the page and in the record's reference, so they still match.
    // The stored value has to be the first on its page, because the offset is that of the first
    // entry.
    StoreLE<std::int16_t>(pages_.StoredData(Ref(record).PageNo) + 2, 255);
    testing::SetReference(fields_, record, kField, {Ref(record).PageNo, 255});
    return record;
  }
  // Deletes the record's value and commits; the number of pages freed.
  std::size_t PagesFreedByDeleting(std::vector<std::uint8_t>& record) {
    // Releasing first drops what the reads before have cached, so the deletion has to work out the
    // value's form from its page again. The count includes what was freed earlier in the test, so
    // a test calls this once.
    blobs_.ReleaseRecordBuffer(record);
    blobs_.DeleteBlobs(kSession, record);
    pages_.Commit(kSession);
    return pages_.freed.size();
  }
};

TEST_F(AmbiguousNumberTest, ASharedEntry255ReadsAsSmall) {
  const auto value = Value(700, 1);
  auto record = SmallEntry255(value);
  EXPECT_FALSE(blobs_.LooksLarge(kSession, Ref(record)));
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), value);
  EXPECT_EQ(PagesFreedByDeleting(record), 1u);
}

TEST_F(AmbiguousNumberTest, ALargeValueUnder255ReadsAsLarge) {
  const auto value = Value(20000, 2);
  auto record = Store(value);
  testing::SetReference(fields_, record, kField, {Ref(record).PageNo, 255});
  EXPECT_TRUE(blobs_.LooksLarge(kSession, Ref(record)));
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), value);
  // 20000 + 32 bytes take five pages, and the list fits on the last one. Taken for a shared entry,
  // the value would have given back one page at most.
  EXPECT_EQ(PagesFreedByDeleting(record), 5u);
}

TEST_F(AmbiguousNumberTest, WhenTheLikelyFormFailsTheOtherIsTried) {
  // Read as a large value's first page, a shared page with one entry of 700
  // stored bytes claims 700 x 65536 stored bytes (the entry's size shifted by
  // two bytes); value bytes 4..7 land on DataPageCount and 0..1 on the list
  // page. With a count of 11311 the page looks large, its list page 0 does
  // not exist, and the small entry is read instead.
  auto value = Value(700, 3);
  std::fill_n(value.begin(), 4, std::uint8_t{0});
  // The count has to agree with the claimed size for the page to look large: (700 * 65536 + 32) /
  // 4056 is about 11310.5, which rounds up to 11311.
  StoreLE<std::int32_t>(value.data() + 4, 11311);
  auto record = SmallEntry255(value);
  // The first guess is wrong on purpose here, so the right value below can only come from trying
  // the other form after the first has failed.
  EXPECT_TRUE(blobs_.LooksLarge(kSession, Ref(record)));
  EXPECT_EQ(ReadValue(blobs_, kSession, record, kField), value);
  // Freeing resolves the number the same way.
  EXPECT_EQ(PagesFreedByDeleting(record), 1u);
}

TEST_F(AmbiguousNumberTest, LooksLargeIsFalseOnAnyError) {
  // One page does not exist and the other number is negative. The question is still answered with
  // false, so a caller need not be ready for an error.
  EXPECT_FALSE(blobs_.LooksLarge(kSession, {9999, 255}));
  EXPECT_FALSE(blobs_.LooksLarge(kSession, {-5, 255}));
}

// ------------------------------------------------------------ damaged large values

TEST_F(BlobManagerTest, DamagedLargeValuesRaiseExactCodes) {
  const auto value = Value(20000, 7);  // 5 data pages, list on the last one
  struct Case {
    const char* name;
    std::function<void(TMVRBlobReference, TMVRBlobListLocator)> damage;
    std::int32_t code;
  };
  const std::int32_t index_root = blobs_.BlobPageIndex().RootPageNo();
  // Gives the address of the i-th page number in the list, which holds as long as the list lies on
  // one page, as it does for five pages.
  auto list_entry = [&](TMVRBlobListLocator l, int i) {
    return pages_.StoredData(l.ListPageNo) + l.ListOffset + 4 * i;
  };
  const Case cases[] = {
      {"negative stored size",
       [&](TMVRBlobReference r, TMVRBlobListLocator) {
         StoreLE<std::int64_t>(pages_.StoredData(r.PageNo) + 6, -1);
       },
       project_errors::kLargeBlobMalformed},
      {"stored size beyond the pages",
       [&](TMVRBlobReference r, TMVRBlobListLocator) {
         // 5 * 4056 bytes and the 32 in front of them need a sixth page, but the locator names
         // five.
         StoreLE<std::int64_t>(pages_.StoredData(r.PageNo) + 6, 5 * 4056);
       },
       project_errors::kLargeBlobMalformed},
      {"huge stored size",
       [&](TMVRBlobReference r, TMVRBlobListLocator) {
         // Adding the 32 leading bytes to this size overflows 64 bits, so the size has to be
         // refused without relying on that sum.
         StoreLE<std::int64_t>(pages_.StoredData(r.PageNo) + 6, INT64_MAX);
       },
       project_errors::kLargeBlobMalformed},
      {"list offset past the page",
       [&](TMVRBlobReference r, TMVRBlobListLocator l) {
         // The page has 4056 data bytes, so this offset is one beyond its end.
         l.ListOffset = 4057;
         l.Store(pages_.StoredData(r.PageNo) + 22);
       },
       project_errors::kLargeBlobMalformed},
      {"list page number -1",
       [&](TMVRBlobReference r, TMVRBlobListLocator l) {
         l.ListPageNo = -1;
         l.Store(pages_.StoredData(r.PageNo) + 22);
       },
       10471},
      {"list chain ends early",
       [&](TMVRBlobReference r, TMVRBlobListLocator l) {
         // A size and page count that agree, with more numbers than the list holds.
         StoreLE<std::int64_t>(pages_.StoredData(r.PageNo) + 6, 2000 * 4056 - 132);
         // The size is chosen to agree with this count: with the 32 leading bytes it is 100 short
         // of 2000 full pages and rounds up to 2000. The read thus gets past that comparison and
         // fails only where the chain ends.
         l.DataPageCount = 2000;
         l.Store(pages_.StoredData(r.PageNo) + 22);
       },
       10471},
      {"two thousand million data pages claimed",
       [&](TMVRBlobReference r, TMVRBlobListLocator l) {
         // Only numbers really read may take memory: the list ends after 62.
         StoreLE<std::int64_t>(pages_.StoredData(r.PageNo) + 6, std::int64_t{INT32_MAX} * 4056 - 132);
         // The last data page uses 20032 - 4 * 4056 = 3808 bytes, so 248 are left for 62 numbers.
         // Reserving space for the claimed count up front would ask for gigabytes.
         l.DataPageCount = INT32_MAX;
         l.Store(pages_.StoredData(r.PageNo) + 22);
       },
       10471},
      {"page count disagrees with the stored size",
       [&](TMVRBlobReference r, TMVRBlobListLocator l) {
         // The stored size still stands for five pages, so the contradiction shows before the list
         // is followed.
         l.DataPageCount = 2000;
         l.Store(pages_.StoredData(r.PageNo) + 22);
       },
       project_errors::kLargeBlobMalformed},
      {"list chain loops",
       [&](TMVRBlobReference r, TMVRBlobListLocator l) {
         StoreLE<std::int64_t>(pages_.StoredData(r.PageNo) + 6, 2000 * 4056 - 132);
         l.DataPageCount = 2000;
         l.Store(pages_.StoredData(r.PageNo) + 22);
         // Size and count agree again, so what must be noticed is the chain that returns to its
         // own page after 62 numbers.
         page_header::SetNextPageNo(pages_.StoredHeader(l.ListPageNo), l.ListPageNo);
       },
       project_errors::kLargeBlobMalformed},
      {"list on a tree page",
       [&](TMVRBlobReference r, TMVRBlobListLocator l) {
         // The index root exists but has another page type, so the type check raises the error,
         // not the page lookup.
         l.ListPageNo = index_root;
         l.Store(pages_.StoredData(r.PageNo) + 22);
       },
       20153},
      {"list on a missing page",
       [&](TMVRBlobReference r, TMVRBlobListLocator l) {
         l.ListPageNo = 5000;
         l.Store(pages_.StoredData(r.PageNo) + 22);
       },
       20299},
      {"data page is a tree page",
       [&](TMVRBlobReference, TMVRBlobListLocator l) { StoreLE<std::int32_t>(list_entry(l, 2), index_root); },
       20153},
      {"data page number -3",
       [&](TMVRBlobReference, TMVRBlobListLocator l) { StoreLE<std::int32_t>(list_entry(l, 2), -3); }, 10471},
      {"list does not start at the first page",
       [&](TMVRBlobReference, TMVRBlobListLocator l) {
         // The number written here differs from the value's first page, which the list has to
         // begin with.
         StoreLE<std::int32_t>(list_entry(l, 0), LoadLE<std::int32_t>(list_entry(l, 1)) + 100);
       },
       project_errors::kLargeBlobMalformed},
      {"list names a page twice",
       [&](TMVRBlobReference, TMVRBlobListLocator l) {
         // The fourth number repeats the second. Freeing by such a list would free one page twice
         // and leave another behind.
         StoreLE<std::int32_t>(list_entry(l, 3), LoadLE<std::int32_t>(list_entry(l, 1)));
       },
       project_errors::kLargeBlobMalformed},
      {"first page is a tree page",
       [&](TMVRBlobReference r, TMVRBlobListLocator) {
         page_header::SetType(pages_.StoredHeader(r.PageNo), kTableIndexPageType);
       },
       20153},
  };
  // Each case stores a value of its own, so damage left by an earlier case is not read again. The
  // index root is never altered, just pointed to.
  for (const Case& c : cases) {
    auto record = Store(value);
    const TMVRBlobReference ref = Ref(record);
    const TMVRBlobListLocator locator = LocatorOf(ref.PageNo);
    ASSERT_EQ(locator.DataPageCount, 5);
    c.damage(ref, locator);
    EXPECT_EQ(ReadCode(record), c.code) << c.name;
    // Freeing a damaged value fails the same way and marks no page for freeing.
    EXPECT_EQ(NativeCodeOf([&] { blobs_.DeleteBlobs(kSession, record); }), c.code) << c.name;
    // A free that gave up halfway would leave some pages marked. The list therefore has to be
    // checked in full before the first page is freed.
    EXPECT_FALSE(pages_.HasPendingChanges(kSession)) << c.name;
  }
}

TEST_F(BlobManagerTest, DamagedSharedEntriesRaiseExactCodes) {
  auto record = Store(Value(300, 1));
  const TMVRBlobReference ref = Ref(record);
  // The page holds a single entry, so a search for number 4 ends without a match. That is a
  // different error from a page whose contents make no sense.
  testing::SetReference(fields_, record, kField, {ref.PageNo, 4});
  EXPECT_EQ(ReadCode(record), 20171);
  // A count beyond the page fails the walk to a number further on.
  StoreLE<std::uint16_t>(pages_.StoredData(ref.PageNo), 400);
  EXPECT_EQ(ReadCode(record), project_errors::kBlobPageMalformed);
  testing::SetReference(fields_, record, kField, ref);
  // The count is put right first, so the next error comes from the entry's size alone.
  StoreLE<std::uint16_t>(pages_.StoredData(ref.PageNo), 1);
  StoreLE<std::int64_t>(pages_.StoredData(ref.PageNo) + 2 + 6, 5000);
  EXPECT_EQ(ReadCode(record), project_errors::kBlobPageMalformed);
  // Page 7777 was never added, so the error is that of a missing page and not of a missing entry.
  testing::SetReference(fields_, record, kField, {7777, 0});
  EXPECT_EQ(ReadCode(record), 20299);
}

// ------------------------------------------------------------ every algorithm, encrypted and plain

struct FileCase {
  int cipher_id;  // -1: plain file
  std::uint8_t algorithm;
  std::uint8_t mode;
};

// Gives names such as plain_alg0 and cipher5_alg1. The mode is not part of the name, and
// GoogleTest needs distinct names, so two cases must not differ in the mode alone.
std::string FileCaseName(const ::testing::TestParamInfo<FileCase>& info) {
  return (info.param.cipher_id < 0 ? std::string("plain") : "cipher" + std::to_string(info.param.cipher_id)) +
         "_alg" + std::to_string(info.param.algorithm);
}

class BlobFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(BlobFileTest, ValuesSmallAndLargeReadBackAfterReopening) {
  const FileCase& p = GetParam();
  testing::ScratchDir dir;
  const std::string path = dir.File("blobs.mvr");
  const TMVRPassword password =
      p.cipher_id < 0 ? TMVRPassword{} : TMVRPassword{"blob-pass", static_cast<std::uint8_t>(p.cipher_id)};
  DatabaseCatalog::CreateDatabase(path, password, {4096, 8, 10});
  // The PPM coder is slow; the shared and multi-page paths need no megabytes.
  const bool sanitized = std::getenv("MVR_SANITIZED_RUN") != nullptr;
  std::vector<std::vector<std::uint8_t>> values;
  // These 40 values have 30 to 1473 bytes, short enough to share pages; the sizes that follow run
  // to many pages.
  for (int i = 0; i < 40; ++i) values.push_back(Value(static_cast<std::size_t>(30 + i * 37), i));
  for (std::size_t size : {std::size_t{5000}, std::size_t{150000},
                           (sanitized || p.algorithm == 3) ? std::size_t{300000} : 1200000}) {
    values.push_back(Value(size, static_cast<std::uint32_t>(size)));
  }
  std::vector<std::vector<std::uint8_t>> records;
  std::int32_t index_root = -1;
  {
    // The catalog lives in its own block and is closed before the file is opened again, so the
    // second half can find only what was committed.
    DatabaseCatalog catalog(path, password, false);
    TMVRBaseFieldManager fields;
    testing::DefineBlobTable(fields, p.algorithm, p.mode, 65536);
    TMVRDiskBlobManager blobs(catalog.PageManager(), fields);
    blobs.BlobPageIndex().CreateRoot(kSession);
    for (const auto& v : values) {
      records.push_back(testing::NewRecord(fields));
      WriteValue(blobs, kSession, records.back(), kField, v);
    }
    catalog.PageManager().Commit(kSession);
    // The catalog is not told about this index, so its root is carried over by hand and set in the
    // second manager.
    index_root = blobs.BlobPageIndex().RootPageNo();
    blobs.CheckCacheReleased();
  }
  // The password is given with cipher 0, whichever cipher the file was created with. The values
  // still read back, so the text is all that opening needs from the caller.
  DatabaseCatalog catalog(path, TMVRPassword{password.text, 0}, true);
  TMVRBaseFieldManager fields;
  testing::DefineBlobTable(fields, p.algorithm, p.mode, 65536);
  TMVRDiskBlobManager blobs(catalog.PageManager(), fields);
  blobs.BlobPageIndex().SetRoot(index_root);
  std::set<std::int32_t> small_pages;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The fresh copy carries the page reference over without the cache handle of the first
    // manager, which means nothing to this one.
    auto record = testing::FreshCopy(fields, records[i]);
    const TMVRBlobReference ref = testing::ReferenceOf(fields, record, kField);
    if (ref.BlobID >= 0) small_pages.insert(ref.PageNo);
    EXPECT_EQ(ReadValue(blobs, kSession, record, kField), values[i]) << i;
    blobs.ReleaseRecordBuffer(record);
  }
  // Even uncompressed, the 40 short values and their headers take 30940 bytes, about eight pages.
  // A page for each value would break this limit.
  EXPECT_LT(small_pages.size(), 20u);
  EXPECT_GE(small_pages.size(), 1u);
}

// Makes twelve cases: four plain ones, one per algorithm, and eight ciphers that go through the
// algorithms twice, so cipher 5 runs with algorithm 1. The two groups also differ in the mode, 6
// and 3.
std::vector<FileCase> FileCases() {
  std::vector<FileCase> cases;
  for (std::uint8_t alg = 0; alg <= 3; ++alg) cases.push_back({-1, alg, 6});
  for (int cipher = 0; cipher <= 7; ++cipher)
    cases.push_back({cipher, static_cast<std::uint8_t>(cipher % 4), 3});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithmAndCipher, BlobFileTest, ::testing::ValuesIn(FileCases()),
                         FileCaseName);

TEST(BlobFileDamageTest, AChangedByteOfAnEncryptedBlobPageFailsItsChecksum) {
  testing::ScratchDir dir;
  const std::string path = dir.File("damaged.mvr");
  const TMVRPassword password{"blob-pass", 2};
  DatabaseCatalog::CreateDatabase(path, password, {4096, 8, 10});
  std::vector<std::uint8_t> record;
  std::int32_t root = -1;
  std::int32_t page_no = -1;
  std::int64_t page_offset = 0;
  {
    DatabaseCatalog catalog(path, password, false);
    TMVRBaseFieldManager fields;
    testing::DefineBlobTable(fields, 1, 6, 65536);
    TMVRDiskBlobManager blobs(catalog.PageManager(), fields);
    blobs.BlobPageIndex().CreateRoot(kSession);
    record = testing::NewRecord(fields);
    WriteValue(blobs, kSession, record, kField, Value(900, 1));
    catalog.PageManager().Commit(kSession);
    root = blobs.BlobPageIndex().RootPageNo();
    page_no = testing::ReferenceOf(fields, record, kField).PageNo;
    // The offset is taken while the catalog is open, and the file is changed only after it is
    // closed, so no cached page can cover or overwrite the changed byte.
    page_offset = catalog.PageManager().GetPageOffset(page_no);
  }
  // The page has 40 header bytes, so this changes byte 100 of its data.
  testing::PatchValue<std::uint8_t>(path, page_offset + 40 + 100, 0x5A);
  DatabaseCatalog catalog(path, password, true);
  TMVRBaseFieldManager fields;
  testing::DefineBlobTable(fields, 1, 6, 65536);
  TMVRDiskBlobManager blobs(catalog.PageManager(), fields);
  blobs.BlobPageIndex().SetRoot(root);
  auto fresh = testing::FreshCopy(fields, record);
  EXPECT_EQ(NativeCodeOf([&] { ReadValue(blobs, kSession, fresh, kField); }), 30446);
  // The page fails before the value is complete, and the entry begun for it must be gone as well.
  EXPECT_EQ(blobs.CachedEntries(), 0u);
}

TEST(BlobFileDamageTest, ACompressedBlockWithAWrongChecksumFailsOnRead) {
  testing::ReusingPageManager pages;
  TMVRBaseFieldManager fields;
  testing::DefineBlobTable(fields, 1, 6, 4096);
  TMVRDiskBlobManager blobs(pages, fields);
  blobs.BlobPageIndex().CreateRoot(kSession);
  auto record = testing::NewRecord(fields);
  WriteValue(blobs, kSession, record, kField, Value(1000, 3));
  pages.Commit(kSession);
  const TMVRBlobReference ref = testing::ReferenceOf(fields, record, kField);
  ASSERT_EQ(ref.BlobID, 0);
  // The only entry starts at 2; its block header's Crc32 sits 8 bytes into the stored bytes.
  std::uint8_t* crc = pages.StoredData(ref.PageNo) + 2 + 22 + 8;
  // Flipping one bit makes the checksum differ from the right one whatever it was.
  StoreLE<std::uint32_t>(crc, LoadLE<std::uint32_t>(crc) ^ 1);
  auto fresh = testing::FreshCopy(fields, record);
  // Opening still succeeds, since the damage is in a block and blocks are decoded when they are
  // read. The error is therefore expected from Read.
  auto stream = blobs.OpenBlobStream(kSession, fresh, kField, false, true);
  stream.Blob->SetBlockExecutor(testing::TestDecoders());
  std::vector<std::uint8_t> out(1000);
  EXPECT_EQ(NativeCodeOf([&] { stream.Blob->Read(out.data(), 1000); }), 10089);
  blobs.ReleaseRecordBuffer(fresh);
}

}  // namespace
}  // namespace roads
}  // namespace mvr

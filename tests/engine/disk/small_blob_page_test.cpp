/*
 * Tests a page that packs small blobs one behind another: a two-byte count, then for each blob a
 * 22-byte header followed by its data. The fixture places blob_page_ over page_, so entries added
 * through the one and raw bytes changed through the other meet in the same memory. Some cases
 * check offsets and numbering after adding and removing; others fill the page to the last byte or
 * damage its fields and expect an error instead of a read past the end.
 */
#include "engine/disk/small_blob_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/common/project_errors.h"
#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"
#include "tests/engine/disk/blob_test_support.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

TMVRBlobCacheEntry EntryOf(const std::vector<std::uint8_t>& bytes, std::int32_t blocks = 1) {
  TMVRBlobCacheEntry entry;
  entry.BlockCount = blocks;
  // Twice the stored size, so a test notices if the two sizes are mixed up: 7 bytes of data must
  // read back with 14 here.
  entry.UncompressedSize = static_cast<std::int64_t>(bytes.size()) * 2;
  entry.Data = bytes;
  return entry;
}

std::vector<std::uint8_t> BytesOf(const TMVRBlobCacheEntry& entry) { return entry.Data; }

class SmallBlobPageTest : public ::testing::Test {
 protected:
  SmallBlobPageTest() : page_(PageRef::Add(manager_, 0, kPageTypeTableBlob)), blob_page_(page_) {}

  std::int32_t FreeSpace() const {
    // The position just after the last entry is the end of the used space, so the rest of the page
    // is free.
    return manager_.PageDataSize() - blob_page_.EntryAt(blob_page_.BlobEntryCount());
  }

  // The order of these members matters: the page is added to the manager and the view is built
  // over the page, each in the constructor's initialiser list.
  testing::ReusingPageManager manager_;
  PageRef page_;
  TMVRSmallBlobPage blob_page_;
};

TEST_F(SmallBlobPageTest, EntriesFollowEachOtherAndReadBackByNumber) {
  const auto a = testing::Value(100, 1);
  const auto b = testing::Value(7, 2);
  const auto c = testing::Value(0, 3);
  EXPECT_EQ(blob_page_.AddEntry(EntryOf(a), -1), (TMVRBlobReference{page_->page_no, 0}));
  EXPECT_EQ(blob_page_.AddEntry(EntryOf(b, 4), -1).BlobID, 1);
  EXPECT_EQ(blob_page_.AddEntry(EntryOf(c), -1).BlobID, 2);
  EXPECT_EQ(blob_page_.BlobEntryCount(), 3);
  EXPECT_EQ(blob_page_.EntryAt(1), 2 + 22 + 100);
  // Three headers and 100 + 7 + 0 data bytes after the count give 175; the empty blob still costs
  // its header.
  EXPECT_EQ(blob_page_.EntryAt(3), 2 + 3 * 22 + 107);
  EXPECT_EQ(FreeSpace(), manager_.PageDataSize() - (2 + 3 * 22 + 107));
  EXPECT_TRUE(page_->dirty);

  TMVRBlobCacheEntry read;
  ASSERT_TRUE(blob_page_.ReadEntry(1, read));
  EXPECT_EQ(BytesOf(read), b);
  EXPECT_EQ(read.BlockCount, 4);
  EXPECT_EQ(read.UncompressedSize, 14);
  EXPECT_FALSE(read.Modified);
  ASSERT_TRUE(blob_page_.ReadEntry(2, read));
  EXPECT_TRUE(read.Data.empty());
  EXPECT_FALSE(blob_page_.ReadEntry(3, read));
  EXPECT_TRUE(read.Data.empty());
  // The entry read before had a block count of 1, so 0 shows that a failed read clears the
  // caller's entry instead of leaving old values in it.
  EXPECT_EQ(read.BlockCount, 0);
}

TEST_F(SmallBlobPageTest, RemovingMovesLaterEntriesDown) {
  const auto a = testing::Value(50, 1);
  const auto b = testing::Value(60, 2);
  const auto c = testing::Value(70, 3);
  for (const auto* v : {&a, &b, &c}) blob_page_.AddEntry(EntryOf(*v), -1);
  // The result is the number of bytes freed, header included: 82.
  EXPECT_EQ(blob_page_.RemoveEntry(1), 22 + 60);
  EXPECT_EQ(blob_page_.BlobEntryCount(), 2);
  TMVRBlobCacheEntry read;
  // The third blob keeps its number 2 although it now stands second. Entries are found by the
  // number in their header, so references to them survive a removal.
  ASSERT_TRUE(blob_page_.ReadEntry(2, read));
  EXPECT_EQ(BytesOf(read), c);
  ASSERT_TRUE(blob_page_.ReadEntry(0, read));
  EXPECT_EQ(BytesOf(read), a);
  EXPECT_EQ(blob_page_.EntryAt(2), 2 + 2 * 22 + 120);
  EXPECT_EQ(NativeCodeOf([&] { blob_page_.RemoveEntry(1); }), 20171);
}

TEST_F(SmallBlobPageTest, NewNumberIsTheFirstFreeOneCountingUpFromTheCount) {
  for (int i = 0; i < 3; ++i) blob_page_.AddEntry(EntryOf(testing::Value(10, i)), -1);
  blob_page_.RemoveEntry(1);  // entries 0 and 2, in that order
  // Two entries are left, so the search starts at 2, finds it taken and settles on 3; the free
  // number 1 is not looked at.
  EXPECT_EQ(blob_page_.NewBlobID(), 3);
  blob_page_.RemoveEntry(0);  // only entry 2
  EXPECT_EQ(blob_page_.NewBlobID(), 1);
  blob_page_.RemoveEntry(2);
  EXPECT_EQ(blob_page_.NewBlobID(), 0);
}

TEST_F(SmallBlobPageTest, NumbersOnThePageAreSkippedWhateverTheirPositions) {
  blob_page_.AddEntry(EntryOf({}), -1);  // 0
  std::uint8_t* data = page_->Data();
  // The number is the 16-bit field that opens the entry's header, directly behind the page's
  // two-byte count.
  StoreLE<std::int16_t>(data + 2, -2);  // the only entry now carries -2
  EXPECT_EQ(blob_page_.NewBlobID(), 1);
  StoreLE<std::int16_t>(data + 2, 1);
  EXPECT_EQ(blob_page_.NewBlobID(), 2);
}

TEST_F(SmallBlobPageTest, AFullPageRefusesTheEntryWithItsFigures) {
  // The largest data size a lone entry can have. Using 30 bytes less leaves exactly 30 free: 10
  // bytes of data need 32 with their header and are refused, while 8 need 30 and fit.
  const std::int32_t room = manager_.PageDataSize() - 2 - 22;
  blob_page_.AddEntry(EntryOf(testing::Value(static_cast<std::size_t>(room - 30), 1)), -1);
  try {
    // The 17 plays no part in the refusal; it is passed along to appear in the message.
    blob_page_.AddEntry(EntryOf(testing::Value(10, 2)), 17);
    FAIL() << "no error";
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 20290);
    EXPECT_NE(e.Message().find("BlobCount=1, BlobOffset=" + std::to_string(2 + 22 + room - 30) +
                               ", BlobSize=32, PageDataSize=" + std::to_string(manager_.PageDataSize()) +
                               ", SizeInBlobPageIndex=17"),
              std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(blob_page_.BlobEntryCount(), 1);
  // Exactly the room left fits.
  blob_page_.AddEntry(EntryOf(testing::Value(8, 3)), -1);
  EXPECT_EQ(FreeSpace(), 0);
}

TEST_F(SmallBlobPageTest, DamagedCountsAndSizesAreRefused) {
  blob_page_.AddEntry(EntryOf(testing::Value(40, 1)), -1);
  std::uint8_t* data = page_->Data();
  struct Case {
    const char* name;
    std::size_t offset;
    std::int64_t value;
    int width;
  };
  const std::int64_t data_size = manager_.PageDataSize();
  const Case cases[] = {
      {"count beyond the page", 0, 200, 2}, {"count of 65535", 0, 65535, 2},
      {"negative size", 2 + 6, -1, 8},      {"size past the page", 2 + 6, data_size - 2 - 22 + 1, 8},
      {"huge size", 2 + 6, INT64_MAX, 8},
  };
  for (const Case& c : cases) {
    // Forty bytes cover the count and the first header, which is all that the cases overwrite;
    // they are copied back so that each case starts from a sound page.
    std::vector<std::uint8_t> saved(data, data + 40);
    if (c.width == 2) StoreLE<std::uint16_t>(data + c.offset, static_cast<std::uint16_t>(c.value));
    if (c.width == 8) StoreLE<std::int64_t>(data + c.offset, c.value);
    TMVRBlobCacheEntry read;
    // Number 5 is not on the page, so the search cannot stop at a match and has to step over the
    // damaged entry.
    EXPECT_EQ(NativeCodeOf([&] { blob_page_.ReadEntry(5, read); }), project_errors::kBlobPageMalformed)
        << c.name;
    EXPECT_EQ(NativeCodeOf([&] { blob_page_.RemoveEntry(5); }), project_errors::kBlobPageMalformed) << c.name;
    EXPECT_EQ(NativeCodeOf([&] { blob_page_.AddEntry(EntryOf({1}), -1); }),
              project_errors::kBlobPageMalformed)
        << c.name;
    std::copy(saved.begin(), saved.end(), data);
  }
  // A second entry whose header would start past the page.
  StoreLE<std::uint16_t>(data, 2);
  // The first entry now ends 10 bytes before the end of the page, which is too little for the
  // 22-byte header of the second entry that the count promises.
  StoreLE<std::int64_t>(data + 2 + 6, data_size - 2 - 22 - 10);
  TMVRBlobCacheEntry read;
  EXPECT_EQ(NativeCodeOf([&] { blob_page_.ReadEntry(9, read); }), project_errors::kBlobPageMalformed);
}

}  // namespace
}  // namespace mvr

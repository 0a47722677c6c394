/*
 * Tests copying between whole streams with SaveToStream and LoadFromStream, and the lock each
 * stream carries. The copy runs in chunks of the block size of the stream it is called on, and
 * both positions are put back afterwards. Short reads and short writes have separate error codes
 * in each direction; testing::LimitedStream provokes them by running out of a byte budget in the
 * middle of a copy.
 */
#include "engine/compression/mvr_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/compression/memory_stream.h"
#include "stream_test_util.h"

namespace mvr {
namespace {

// A 10-byte source positioned at 3, and a destination holding "ab" at position 2.
class WholeStreamCopyTest : public ::testing::Test {
 protected:
  // The source stands at 3, so a copy that started from the current position would lose the first
  // three bytes. The destination stands at its end, so saved data lands behind "ab".
  void SetUp() override {
    bytes_ = testing::Pattern(10);
    source_.Write(bytes_.data(), 10);
    source_.SetPosition(3);
    destination_.Write("ab", 2);
  }

  std::vector<std::uint8_t> bytes_;
  TMVRMemoryStream source_;
  TMVRMemoryStream destination_;
};

TEST_F(WholeStreamCopyTest, SaveToStreamCopiesFromOffsetZeroReportsProgressAndRestoresPositions) {
  std::vector<double> progress;
  source_.SetBlockSize(4);
  source_.SetOnProgress([&](double percent) { progress.push_back(percent); });
  source_.SaveToStream(destination_);
  // One report before the first chunk, one after each chunk of 4, 4 and 2 bytes (4/10, 8/10,
  // 10/10), and a closing 100.
  EXPECT_EQ(progress, (std::vector<double>{0.0, 40.0, 80.0, 100.0, 100.0}));
  EXPECT_EQ(source_.Position(), 3);
  // The destination also returns to where it stood before the copy, not to the end of the new
  // data.
  EXPECT_EQ(destination_.Position(), 2);
  auto all = testing::ReadAll(destination_);
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 2, all.end()), bytes_);
}

TEST_F(WholeStreamCopyTest, SaveToStreamOfAnEmptyStreamReportsZeroAndHundred) {
  TMVRMemoryStream empty;
  std::vector<double> progress;
  empty.SetOnProgress([&](double percent) { progress.push_back(percent); });
  // With no bytes there are no chunks, so only the opening and closing reports remain.
  empty.SaveToStream(destination_);
  EXPECT_EQ(progress, (std::vector<double>{0.0, 100.0}));
  EXPECT_EQ(destination_.Size(), 2);
}

TEST_F(WholeStreamCopyTest, LoadFromStreamEmptiesCopiesTheRangeAndRestoresPositions) {
  destination_.SetBlockSize(3);
  destination_.SetPosition(1);
  // The arguments are count, then offset: 5 bytes from offset 4, moved as chunks of 3 and 2. The
  // old content "ab" is dropped first.
  destination_.LoadFromStream(source_, 5, 4);
  EXPECT_EQ(testing::ReadAll(destination_),
            std::vector<std::uint8_t>(bytes_.begin() + 4, bytes_.begin() + 9));
  EXPECT_EQ(source_.Position(), 3);
  destination_.SetPosition(1);
  destination_.LoadFromStream(source_, 0, 0);
  EXPECT_EQ(destination_.Size(), 0);
  EXPECT_EQ(destination_.Position(), 1) << "the old position comes back even past the new end";
}

TEST_F(WholeStreamCopyTest, BlockSizeZeroIsRefused) {
  source_.SetBlockSize(0);
  try {
    source_.SaveToStream(destination_);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 10418);
    EXPECT_EQ(e.Message(), "Stream block size = 0 is not allowed - Native error: 10418");
  }
  destination_.SetBlockSize(0);
  try {
    // The block size must be checked before the destination is emptied, or a refused call would
    // lose its data; the size check at the end of the test holds this.
    destination_.LoadFromStream(source_, 1, 0);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 10419);
    EXPECT_EQ(e.Message(), "Stream block size = 0 is not allowed - Native error: 10419");
  }
  EXPECT_EQ(destination_.Size(), 2) << "nothing was emptied";
}

TEST_F(WholeStreamCopyTest, NegativeArgumentsAreRefused) {
  struct Case {
    std::int32_t block_size;
    std::int64_t count;
    std::int64_t offset;
  };
  // Each row has exactly one negative value: block size, count, then offset.
  const Case cases[] = {{-1, 1, 0}, {4, -1, 0}, {4, 1, -1}};
  for (const auto& c : cases) {
    // Setting a bad block size does not raise by itself; the error comes from the copy that uses
    // it.
    destination_.SetBlockSize(c.block_size);
    try {
      destination_.LoadFromStream(source_, c.count, c.offset);
      FAIL();
    } catch (const EMVRException& e) {
      EXPECT_EQ(e.NativeError(), 30901);
    }
  }
}

TEST_F(WholeStreamCopyTest, ShortTransfersRaiseTheirCodes) {
  // Save: the destination takes 6 of 10 bytes; chunks of 4.
  testing::LimitedStream short_destination(6, INT64_MAX);
  // The first chunk uses 4 of the budget of 6, so the second writes only 2. The message gives the
  // position where the failing chunk began, 4, and the destination's size including the partial
  // chunk, 6.
  source_.SetBlockSize(4);
  try {
    source_.SaveToStream(short_destination);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 10147);
    EXPECT_EQ(e.Message(),
              "Cannot write to stream. Position = 4, Stream size = 6, Block size = 4, Bytes Write = 2"
              " - Native error: 10147");
  }
  EXPECT_EQ(source_.Position(), 3) << "positions are restored on failure too";

  // Save: this stream delivers only 5 bytes.
  testing::LimitedStream short_source(INT64_MAX, 5);
  // Writing is unlimited here, so all 10 bytes go in. Reading stops after 5: a full chunk of 4,
  // then 1.
  short_source.Write(bytes_.data(), 10);
  short_source.SetBlockSize(4);
  try {
    short_source.SaveToStream(destination_);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 10146);
    EXPECT_EQ(e.Message(),
              "Cannot read from stream. Position = 4, Stream size = 10, Block size = 4, Bytes Read = 1"
              " - Native error: 10146");
  }

  // Load: the source holds fewer bytes than asked for.
  destination_.SetBlockSize(4);
  try {
    // The first chunk covers source bytes 5 to 8. The second starts at 9, the last byte, and gets
    // 1 of 4.
    destination_.LoadFromStream(source_, 8, 5);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 10148);
    EXPECT_EQ(e.Message(),
              "Cannot read from stream. Position = 9, Stream size = 10, Block size = 4, Bytes Read = 1"
              " - Native error: 10148");
  }

  // Load: this stream takes 3 bytes only.
  testing::LimitedStream short_target(3, INT64_MAX);
  short_target.SetBlockSize(4);
  try {
    // The very first chunk fails, with 3 of 4 bytes taken, so the reported position is 0.
    short_target.LoadFromStream(source_, 8, 0);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 10149);
    EXPECT_EQ(e.Message(),
              "Cannot write to stream. Position = 0, Stream size = 3, Block size = 4, Bytes Write = 3"
              " - Native error: 10149");
  }
}

TEST(TMVRStreamLockTest, LockIsRecursiveAndExcludesOtherThreads) {
  TMVRMemoryStream stream;
  std::atomic<bool> other_holds{false};
  std::thread other;
  {
    std::lock_guard outer(stream);
    stream.Lock();  // a second time on the same thread
    other = std::thread([&] {
      std::lock_guard inner(stream);
      other_holds = true;
    });
    // Gives the other thread time to reach the lock. If it starts late the check below still
    // passes, so a slow machine can't cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(other_holds);
    // Undoes only the inner Lock; the guard still holds the stream until the block ends.
    stream.Unlock();
  }
  // Must come after the guard's scope: the other thread needs the lock to finish, so joining while
  // holding it would deadlock.
  other.join();
  EXPECT_TRUE(other_holds);
}

TEST(TMVRStreamTest, DefaultBlockSize) { EXPECT_EQ(TMVRMemoryStream().BlockSize(), 102400); }

}  // namespace
}  // namespace mvr

/*
 * Pins down how TMVRMemoryStream ties capacity, size and position together and which requests it
 * refuses with an EMVRException. A typical test fills a fresh stream with testing::Pattern bytes,
 * changes its size or position, and reads it back with testing::ReadAll, which rewinds to offset 0
 * first and so moves the position. Sizes and positions are limited to what an int32 can hold. The
 * memory manager's limit is shared by the whole process, so the one test that changes it runs in a
 * fixture that puts it back.
 */
#include "engine/compression/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "stream_test_util.h"

namespace mvr {
namespace {

using platform::TSeekOrigin;

// One stream runs through all steps, so each row depends on the capacity left by the row before.
// 1001 does not fit in 1000 and yields 2 * 1001 = 2002; 2002 and 1500 fit and change nothing; 2003
// yields 4006. Size 0 gives the buffer up, so 7 counts as a first allocation again and is exact.
TEST(TMVRMemoryStreamTest, FirstAllocationIsExactThenCapacityDoublesTheRequest) {
  struct Step {
    std::int64_t size;
    std::int32_t capacity;
  };
  const Step steps[] = {{1000, 1000}, {1001, 2002}, {2002, 2002}, {1500, 2002}, {2003, 4006}, {0, 0}, {7, 7}};
  TMVRMemoryStream stream;
  for (const auto& step : steps) {
    stream.SetSize64(step.size);
    EXPECT_EQ(stream.Size(), step.size);
    EXPECT_EQ(stream.Capacity(), step.capacity) << "after size " << step.size;
  }
}

TEST(TMVRMemoryStreamTest, WritePastTheEndGrowsByTheSameRule) {
  TMVRMemoryStream stream;
  auto bytes = testing::Pattern(1000);
  ASSERT_EQ(stream.Write(bytes.data(), 1000), 1000);
  EXPECT_EQ(stream.Capacity(), 1000);
  // The doubling applies to the size needed, not to the old capacity: 1001 bytes give 2002, where
  // doubling the capacity would give 2000.
  ASSERT_EQ(stream.Write(bytes.data(), 1), 1);
  EXPECT_EQ(stream.Size(), 1001);
  EXPECT_EQ(stream.Capacity(), 2002);
  EXPECT_EQ(stream.Position(), 1001);
}

TEST(TMVRMemoryStreamTest, InitialCapacityIsTheFirstAllocation) {
  TMVRMemoryStream stream(64);
  EXPECT_EQ(stream.Capacity(), 64);
  EXPECT_EQ(stream.Size(), 0);
  stream.SetSize64(65);
  EXPECT_EQ(stream.Capacity(), 130);
}

TEST(TMVRMemoryStreamTest, ReadsStopAtTheEnd) {
  TMVRMemoryStream stream;
  auto bytes = testing::Pattern(10);
  stream.Write(bytes.data(), 10);
  std::uint8_t out[16] = {};
  EXPECT_EQ(stream.Read(out, 4), 0) << "position is at the end";
  stream.SetPosition(6);
  EXPECT_EQ(stream.Read(out, 16), 4);
  EXPECT_EQ(std::memcmp(out, bytes.data() + 6, 4), 0);
  EXPECT_EQ(stream.Read(out, 16), 0);
  // The position may stand beyond the end; a read from there returns 0 and does not raise.
  stream.SetPosition(50);
  EXPECT_EQ(stream.Read(out, 16), 0) << "past the end";
  stream.SetPosition(0);
  EXPECT_EQ(stream.Read(out, 0), 0);
  // A negative count is treated like zero: nothing is read and the position stays.
  EXPECT_EQ(stream.Read(out, -3), 0);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(TMVRMemoryStreamTest, ShrinkingPullsThePositionBackAndSizeZeroFrees) {
  TMVRMemoryStream stream;
  stream.SetSize64(100);
  stream.SetPosition(80);
  // Position 80 no longer exists in a 50-byte stream, so it is pulled back to the new end.
  stream.SetSize64(50);
  EXPECT_EQ(stream.Position(), 50);
  stream.SetPosition(20);
  stream.SetSize64(30);
  EXPECT_EQ(stream.Position(), 20) << "a position inside the new size stays";
  stream.SetSize64(0);
  EXPECT_EQ(stream.Memory(), nullptr);
  EXPECT_EQ(stream.Capacity(), 0);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(TMVRMemoryStreamTest, SeekOnlySetsThePositionAndAGapReadsAsZeros) {
  TMVRMemoryStream stream;
  EXPECT_EQ(stream.Seek(std::int64_t{10}, TSeekOrigin::soBeginning), 10);
  EXPECT_EQ(stream.Size(), 0);
  const std::uint8_t byte = 0x5A;
  // The write starts at 10 in an empty stream, so the size becomes 10 + 1 = 11 and the ten skipped
  // bytes must be zeroed.
  stream.Write(&byte, 1);
  EXPECT_EQ(stream.Size(), 11);
  auto all = testing::ReadAll(stream);
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A}));
  EXPECT_EQ(stream.Seek(std::int64_t{-2}, TSeekOrigin::soEnd), 9);
  EXPECT_EQ(stream.Seek(std::int64_t{1}, TSeekOrigin::soCurrent), 10);
}

TEST(TMVRMemoryStreamTest, BytesOfAnEarlierLargerSizeDoNotComeBack) {
  TMVRMemoryStream stream;
  auto bytes = testing::Pattern(64);
  stream.Write(bytes.data(), 64);
  // Shrinking keeps the buffer, so the old pattern bytes may still lie behind the new end. Both
  // ways of growing over them must clear them: SetSize64 for bytes 8 to 63, and the later write at
  // 32 for the gap from 8 to 31.
  stream.SetSize64(8);
  stream.SetSize64(64);
  auto all = testing::ReadAll(stream);
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 8, all.end()), std::vector<std::uint8_t>(56, 0));
  stream.SetSize64(8);
  stream.SetPosition(32);
  stream.Write(bytes.data(), 1);
  all = testing::ReadAll(stream);
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 8, all.begin() + 32), std::vector<std::uint8_t>(24, 0));
}

TEST(TMVRMemoryStreamTest, SeekOutsideTheInt32RangeLeavesThePosition) {
  TMVRMemoryStream stream;
  stream.SetPosition(5);
  EXPECT_EQ(stream.Seek(std::int64_t{-1}, TSeekOrigin::soBeginning), 5);
  EXPECT_EQ(stream.Seek(std::int64_t{-6}, TSeekOrigin::soCurrent), 5);
  EXPECT_EQ(stream.Seek(std::int64_t{1} << 31, TSeekOrigin::soBeginning), 5);
  // Adding 5 to INT64_MAX would overflow even an int64, so the range has to be checked without
  // forming that sum.
  EXPECT_EQ(stream.Seek(INT64_MAX, TSeekOrigin::soCurrent), 5);
}

TEST(TMVRMemoryStreamTest, SizesOutsideTheInt32RangeRaise) {
  TMVRMemoryStream stream;
  for (std::int64_t size : {std::int64_t{-1}, std::int64_t{1} << 31}) {
    try {
      stream.SetSize64(size);
      FAIL() << size;
    } catch (const EMVRException& e) {
      EXPECT_EQ(e.NativeError(), 30901);
    }
  }
  // The write would end at INT32_MAX + 1. It has to be refused before anything changes, hence the
  // size of 0 below.
  stream.SetPosition(INT32_MAX - 1);
  const std::uint8_t two[2] = {1, 2};
  try {
    stream.Write(two, 2);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 30901);
  }
  EXPECT_EQ(stream.Size(), 0);
}

TEST(TMVRMemoryStreamTest, AdoptsAnEngineBuffer) {
  EngineBuffer buffer(16);
  std::memcpy(buffer.data(), "0123456789abcdef", 16);
  // The size is passed apart from the buffer: 10 bytes count as content and all 16 as capacity. A
  // size larger than the buffer, such as 5 over 4 bytes, raises.
  TMVRMemoryStream stream(std::move(buffer), 10);
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_EQ(stream.Capacity(), 16);
  auto all = testing::ReadAll(stream);
  EXPECT_EQ(std::string(all.begin(), all.end()), "0123456789");
  try {
    TMVRMemoryStream bad(EngineBuffer(4), 5);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 30901);
  }
}

// The engine memory manager's limit applies to stream buffers.
class MemoryLimitTest : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT leaves the test early, so a small limit can't leak into later
  // tests.
  void TearDown() override { TMVRMemoryManager::Instance().SetLimit(0); }
};

TEST_F(MemoryLimitTest, GrowthBeyondTheLimitRaisesAndKeepsTheContents) {
  TMVRMemoryStream stream;
  auto bytes = testing::Pattern(100);
  stream.Write(bytes.data(), 100);
  auto& memory = TMVRMemoryManager::Instance();
  // Leaves room for 50 more bytes, too few for the growth below.
  memory.SetLimit(memory.InUse() + 50);
  try {
    stream.SetSize64(101);  // asks for 202, 102 more than held
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 30286);
    EXPECT_EQ(e.Message(), "Memory limit exceeded (Limit = " + std::to_string(memory.Limit()) +
                               " bytes) - Native error: 30286");
  }
  memory.SetLimit(0);
  EXPECT_EQ(stream.Size(), 100);
  EXPECT_EQ(testing::ReadAll(stream), bytes);
}

}  // namespace
}  // namespace mvr

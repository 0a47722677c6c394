/*
 * Tests a stream that starts in memory and moves to a temporary file when a write takes it past
 * kSpillThreshold. The fixture points TMPDIR at an empty directory for each test, and FilesInDir
 * shows what is left there. The file is unlinked while still in use, so a count of 0 does not mean
 * the data is in memory; InMemory() tells that.
 */
#include "engine/compression/temporary_stream.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/common/mvr_exception.h"
#include "stream_test_util.h"
#include "temp_dir_fixture.h"

namespace mvr {
namespace {

constexpr std::int64_t kThreshold = TMVRTemporaryStream::kSpillThreshold;

class TMVRTemporaryStreamTest : public testing::TempDirTest {};

TEST_F(TMVRTemporaryStreamTest, ExactlyTheThresholdStaysInMemoryOneMoreByteSpills) {
  auto bytes = testing::Pattern(static_cast<std::size_t>(kThreshold) + 1);
  TMVRTemporaryStream stream;
  ASSERT_EQ(stream.Write(bytes.data(), static_cast<std::int32_t>(kThreshold)), kThreshold);
  EXPECT_TRUE(stream.InMemory());
  EXPECT_EQ(stream.TemporaryFileName(), "");
  ASSERT_EQ(stream.Write(bytes.data() + kThreshold, 1), 1);
  EXPECT_FALSE(stream.InMemory());
  // The name stays available after the file is unlinked. rfind with start 0 returns 0 only if the
  // name begins with the given prefix.
  EXPECT_EQ(stream.TemporaryFileName().rfind((dir_ / "MVR").string(), 0), 0u);
  EXPECT_EQ(stream.Position(), kThreshold + 1);
  EXPECT_EQ(stream.Size(), kThreshold + 1);
  EXPECT_EQ(testing::ReadAll(stream), bytes);
  EXPECT_EQ(FilesInDir(), 0u) << "the file is unlinked while in use";
}

TEST_F(TMVRTemporaryStreamTest, OneWriteAcrossTheThresholdSpillsAndKeepsThePosition) {
  auto bytes = testing::Pattern(300);
  TMVRTemporaryStream stream;
  stream.Write(bytes.data(), 300);
  // A 100-byte write from here ends at threshold + 1, one byte past the limit. The range from 300
  // up to this position was never written and has to read as zeros from the file.
  stream.SetPosition(kThreshold - 99);  // a memory stream may stand past its end
  ASSERT_EQ(stream.Write(bytes.data(), 100), 100);
  EXPECT_FALSE(stream.InMemory());
  EXPECT_EQ(stream.Position(), kThreshold + 1);
  auto all = testing::ReadAll(stream);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreshold + 1));
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin(), all.begin() + 300), bytes);
  EXPECT_EQ(all[300], 0) << "the gap reads as zeros";
  EXPECT_EQ(std::vector<std::uint8_t>(all.end() - 100, all.end()),
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));
}

TEST_F(TMVRTemporaryStreamTest, SizeChangesAndSeeksGoToTheCurrentStream) {
  TMVRTemporaryStream stream;
  stream.SetSize64(kThreshold * 2);
  EXPECT_TRUE(stream.InMemory()) << "only writes move the stream";
  // Back below the threshold, so that the write at kThreshold is what causes the move.
  stream.SetSize64(10);
  stream.SetPosition(kThreshold);
  stream.Write("ab", 2);
  ASSERT_FALSE(stream.InMemory());
  // After the move the position is still pulled back with the size, from threshold + 2 to 5, as
  // for a stream in memory.
  stream.SetSize64(5);
  EXPECT_EQ(stream.Size(), 5);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(stream.Seek(std::int64_t{-2}, platform::TSeekOrigin::soEnd), 3);
}

TEST_F(TMVRTemporaryStreamTest, NeverSpillStaysInMemoryAtAnySize) {
  const std::size_t size = static_cast<std::size_t>(kThreshold) * 3 + 17;
  auto bytes = testing::Pattern(size);
  // The argument true turns spilling off for this stream.
  TMVRTemporaryStream stream(true);
  for (std::size_t done = 0; done < size; done += 65536) {
    auto n = static_cast<std::int32_t>(std::min<std::size_t>(65536, size - done));
    ASSERT_EQ(stream.Write(bytes.data() + done, n), n);
  }
  EXPECT_TRUE(stream.InMemory());
  EXPECT_EQ(testing::ReadAll(stream), bytes);
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(TMVRTemporaryStreamTest, NoTemporaryFileOutlivesTheStreamOrTheProcess) {
  auto bytes = testing::Pattern(static_cast<std::size_t>(kThreshold) + 1);
  {
    TMVRTemporaryStream stream;
    stream.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    ASSERT_FALSE(stream.InMemory());
  }
  EXPECT_EQ(FilesInDir(), 0u);

  // A process that dies with a spilled stream open leaves nothing behind.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Allocated with new and never deleted, and left through _exit, so no destructor or exit
    // handler runs, as in a sudden death. Exit code 2 reports that the stream never spilled, which
    // would make the check on the directory meaningless.
    auto* stream = new TMVRTemporaryStream();
    stream->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    ::_exit(stream->InMemory() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(TMVRTemporaryStreamTest, ATemporaryFileThatCannotBeMadeKeepsTheDataInMemory) {
  auto bytes = testing::Pattern(static_cast<std::size_t>(kThreshold));
  TMVRTemporaryStream stream;
  stream.Write(bytes.data(), static_cast<std::int32_t>(kThreshold));
  ::setenv("TMPDIR", (dir_ / "gone").c_str(), 1);
  // TMPDIR now names a directory that does not exist. The stream was built earlier, so the error
  // appears only if the variable is read at the time of the move.
  try {
    stream.Write("x", 1);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 10104);
  }
  // The failed write changes nothing: the stream stays in memory with its old bytes, and "x" is
  // not added.
  EXPECT_TRUE(stream.InMemory());
  EXPECT_EQ(testing::ReadAll(stream), bytes);
}

}  // namespace
}  // namespace mvr

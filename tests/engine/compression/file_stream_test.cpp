/*
 * Runs TMVRFileStream against real files in the fixture's temporary directory. Failures come back
 * in two ways: opening, creating or setting a bad size raises EMVRException with a native error
 * code, while a failed read or write returns 0 bytes. Because the end of the file also reads as 0,
 * ReadError has to be asked to tell them apart. Other tests cover how size and position affect
 * each other, including beyond 32 bits. The last ones cover temporary files, which lose their name
 * at once and are used through the open handle, and how TMPDIR chooses their directory.
 */
#include "engine/compression/file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "engine/common/mvr_exception.h"
#include "stream_test_util.h"
#include "temp_dir_fixture.h"

namespace mvr {
namespace {

using platform::TSeekOrigin;

class TMVRFileStreamTest : public testing::TempDirTest {
 protected:
  std::string PathOf(const char* name) const { return (dir_ / name).string(); }

  // The ofstream is a temporary, so it is flushed and closed when the statement ends, and the file
  // is complete before a test opens it.
  static void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(TMVRFileStreamTest, CreateReplacesAnExistingFile) {
  const std::string path = PathOf("data.bin");
  WriteFile(path, "old contents that are longer");
  {
    // The block closes this stream before the file is opened again below. The old contents are
    // longer than "new", so any remains would show in the size.
    TMVRFileStream stream(path, false, kFileModeCreate);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Write("new", 3), 3);
    // The write left the position at 3, and without going back the read would find nothing.
    stream.SetPosition(0);
    char out[8] = {};
    EXPECT_EQ(stream.Read(out, 8), 3);
    EXPECT_EQ(std::string(out, 3), "new");
    EXPECT_EQ(stream.Read(out, 8), 0);
  }
  TMVRFileStream reopened(path, false, kFileModeOpenRead);
  EXPECT_EQ(reopened.Size(), 3);
}

TEST_F(TMVRFileStreamTest, OpenModesChooseTheAccess) {
  const std::string path = PathOf("data.bin");
  WriteFile(path, "0123456789");
  {
    // The extra bit beside the access mode must not change the access: writing still fails and
    // reading works.
    TMVRFileStream read_only(path, false, kFileModeOpenRead | 0x0040);
    EXPECT_EQ(read_only.Write("x", 1), 0) << "a failed write reports 0 bytes";
    char out[4];
    EXPECT_EQ(read_only.Read(out, 4), 4);
  }
  {
    TMVRFileStream write_only(path, false, kFileModeOpenWrite);
    char out[4];
    EXPECT_EQ(write_only.Read(out, 4), 0) << "a failed read reports 0 bytes";
    // The failed read must not have moved the position, so "ab" lands on the first two bytes, as
    // the final contents show.
    EXPECT_EQ(write_only.Write("ab", 2), 2);
  }
  TMVRFileStream read_write(path, false, kFileModeOpenReadWrite);
  EXPECT_EQ(read_write.Size(), 10) << "opening never truncates";
  auto all = testing::ReadAll(read_write);
  EXPECT_EQ(std::string(all.begin(), all.end()), "ab23456789");
}

TEST_F(TMVRFileStreamTest, FailuresToOpenOrCreateRaiseWithTheFileName) {
  struct Case {
    std::string path;
    std::int32_t mode;
    std::int32_t code;
    std::string message;
  };
  const std::string missing = PathOf("missing.bin");
  const std::string in_missing_dir = PathOf("no/such/dir.bin");
  WriteFile(PathOf("exists.bin"), "x");
  // The third case names a file that exists, so it is the mode 3 that is refused. The message
  // prints the whole mode with its extra bits: 2 | 0x0010 is 18. The last case shows that creating
  // a file does not create its missing directories.
  const Case cases[] = {
      {missing, kFileModeOpenRead, 10105,
       "Cannot open file. FileName = " + missing + ", Mode = 0 - Native error: 10105"},
      {missing, kFileModeOpenReadWrite | 0x0010, 10105,
       "Cannot open file. FileName = " + missing + ", Mode = 18 - Native error: 10105"},
      {PathOf("exists.bin"), 3, 10105,
       "Cannot open file. FileName = " + PathOf("exists.bin") + ", Mode = 3 - Native error: 10105"},
      {in_missing_dir, kFileModeCreate, 10104,
       "Cannot create file. FileName = " + in_missing_dir + " - Native error: 10104"},
  };
  for (const auto& c : cases) {
    try {
      TMVRFileStream stream(c.path, false, c.mode);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << c.message;
    } catch (const EMVRException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// A failing read reports 0 bytes as the end of the file does; ReadError
// tells them apart (a directory opened for reading fails with EISDIR).
TEST_F(TMVRFileStreamTest, ReadErrorTellsAFailingReadFromTheEnd) {
  const std::string path = PathOf("data.bin");
  WriteFile(path, "abc");
  TMVRFileStream file(path, false, kFileModeOpenRead);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 8), 3);
  EXPECT_EQ(file.ReadError(), 0);
  EXPECT_EQ(file.Read(buffer, 8), 0);
  EXPECT_EQ(file.ReadError(), 0);
  // Opening a directory for reading succeeds, and the error appears at the first read.
  TMVRFileStream directory(dir_.string(), false, kFileModeOpenRead);
  EXPECT_EQ(directory.Read(buffer, 8), 0);
  EXPECT_EQ(directory.ReadError(), EISDIR);
  // The error belongs to the stream: the directory's failure does not show up in the other
  // stream's end of file.
  EXPECT_EQ(file.Read(buffer, 8), 0);
  EXPECT_EQ(file.ReadError(), 0) << "each read sets it again";
}

TEST_F(TMVRFileStreamTest, SetSizeKeepsThePositionUnlessItLayBeyondTheNewEnd) {
  TMVRFileStream stream(PathOf("data.bin"), false, kFileModeCreate);
  stream.SetSize64(100);
  EXPECT_EQ(stream.Size(), 100);
  stream.SetPosition(40);
  stream.SetSize64(60);
  // 40 still lies within 60 bytes, so it stays. The cut to 10 bytes below pulls it back to the new
  // end.
  EXPECT_EQ(stream.Position(), 40);
  stream.SetSize64(10);
  EXPECT_EQ(stream.Position(), 10);
  EXPECT_EQ(stream.Size(), 10);
  try {
    stream.SetSize64(-1);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 30901);
  }
}

TEST_F(TMVRFileStreamTest, SeekToANegativePositionLeavesThePosition) {
  TMVRFileStream stream(PathOf("data.bin"), false, kFileModeCreate);
  stream.Write("abc", 3);
  // The refused seek returns the unchanged position, 3, the end of what was written. The next
  // gives 3 - 1 = 2, and from there 10 more gives 12, which is allowed though the file has 3
  // bytes.
  EXPECT_EQ(stream.Seek(std::int64_t{-1}, TSeekOrigin::soBeginning), 3);
  EXPECT_EQ(stream.Seek(std::int64_t{-1}, TSeekOrigin::soEnd), 2);
  EXPECT_EQ(stream.Seek(std::int64_t{10}, TSeekOrigin::soCurrent), 12);
  EXPECT_EQ(stream.Position(), 12);
}

TEST_F(TMVRFileStreamTest, PositionsAndSizesBeyondFourGigabytesAreExact) {
  TMVRFileStream stream(PathOf("sparse.bin"), false, kFileModeCreate);
  // This is 4294967303. Cut to 32 bits it would become 7, so a narrowing anywhere on the way gives
  // a clearly different result.
  const std::int64_t far = (std::int64_t{1} << 32) + 7;
  stream.SetSize64(far + 1);  // sparse, takes no disk space
  EXPECT_EQ(stream.Size(), far + 1);
  stream.SetPosition(far);
  // Writes the last byte of the file, so the position ends exactly at the size.
  EXPECT_EQ(stream.Write("z", 1), 1);
  EXPECT_EQ(stream.Position(), far + 1);
  stream.SetSize64(0);
}

TEST_F(TMVRFileStreamTest, TemporaryFileIsGoneAtOnce) {
  const std::string path = PathOf("scratch.bin");
  TMVRFileStream stream(path, true, kFileModeCreate);
  EXPECT_TRUE(stream.IsTemporary());
  EXPECT_FALSE(std::filesystem::exists(path));
  // An unlinked file stays usable through its open descriptor, which is also why the status is
  // read from the handle and not by path.
  EXPECT_EQ(stream.Write("abc", 3), 3);
  struct stat status {};
  ASSERT_EQ(::fstat(stream.Handle(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(TMVRFileStreamTest, CreateTemporaryMakesAUniqueOwnerOnlyFileInTheTemporaryDirectory) {
  auto first = TMVRFileStream::CreateTemporary("MVR");
  auto second = TMVRFileStream::CreateTemporary("MVR");
  EXPECT_NE(first->FileName(), second->FileName());
  const std::string prefix = (dir_ / "MVR").string();
  // The name is still reported after the file has lost it, so directory and prefix can be checked.
  EXPECT_EQ(first->FileName().rfind(prefix, 0), 0u) << first->FileName();
  struct stat status {};
  ASSERT_EQ(::fstat(first->Handle(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_nlink, 0u) << "unlinked right after opening";
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(TMVRFileStreamTest, CreateTemporaryInAMissingDirectoryRaises) {
  ::setenv("TMPDIR", PathOf("gone").c_str(), 1);
  try {
    TMVRFileStream::CreateTemporary("MVR");
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 10104);
    // The name in the message still ends in the X's of the template, because no unique name was
    // made.
    EXPECT_EQ(e.Message(),
              "Cannot create file. FileName = " + PathOf("gone") + "/MVRXXXXXX - Native error: 10104");
  }
}

TEST(TemporaryDirectoryTest, FallsBackToTmp) {
  const char* old = std::getenv("TMPDIR");
  // Copied before the variable is changed, since setenv and unsetenv may invalidate the pointer
  // getenv returned. After that, old is tested for null but not read through.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR counts as not set.
  EXPECT_EQ(TemporaryDirectory(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(TemporaryDirectory(), "/tmp");
  // If the variable was not set at the start, it is left unset.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace mvr

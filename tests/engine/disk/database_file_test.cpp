/*
 * Checks a database file handle against real files: its open and share modes, reads and writes at
 * a position, byte locks and the search for a database header inside a larger file. The fixture
 * leaves a small file on disk and a closed handle, so a test opens the file in the mode it needs
 * before doing anything else. Failures are compared by native error code and partly by message
 * text. The lock tests go from one handle to two handles of one process and then to a forked
 * child, since locks have to hold at all three levels.
 */
#include "engine/disk/database_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/disk/database_header.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/process_support.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

class DatabaseFileTest : public ::testing::Test {
 protected:
  // Byte i of the file holds the value i, so a byte that is read tells its own position. The last
  // two arguments of WriteBuffer are the position and the error code to raise on failure. Closing
  // matters: opening a handle that is already open fails with 30377.
  void SetUp() override {
    path = dir.File("data.bin");
    file.CreateFile(path);
    std::vector<std::uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    file.WriteBuffer(bytes.data(), 100, 0, 1);
    file.CloseFile();
  }
  // Declared first and so destroyed last: the handle is gone before the scratch directory is.
  testing::ScratchDir dir;
  std::string path;
  TMVRDatabaseFile file;
};

// The handle is still closed here, and each call must raise 30376 with its own name in brackets. A
// call that raises nothing is recorded without ending the loop, so the remaining operations are
// still checked.
TEST_F(DatabaseFileTest, StateErrorsNameTheOperation) {
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  std::uint8_t byte = 0;
  std::vector<Case> cases = {
      {"CloseFile", [&] { file.CloseFile(); }},
      {"GetSize", [&] { file.GetSize(); }},
      {"ReadBuffer", [&] { file.ReadBuffer(&byte, 1, 0, 1); }},
      {"WriteBuffer", [&] { file.WriteBuffer(&byte, 1, 0, 1); }},
      {"LockByte", [&] { file.LockByte(0); }},
      {"IsRegionLocked", [&] { file.IsRegionLocked(0, 1); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name;
    } catch (const EMVRException& e) {
      EXPECT_EQ(e.NativeError(), 30376) << c.name;
      EXPECT_NE(e.Message().find(std::string("(") + c.name + ")"), std::string::npos) << e.Message();
    }
  }
  file.OpenFile(path, kAccessReadOnly, kShareReadWrite);
  EXPECT_EQ(NativeCodeOf([&] { file.OpenFile(path, kAccessReadOnly, kShareReadWrite); }), 30377);
  EXPECT_EQ(NativeCodeOf([&] { file.CreateFile(path); }), 30377);
}

// A refused open must leave the handle closed, or the next call would raise 30377 instead of its
// own code. An access mode of 2 and a share mode of 3 are outside what is accepted.
TEST_F(DatabaseFileTest, OpenErrors) {
  EXPECT_EQ(NativeCodeOf([&] { file.CreateFile(""); }), 30374);
  EXPECT_EQ(NativeCodeOf([&] { file.OpenFile(path, 2, kShareReadWrite); }), 30366);
  EXPECT_EQ(NativeCodeOf([&] { file.OpenFile(path, kAccessReadOnly, 3); }), 30367);
  try {
    file.OpenFile(dir.File("missing"), kAccessReadOnly, kShareReadWrite);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 30364);
    EXPECT_NE(e.Message().find("missing"), std::string::npos);
    EXPECT_NE(e.Message().find("No such file or directory"), std::string::npos);
  }
}

TEST_F(DatabaseFileTest, ExclusiveShareExcludesOtherOpens) {
  file.OpenFile(path, kAccessReadWrite, kShareExclusive);
  TMVRDatabaseFile other;
  EXPECT_EQ(NativeCodeOf([&] { other.OpenFile(path, kAccessReadOnly, kShareReadWrite); }), 30364);
  file.CloseFile();
  // Once the exclusive handle is closed, the same open succeeds. The third handle may share for
  // reading only, because the one already open does nothing but read.
  other.OpenFile(path, kAccessReadOnly, kShareReadWrite);
  TMVRDatabaseFile third;
  third.OpenFile(path, kAccessReadOnly, kShareRead);
}

TEST_F(DatabaseFileTest, ReadAtTheEndKeepsUndeliveredBytes) {
  file.OpenFile(path, kAccessReadOnly, kShareReadWrite);
  std::vector<std::uint8_t> buffer(10, 0xEE);
  // Ten bytes are asked for from position 95 of 100, so five arrive. The short read raises no
  // error, and the rest of the buffer keeps its 0xEE filler.
  file.ReadBuffer(buffer.data(), 10, 95, 1);
  EXPECT_EQ(buffer[0], 95);
  EXPECT_EQ(buffer[4], 99);
  EXPECT_EQ(buffer[5], 0xEE);
  EXPECT_EQ(file.GetSize(), 100);
}

TEST_F(DatabaseFileTest, WriteToReadOnlyFileCarriesCallerCodeAndErrorText) {
  file.OpenFile(path, kAccessReadOnly, kShareReadWrite);
  std::uint8_t byte = 1;
  try {
    // The system refuses a write through a descriptor opened for reading, and the caller's code,
    // 12345, is raised together with the system's text.
    file.WriteBuffer(&byte, 1, 3, 12345);
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 12345);
    EXPECT_NE(e.Message().find("Position = 3, Count = 1"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Bad file descriptor"), std::string::npos) << e.Message();
  }
}

TEST_F(DatabaseFileTest, SizeAndPosition) {
  file.OpenFile(path, kAccessReadWrite, kShareReadWrite);
  file.SetSize(4096);
  EXPECT_EQ(file.GetSize(), 4096);
  file.SetPosition(17);
  EXPECT_EQ(file.GetPosition(), 17);
  // SetPosition takes the code to raise from its caller, while a negative size has the fixed code
  // 30370.
  EXPECT_EQ(NativeCodeOf([&] { file.SetPosition(-5, 777); }), 777);
  EXPECT_EQ(NativeCodeOf([&] { file.SetSize(-1); }), 30370);
  file.FlushFileBuffers();
}

TEST_F(DatabaseFileTest, OwnLockIsRefusedAndTestingDoesNotDisturbIt) {
  file.OpenFile(path, kAccessReadWrite, kShareReadWrite);
  EXPECT_TRUE(file.LockByte(10));
  // POSIX record locks of one process do not conflict with each other, so the system alone would
  // grant this second request. The handle must refuse it nevertheless.
  EXPECT_FALSE(file.LockByte(10));
  EXPECT_TRUE(file.IsByteLocked(10));
  EXPECT_TRUE(file.IsByteLocked(10));  // still held after the test
  // The region of 10 bytes from 5 covers 5 to 14 and so contains byte 10; the one of 5 bytes from
  // 11 starts just behind it.
  EXPECT_TRUE(file.IsRegionLocked(5, 10));
  EXPECT_FALSE(file.IsRegionLocked(11, 5));
  EXPECT_FALSE(file.UnlockByte(11));
  EXPECT_TRUE(file.UnlockByte(10));
  EXPECT_FALSE(file.UnlockByte(10));
  EXPECT_FALSE(file.IsByteLocked(10));
}

TEST_F(DatabaseFileTest, TwoHandlesOfOneProcessSeeEachOthersLocks) {
  file.OpenFile(path, kAccessReadWrite, kShareReadWrite);
  TMVRDatabaseFile other;
  other.OpenFile(path, kAccessReadWrite, kShareReadWrite);
  ASSERT_TRUE(file.LockByte(20));
  EXPECT_FALSE(other.LockByte(20));
  EXPECT_TRUE(other.IsByteLocked(20));
  EXPECT_TRUE(other.LockByte(21));
  EXPECT_TRUE(file.IsRegionLocked(19, 3));
  file.CloseFile();  // its locks end with it
  EXPECT_TRUE(other.LockByte(20));
}

// POSIX grants a write lock only on a descriptor open for writing, so a read-only handle can get
// no more than a shared one. Shared locks do not exclude each other, yet two read-only holders
// must, which the system's locks do not provide by themselves.
TEST_F(DatabaseFileTest, ReadOnlyHandleLocksConflictWithWriters) {
  file.OpenFile(path, kAccessReadOnly, kShareReadWrite);
  TMVRDatabaseFile writer;
  writer.OpenFile(path, kAccessReadWrite, kShareReadWrite);
  ASSERT_TRUE(file.LockByte(30));
  EXPECT_FALSE(writer.LockByte(30));
  EXPECT_TRUE(writer.IsByteLocked(30));
  TMVRDatabaseFile reader;
  reader.OpenFile(path, kAccessReadOnly, kShareReadWrite);
  EXPECT_FALSE(reader.LockByte(30));  // two read-only holders exclude each other
  ASSERT_TRUE(writer.LockByte(31));
  EXPECT_FALSE(reader.LockByte(31));
}

TEST_F(DatabaseFileTest, AnotherProcessSeesTheLockThroughGetlk) {
  file.OpenFile(path, kAccessReadWrite, kShareReadWrite);
  ASSERT_TRUE(file.LockByte(40));
  // A forked child does not inherit record locks, so byte 40 is foreign to it and is refused,
  // while it can take byte 41.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TMVRDatabaseFile mine;
    mine.OpenFile(path, kAccessReadWrite, kShareReadWrite);
    int status =
        (mine.IsByteLocked(40) && !mine.LockByte(40) && !mine.IsByteLocked(41) && mine.LockByte(41)) ? 0 : 1;
    // Unlike a normal exit, this skips destructors and exit handlers, so the child does not tear
    // down the scratch directory the parent still uses.
    _exit(status);
  }
  EXPECT_TRUE(testing::ChildSucceeded(child));
  EXPECT_FALSE(file.IsByteLocked(41));  // the child's lock ended with it
}

TEST(LockErrorTest, FacilityErrorsAreToldFromConflicts) {
  for (int error : {ENOLCK, EINVAL, EBADF, EIO, EOPNOTSUPP, ENOSYS, ESTALE, ENETDOWN}) {
    EXPECT_TRUE(LockFacilityUnusable(error)) << error;
  }
  // EAGAIN and EACCES are the two ways fcntl reports a lock held by someone else; they must not be
  // taken for a file system without locking.
  for (int error : {EAGAIN, EACCES, EINTR, EDEADLK}) EXPECT_FALSE(LockFacilityUnusable(error)) << error;
}

// A file with a main header of the given MainHeaderSize at `at`, in a file of `size` bytes.
void PlaceHeader(std::vector<std::uint8_t>& bytes, std::size_t at,
                 std::int16_t size_field = kMainHeaderSize) {
  // Only the 16 signature bytes and the two-byte size behind them are written; the rest of the
  // header keeps the filler.
  std::memcpy(bytes.data() + at, kDatabaseSignature.data(), 16);
  std::memcpy(bytes.data() + at + 16, &size_field, 2);
}

TEST(FindSignatureTest, Positions) {
  testing::ScratchDir dir;
  struct Case {
    const char* name;
    std::size_t file_size;
    std::vector<std::pair<std::size_t, std::int16_t>> headers;
    bool found;
    std::int64_t base;
  };
  const std::vector<Case> cases = {
      {"at zero", 1000, {{0, 76}}, true, 0},
      {"after other bytes", 50000, {{31000, 76}}, true, 31000},
      {"in the last 16 bytes of the first chunk", 30000, {{9990, 76}}, true, 9990},
      {"straddling the first chunk end", 30000, {{9950, 76}}, true, 9950},
      {"wrong header size at zero is skipped", 30000, {{0, 75}, {20000, 76}}, true, 20000},
      {"header cut by the end of the file", 1000, {{950, 76}}, false, 0},
      {"no header", 25000, {}, false, 0},
  };
  // A header at 9990 has its signature running across byte 10000, and one at 9950 has the
  // signature before it but its end at 10026. In a file of 1000 bytes a header at 950 would need
  // 1026, so it does not count. Without a match the base is set to 0, which the starting value of
  // -1 makes visible, and the file position of 123 survives the search.
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.file_size, 0x5A);
    for (auto [at, size] : c.headers) PlaceHeader(bytes, at, size);
    std::string path = dir.File("scan.bin");
    testing::WriteAll(path, bytes);
    TMVRDatabaseFile file;
    file.OpenFile(path, kAccessReadOnly, kShareReadWrite);
    file.SetPosition(123);
    std::int64_t base = -1;
    EXPECT_EQ(file.FindSignature(base), c.found) << c.name;
    EXPECT_EQ(base, c.base) << c.name;
    EXPECT_EQ(file.GetPosition(), 123) << c.name;
  }
}

}  // namespace
}  // namespace mvr

/*
 * Checks that new content written beside a target takes its place only at Commit, and that a run
 * without Commit, or ended by a signal, leaves the old bytes and no extra file. The parameterised
 * cases run once with a content file that has no name and once with a named one, the choice
 * passing from GetParam through Options. They judge the result from outside, by the folder's
 * listing and the target's bytes. The interrupt cases fork a writer, wait until it reports its
 * content file, then signal it. The last case covers creating a database in a file that already
 * exists.
 */
#include "engine/disk/replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "engine/common/mvr_exception.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/database_file.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/process_support.h"

namespace mvr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::NativeCodeOf;

// The iterator leaves out "." and "..", so comparing the set with {"out.bin"} shows that no
// content file was left behind.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// O_TMPFILE depends on the file system as well as the kernel, so the probe opens one in the very
// folder the test will use. The probe file has no name and vanishes on close, which keeps later
// listings exact.
bool UnnamedFilesWork(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Each case runs with the unnamed content file and with the named fallback.
class ReplacementFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    folder_ = scratch_.File("");
    target_ = scratch_.File("out.bin");
    // Skipping in SetUp keeps the test body from running. Only the unnamed half can be skipped;
    // the named half needs no special support.
    if (GetParam() && !UnnamedFilesWork(folder_)) GTEST_SKIP() << "no O_TMPFILE here";
  }
  ReplacementFile::Options Options(mode_t mode = 0600) const { return {.mode = mode, .unnamed = GetParam()}; }

  testing::ScratchDir scratch_;
  std::string folder_;
  std::string target_;
};

TEST_P(ReplacementFileTest, CommitPutsTheWholeContentInPlace) {
  for (bool target_exists : {false, true}) {
    SCOPED_TRACE(target_exists);
    if (target_exists) testing::WriteAll(target_, {9, 9});
    {
      // The inner block destroys the object before the folder is listed, so the listing also
      // covers what is left after its destructor.
      ReplacementFile file(target_, Options());
      EXPECT_EQ(file.Unnamed(), GetParam());
      file.Write("\1\2\3", 3);
      // A target that does not exist yet must read as empty here, and an existing one must still
      // hold {9, 9}, although three bytes have already been written.
      EXPECT_EQ(testing::ReadAll(target_), target_exists ? Bytes({9, 9}) : Bytes{}) << "not before Commit";
      file.Commit();
    }
    EXPECT_EQ(testing::ReadAll(target_), Bytes({1, 2, 3}));
    EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"out.bin"});
    std::filesystem::remove(target_);
  }
}

TEST_P(ReplacementFileTest, WithoutCommitTheOldTargetStaysAndNothingElse) {
  testing::WriteAll(target_, {7});
  {
    // Leaving the block without Commit is the path under test: the two new bytes are dropped and
    // the 7 stays.
    ReplacementFile file(target_, Options());
    file.Write("\1\2", 2);
  }
  EXPECT_EQ(testing::ReadAll(target_), Bytes{7});
  EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"out.bin"});
}

TEST_P(ReplacementFileTest, KeepsTheModeItWasGivenLessTheUmask) {
  // The umask belongs to the whole process, so the former value is kept to be put back after the
  // loop.
  const mode_t previous = ::umask(022);
  for (mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0666}}) {
    SCOPED_TRACE(mode);
    ReplacementFile file(target_, Options(mode));
    file.Commit();
    struct stat info {};
    ASSERT_EQ(::stat(target_.c_str(), &info), 0);
    // With umask 022 the mode 0666 becomes 0644, while 0600 and 0644 stay as they are. From the
    // second pass on, the target already exists with the previous pass's mode, so the result must
    // come from the option and not from the file being replaced.
    EXPECT_EQ(info.st_mode & 0777, mode & ~mode_t{022});
  }
  ::umask(previous);
}

// The engine opens its files by name: a new database is made in the content
// file through ContentPath and reads back once committed.
TEST_P(ReplacementFileTest, ADatabaseIsCreatedThroughTheContentPath) {
  // These bytes are no database, so opening the target further down can succeed only if Commit
  // replaced them.
  testing::WriteAll(target_, {1, 2, 3});
  {
    ReplacementFile file(target_, Options(0644));
    DatabaseCreateOptions options;
    // The content file exists before its path is handed out, so creation has to accept a file that
    // is already there, provided it is empty.
    options.in_empty_file = true;
    DatabaseCatalog::CreateDatabase(file.ContentPath(), TMVRPassword("pw", 2), options);
    file.Commit();
  }
  DatabaseCatalog catalog(target_, TMVRPassword("pw", 2), true);
  EXPECT_TRUE(catalog.Tables().Entries().empty());
  EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"out.bin"});
}

TEST_P(ReplacementFileTest, AnInputIsNeverTheTarget) {
  testing::WriteAll(target_, {5});
  const std::string hard_link = scratch_.File("hard");
  const std::string soft_link = scratch_.File("soft");
  const std::string other = scratch_.File("other");
  std::filesystem::create_hard_link(target_, hard_link);
  std::filesystem::create_symlink(target_, soft_link);
  // This file holds the same byte as the target but is a different file, so the check must go by
  // file identity and not by content.
  testing::WriteAll(other, {5});
  ReplacementFile file(target_, Options());
  EXPECT_EQ(NativeCodeOf([&] { file.RefuseInput(target_); }), 30959);
  EXPECT_EQ(NativeCodeOf([&] { file.RefuseInput(hard_link); }), 30959);
  EXPECT_EQ(NativeCodeOf([&] { file.RefuseInput(soft_link); }), 30959);
  EXPECT_EQ(NativeCodeOf([&] { file.RefuseInput(other); }), 0);
  // An input that does not exist cannot be the target, so no error is raised here; reporting the
  // missing file is not this check's task.
  EXPECT_EQ(NativeCodeOf([&] { file.RefuseInput(scratch_.File("missing")); }), 0);
}

// A target that is not a regular file is refused before anything is made,
// and again at Commit when it has become one meanwhile.
TEST_P(ReplacementFileTest, TargetsThatAreNotRegularFilesAreRefused) {
  const std::string regular = scratch_.File("regular");
  testing::WriteAll(regular, {4});
  const std::string folder = scratch_.File("folder");
  std::filesystem::create_directory(folder);
  const std::string link = scratch_.File("link");
  std::filesystem::create_symlink(regular, link);
  const std::string dangling = scratch_.File("dangling");
  // The link is refused even though nothing lies behind it, so the link itself is judged and not
  // the file it leads to.
  std::filesystem::create_symlink(scratch_.File("nowhere"), dangling);
  const std::string fifo = scratch_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The snapshot is taken after the odd targets are made; comparing it after each refusal shows
  // that the constructor left no content file.
  const std::set<std::string> before = NamesIn(folder_);
  for (const std::string& target : {folder, link, dangling, fifo, folder_ + ".", std::string("/dev/null")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(NativeCodeOf([&] { ReplacementFile file(target, Options()); }), 30958);
    EXPECT_EQ(NamesIn(folder_), before);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing::ReadAll(regular), Bytes{4});

  // Nothing has this name when the object is constructed, so the first check passes. The fifo made
  // afterwards can be caught only by the check in Commit, which must leave it in place.
  const std::string late = scratch_.File("late");
  ReplacementFile file(late, Options());
  ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
  EXPECT_EQ(NativeCodeOf([&] { file.Commit(); }), 30958);
  EXPECT_TRUE(std::filesystem::is_fifo(late));
}

// A missing folder is the system's error, raised as 30960.
TEST_P(ReplacementFileTest, MissingFolderIsTheReplacementError) {
  EXPECT_EQ(NativeCodeOf([&] { ReplacementFile file(scratch_.File("none/out.bin"), Options()); }), 30960);
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, ReplacementFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// A process that ends by a signal while writing leaves the old target and no
// other file: the unnamed content file vanishes with the process (even under
// SIGKILL); the named one is removed by the interrupt handlers.
class InterruptedReplacementTest : public ::testing::Test {
 protected:
  // Forks a writer that makes its content file, reports it, then waits to be
  // signalled; returns how the child ended.
  int KilledWriter(bool unnamed, int signo) {
    // The pipe has to exist before the fork, so that both processes hold its ends.
    testing::Signal ready;
    pid_t child = fork();
    if (child == 0) {
      try {
        ReplacementFile file(target_, {.mode = 0600, .unnamed = unnamed});
        file.Write("new content", 11);
        // Sent only after the content file is made and written; a signal arriving earlier would
        // end the child before there was anything to clean up.
        ready.Send();
        for (;;) pause();
      } catch (...) {
        // _exit runs no destructors of the objects copied by the fork, so the child does not tear
        // down the parent's scratch folder.
        _exit(1);
      }
    }
    ready.Wait();
    // The old target counts as one name; a named content file makes it two, an unnamed one does
    // not show.
    EXPECT_EQ(NamesIn(folder_).size(), unnamed ? 1u : 2u) << "the content file is made";
    kill(child, signo);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  // Declared first because the initialisers of the two paths below call it.
  testing::ScratchDir scratch_;
  std::string folder_ = scratch_.File("");
  std::string target_ = scratch_.File("out.bin");
};

TEST_F(InterruptedReplacementTest, SignalsLeaveTheOldTargetOnly) {
  struct Case {
    bool unnamed;
    int signo;
  };
  // SIGKILL is paired only with the unnamed file: it cannot be caught, so no handler could remove
  // a named one.
  const Case cases[] = {{false, SIGINT}, {false, SIGTERM}, {false, SIGHUP}, {true, SIGINT}, {true, SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unnamed ? "unnamed " : "named ") + strsignal(c.signo));
    if (c.unnamed && !UnnamedFilesWork(folder_)) continue;
    testing::WriteAll(target_, {1, 2});
    const int status = KilledWriter(c.unnamed, c.signo);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signo) << "the process still ends by the signal";
    EXPECT_EQ(testing::ReadAll(target_), Bytes({1, 2}));
    EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"out.bin"});
  }
}

// A database file is created in place only when it is the caller's empty file.
TEST(DatabaseFileInEmptyFileTest, OnlyAnEmptyRegularFileIsUsed) {
  testing::ScratchDir scratch;
  const std::string empty = scratch.File("empty");
  const std::string full = scratch.File("full");
  testing::WriteAll(empty, {});
  testing::WriteAll(full, {1});
  struct Case {
    std::string path;
    std::int32_t code;
  };
  // Code 0 stands for no error. The last path is the scratch folder itself, which shows that a
  // directory is refused like a full or a missing file.
  const Case cases[] = {
      {empty, 0}, {full, 30361}, {scratch.File("missing"), 30361}, {scratch.File(""), 30361}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TMVRDatabaseFile file;
    EXPECT_EQ(NativeCodeOf([&] { file.CreateFile(c.path, true); }), c.code);
  }
  EXPECT_EQ(testing::ReadAll(full), Bytes{1});
}

}  // namespace
}  // namespace mvr

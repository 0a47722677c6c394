// The mvrdb binary interrupted while it writes a large target: SIGINT and
// SIGKILL at several points of a pack and of an extract leave the old
// target's bytes and no other file in its folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "tests/engine/disk/disk_test_support.h"

namespace mvrdb {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kTool = std::string(MVR_BINARY_DIR) + "/bin/mvrdb";
// 64 MiB; 16 MiB under the sanitizers, whose runs are many times slower.
std::size_t MovieSize() { return std::getenv("MVR_SANITIZED_RUN") != nullptr ? (16u << 20) : (64u << 20); }
// Only a guard against a hung child; the points are states, not times.
constexpr auto kGiveUp = std::chrono::minutes(5);

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The mvrdb process of one run, killed at the end if still there.
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& args) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kTool.c_str()));
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execv(kTool.c_str(), argv.data());
      _exit(127);
    }
  }
  ~ToolProcess() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // The size of the file the process has open in `folder` without a name
  // (its unnamed content file); nullopt while there is none.
  std::optional<std::int64_t> ContentFileSize(const std::string& folder) const {
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::int64_t> size;
    while (dirent* entry = readdir(dir)) {
      const std::string fd = fds + "/" + entry->d_name;
      char link[4096];
      ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      const std::string target(link, static_cast<std::size_t>(n));
      if (target.rfind(folder + "/", 0) != 0 || target.find(" (deleted)") == std::string::npos) continue;
      struct stat info {};
      if (stat(fd.c_str(), &info) == 0) size = info.st_size;
    }
    closedir(dir);
    return size;
  }
  bool Exited() {
    if (ended_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    ended_ = true;
    status_ = status;
    return true;
  }
  int Signal(int signo) {
    kill(pid_, signo);
    return Wait();
  }

 private:
  int Wait() {
    if (!ended_) {
      waitpid(pid_, &status_, 0);
      ended_ = true;
    }
    return status_;
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

class InterruptedWriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new mvr::testing::ScratchDir;
    Bytes movie(MovieSize());
    std::mt19937_64 random(12345);
    for (std::size_t i = 0; i < movie.size(); i += 8) {
      const std::uint64_t bits = random();
      std::memcpy(movie.data() + i, &bits, 8);
    }
    std::memcpy(movie.data(), "FWS", 3);
    mvr::testing::WriteAll(Inputs("movie.swf"), movie);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static std::string Inputs(const std::string& name) { return scratch_->File(name); }

  // The extract's source: the movie packed with BZIP, so that the value is
  // decompressed (and written) chunk by chunk over a while.
  static std::string SourceDatabase() {
    const std::string path = Inputs("content.db");
    if (!std::filesystem::exists(path)) {
      ToolProcess pack({"pack", path, Inputs("movie.swf"), "--plain", "--compression", "BZIP"});
      while (!pack.Exited()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return path;
  }

  void SetUp() override {
    folder_ = std::filesystem::path(target_.File("x")).parent_path().string();
    target_path_ = target_.File("old.out");
    mvr::testing::WriteAll(target_path_, old_bytes_);
  }

  // Runs `args` until one run is interrupted at the point (a run may end
  // before a short-lived point is seen): false when three runs ended first.
  bool InterruptAt(const std::vector<std::string>& args, std::int64_t bytes, int signo) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (InterruptOnceAt(args, bytes, signo)) return true;
      mvr::testing::WriteAll(target_path_, old_bytes_);
    }
    return false;
  }

  // Runs `args`, waits until the content file holds at least `bytes`, sends
  // `signo`; false when the run ended before that point.
  bool InterruptOnceAt(const std::vector<std::string>& args, std::int64_t bytes, int signo) {
    ToolProcess run(args);
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    for (;;) {
      if (run.Exited()) return false;
      std::optional<std::int64_t> size = run.ContentFileSize(folder_);
      if (size && *size >= bytes) break;
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the run never reached " << bytes << " bytes";
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int status = run.Signal(signo);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signo);
    }
    return true;
  }

  void ExpectOldTargetOnly() {
    EXPECT_EQ(mvr::testing::ReadAll(target_path_), old_bytes_);
    EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"old.out"});
  }

  static mvr::testing::ScratchDir* scratch_;
  mvr::testing::ScratchDir target_;
  std::string folder_;
  std::string target_path_;
  const Bytes old_bytes_ = {'o', 'l', 'd'};
};

mvr::testing::ScratchDir* InterruptedWriteTest::scratch_ = nullptr;

struct Point {
  std::int64_t bytes;
  int signo;
};

TEST_F(InterruptedWriteTest, ExtractLeavesTheOldTarget) {
  const std::vector<std::string> args = {"extract", SourceDatabase(), "baby", "flash", "-o", target_path_};
  const auto half = static_cast<std::int64_t>(MovieSize() / 2);
  const Point points[] = {{0, SIGINT},        {0, SIGKILL},   {1 << 20, SIGINT},
                          {1 << 20, SIGKILL}, {half, SIGINT}, {half, SIGKILL}};
  for (const Point& point : points) {
    SCOPED_TRACE(std::to_string(point.bytes) + " bytes, " + strsignal(point.signo));
    EXPECT_TRUE(InterruptAt(args, point.bytes, point.signo)) << "the extract ended before the point";
    ExpectOldTargetOnly();
  }
}

// The pack writes the database pages while it compresses the movie: the
// points are the empty database and the pages being written.
TEST_F(InterruptedWriteTest, PackLeavesTheOldTarget) {
  const std::vector<std::string> args = {
      "pack", target_path_, Inputs("movie.swf"), "--plain", "--compression", "BZIP", "--force"};
  const Point points[] = {{0, SIGINT}, {0, SIGKILL}, {1 << 20, SIGINT}, {1 << 20, SIGKILL}};
  for (const Point& point : points) {
    SCOPED_TRACE(std::to_string(point.bytes) + " bytes, " + strsignal(point.signo));
    EXPECT_TRUE(InterruptAt(args, point.bytes, point.signo)) << "the pack ended before the point";
    ExpectOldTargetOnly();
  }
}

}  // namespace
}  // namespace mvrdb

// The mvrdb binary when its standard output cannot take the output: a full
// device fails the run with a message, a reader that went away ends it quietly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/disk/database_catalog.h"

namespace {

struct ChildResult {
  bool signalled = false;
  int signal = 0;
  int status = -1;
  std::string err;
};

std::string ReadAllFrom(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

// Runs mvrdb ARGS with `stdout_fd` as its standard output and SIGPIPE set to
// `sigpipe` (SIG_DFL or SIG_IGN); gives how it ended and its standard error.
ChildResult RunMvrdb(const std::vector<std::string>& args, int stdout_fd, void (*sigpipe)(int)) {
  const std::string binary = std::string(MVR_BINARY_DIR) + "/bin/mvrdb";
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int err_pipe[2];
  EXPECT_EQ(::pipe(err_pipe), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, sigpipe);
    ::dup2(stdout_fd, STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(err_pipe[0]);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  ChildResult result;
  result.err = ReadAllFrom(err_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.signalled = WIFSIGNALED(status);
  result.signal = result.signalled ? WTERMSIG(status) : 0;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(MvrdbOutputTest, FullDeviceFailsWithAMessage) {
  const std::string database =
      (std::filesystem::temp_directory_path() / ("mvrdb_output_" + std::to_string(::getpid()) + ".mvr"))
          .string();
  mvr::DatabaseCatalog::CreateDatabase(database, mvr::TMVRPassword());
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"--help"}, {"--version"}, {"info", "--help"}, {"info", database}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    ChildResult run = RunMvrdb(args, full, SIG_DFL);
    EXPECT_FALSE(run.signalled);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "mvrdb: cannot write output: No space left on device\n");
  }
  ::close(full);
  std::filesystem::remove(database);
}

TEST(MvrdbOutputTest, ClosedPipeEndsQuietly) {
  for (auto sigpipe : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(sigpipe == SIG_DFL ? "SIGPIPE default" : "SIGPIPE ignored");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);  // the reader is gone before the first byte
    ChildResult run = RunMvrdb({"--help"}, out[1], sigpipe);
    ::close(out[1]);
    EXPECT_EQ(run.err, "");
    if (sigpipe == SIG_DFL) {
      EXPECT_TRUE(run.signalled);
      EXPECT_EQ(run.signal, SIGPIPE);
    } else {
      EXPECT_FALSE(run.signalled);
      EXPECT_EQ(run.status, 141);
    }
  }
}

}  // namespace

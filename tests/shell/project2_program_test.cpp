// The Project2 program itself: its options, a start without a content
// database under a private X server (the error box once, then the window),
// and what its child processes inherit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/gui_loop.h"
#include "tests/support/process_tree.h"
#include "tests/support/xvfb.h"
#include "tools/swfwriter/demo_movie.h"

namespace {

namespace fs = std::filesystem;
using test_support::DescendantsOf;
using test_support::ProcFile;

const std::string kProgram = std::string(MVR_BINARY_DIR) + "/bin/Project2";

// A running program with its stdout and stderr read through one pipe.
class Program {
 public:
  // Forks and replaces the child with kProgram, both output streams going into the pipe. If the
  // exec fails, the child leaves with 127, so Wait returns 127. The parent closes its copy of the
  // write end; while it held one, reading the pipe could not reach end of file.
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
      // execv needs a null-terminated array of writable strings. `args` is taken by value, so its
      // buffers are the child's own and stay valid until the exec.
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kProgram.c_str()));
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(kProgram.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  // Kills and reaps a program that Wait has not collected, so an ASSERT that leaves a test early
  // leaves neither a running player nor a zombie.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // Reads output until it contains `text` or `seconds` pass.
  bool WaitFor(const std::string& text, double seconds) {
    // The limit is stretched by DeadlineScale. With 0 seconds the deadline is the present moment,
    // so the call gives up almost at once.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double>(seconds * test_support::DeadlineScale());
    // The search runs over what has been collected since the start and consumes nothing, so text
    // that arrived during an earlier call matches immediately.
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Polling in slices of 100 ms brings the loop back to the deadline check even when the
      // program prints nothing.
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buffer[4096];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        // The pipe is closed or failed, so no more text can come and waiting out the deadline
        // would be pointless.
        if (n <= 0) return output_.find(text) != std::string::npos;
        output_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  // Collects the exit status, then the rest of the output. The text passed to WaitFor is one the
  // program is not expected to print, which turns those calls into plain timed reads.
  int Wait() {
    WaitFor("\x01never", 0);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a process ID that has been reaped and may already
    // belong to another process.
    exited_ = true;
    while (WaitFor("\x01never", 0.05)) {
    }
    // Follows the shell convention for a death by signal: SIGTERM is 15, so it gives 143 and
    // cannot be mistaken for a small exit code such as 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string output_;
};

// Runs a command silently and returns its exit code, or -1 when the shell itself did not exit
// normally.
int Shell(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Focuses the visible window titled exactly `title`, retrying: a window that
// has just been mapped may refuse the focus (BadMatch) for a moment.
std::string FocusWindowCommand(const std::string& title) {
  // The title lands inside a quoted regular expression, so it must hold no quotes or pattern
  // characters. The outer timeout bounds the retries: if the window does not come, the command
  // fails after 90 seconds instead of hanging the test.
  return "timeout 90 bash -c 'until xdotool search --sync --onlyvisible --name \"^" + title +
         "$\" windowfocus --sync >/dev/null 2>&1; do sleep 0.5; done'";
}

// Starts no X server, so these runs must end on their arguments alone: 0 for help, 2 for a refused
// argument. Both output streams share one pipe, so the test does not tell which of them carries
// the message.
TEST(Project2ProgramTest, HelpAndUsageErrors) {
  Program help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Output().find("Usage: Project2 [--content-dir DIR] [--trace]"), std::string::npos);
  Program bad({"--bogus"});
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_NE(bad.Output().find("unknown argument '--bogus'"), std::string::npos);
  // A folder option without its folder says so, in every spelling.
  const std::vector<std::vector<std::string>> no_folder = {
      {"--content-dir"}, {"--content-dir="}, {"--trace", "--content-dir", ""}};
  for (const auto& args : no_folder) {
    Program run(args);
    EXPECT_EQ(run.Wait(), 2);
    EXPECT_NE(run.Output().find("Project2: --content-dir needs a folder (--content-dir DIR)\n\nUsage:"),
              std::string::npos)
        << run.Output();
  }
}

// Uses an empty content folder, so opening ya.rar there has to fail. The test then plays the user
// with xdotool and finally reads the trace.
TEST(Project2ProgramTest, MissingDatabaseShowsTheErrorOnceThenTheWindow) {
  // The server and the environment variables must be in place before Program forks, because the
  // child gets its environment at that moment.
  test_support::XvfbServer::Instance();
  // The process ID in the name keeps test processes running at the same time out of each other's
  // folders.
  fs::path dir = fs::temp_directory_path() / ("p2prog-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("PROJECT2_AUDIO_SINK", "fakesink", 1);
  ::unsetenv("PROJECT2_CONTENT_PASSWORD");
  Program program({"--trace", "--content-dir", dir.string()});
  std::string error = "error \"learn2: Database file '" + (dir / "ya.rar").string() + "' does not exist\"";
  ASSERT_TRUE(program.WaitFor(error, 30)) << program.Output();
  // The user closes the error box; then the borderless window shows.
  EXPECT_EQ(Shell(FocusWindowCommand("Project2")), 0);
  EXPECT_EQ(Shell("xdotool key Return"), 0);
  EXPECT_EQ(Shell("timeout 90 xdotool search --sync --onlyvisible --name '^Form1$'"), 0);
  EXPECT_NE(Shell("xdotool search --onlyvisible --name '^Project2$'"), 0);  // shown once
  // SIGTERM ends the player from outside, and the check for "quit" below confirms that such an end
  // leaves no quit line in the trace.
  program.Signal(SIGTERM);
  program.Wait();
  const std::string& out = program.Output();
  // Compares the text up to the first line break, so the settings note must be the very first line
  // printed.
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "note \"no settings file " + (dir / "Project2.conf").string() + "\"");
  // One search string across both lines proves that the error directly follows the display line,
  // which two separate searches would not.
  EXPECT_NE(out.find("display 1024x768 unchanged\n" + error + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("quit"), std::string::npos);
  fs::remove_all(dir);
}

// The environment offers a wrong password, so the player must ask; the right one is typed into the
// dialog. The movie then sends helpquit, and the player ends by itself with exit code 0.
TEST(Project2ProgramTest, PackedCourseWithAWrongSettingAsksForThePasswordThenPlays) {
  test_support::XvfbServer::Instance();
  fs::path dir = fs::temp_directory_path() / ("p2progpw-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    swfwriter::DemoOptions options;
    options.script = {{3, "helpquit", ""}};
    options.compressed = true;
    std::vector<std::uint8_t> movie = swfwriter::MakeDemoMovie(options);
    std::ofstream((dir / "movie.swf").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  }
  ::setenv("P2_TEST_PACK_PASSWORD", "abc123def4567", 1);
  // The packer gets the name of a variable rather than the password, which keeps the password off
  // its command line.
  ASSERT_EQ(Shell(std::string(MVR_BINARY_DIR) + "/bin/mvrdb pack " + (dir / "ya.rar").string() + " " +
                  (dir / "movie.swf").string() + " --password-env P2_TEST_PACK_PASSWORD"),
            0);
  ::setenv("PROJECT2_AUDIO_SINK", "fakesink", 1);
  ::setenv("PROJECT2_CONTENT_PASSWORD", "wrong", 1);
  // The fork has copied the environment, so unsetting the variable afterwards affects only the
  // test process and the commands it starts later.
  Program program({"--trace", "--content-dir", dir.string()});
  ::unsetenv("PROJECT2_CONTENT_PASSWORD");
  ASSERT_EQ(Shell(FocusWindowCommand("Database authentication")), 0) << program.Output();
  // Leaves the dialog a moment between taking the focus and receiving the first key.
  Shell("sleep 0.3");
  EXPECT_EQ(Shell("xdotool type --delay 20 abc123def4567"), 0);
  EXPECT_EQ(Shell("xdotool key Return"), 0);
  ASSERT_TRUE(program.WaitFor("quit\n", 60)) << program.Output();
  EXPECT_EQ(program.Wait(), 0);
  const std::string& out = program.Output();
  EXPECT_NE(out.find("note \"password from PROJECT2_CONTENT_PASSWORD\""), std::string::npos);
  EXPECT_NE(out.find("movie memory "), std::string::npos);
  EXPECT_NE(out.find("fscommand \"helpquit\" \"\"\ndisplay 1280x1024 changed\nquit\n"), std::string::npos)
      << out;
  // The leading line break ties the match to the start of a line: the wrong password must lead to
  // the dialog, not to a traced error.
  EXPECT_EQ(out.find("\nerror \""), std::string::npos) << out;
  EXPECT_EQ(out.find("abc123def4567"), std::string::npos);  // never traced
  fs::remove_all(dir);
}

// The kernel cuts a process name to 15 characters, so "WebKitWebProcess" with its 16 appears
// without the last "s". The prefix test also copes with the line break that ends the file.
bool RunsTheMovieProcess(const std::vector<pid_t>& processes) {
  for (pid_t pid : processes) {
    if (ProcFile(pid, "comm").rfind("WebKitWebProces", 0) == 0) return true;
  }
  return false;
}

TEST(Project2ProgramTest, NoChildProcessInheritsTheContentPassword) {
  test_support::XvfbServer::Instance();
  const std::string password = "q7w8e9r0t1y2u";
  fs::path dir = fs::temp_directory_path() / ("p2progenv-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    swfwriter::DemoOptions options;  // no script: the movie stays on its last frame
    std::vector<std::uint8_t> movie = swfwriter::MakeDemoMovie(options);
    std::ofstream((dir / "movie.swf").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  }
  ::setenv("P2_TEST_PACK_PASSWORD", password.c_str(), 1);
  ASSERT_EQ(Shell(std::string(MVR_BINARY_DIR) + "/bin/mvrdb pack " + (dir / "ya.rar").string() + " " +
                  (dir / "movie.swf").string() + " --password-env P2_TEST_PACK_PASSWORD"),
            0);
  ::unsetenv("P2_TEST_PACK_PASSWORD");
  ::setenv("PROJECT2_AUDIO_SINK", "fakesink", 1);
  const fs::path settings = dir / "Project2.conf";
  // The password comes from a single source in each round: the first removes the settings file,
  // the second starts with the variable already unset.
  for (bool from_environment : {true, false}) {
    SCOPED_TRACE(from_environment ? "from the environment" : "from the settings file");
    if (from_environment) {
      ::setenv("PROJECT2_CONTENT_PASSWORD", password.c_str(), 1);
      fs::remove(settings);
    } else {
      std::ofstream(settings.string()) << "ContentPassword=" << password << "\n";
      ::chmod(settings.c_str(), 0600);
    }
    Program program({"--trace", "--content-dir", dir.string()});
    ::unsetenv("PROJECT2_CONTENT_PASSWORD");
    ASSERT_TRUE(program.WaitFor("movie memory ", 60)) << program.Output();
    std::vector<pid_t> processes;
    // Takes a fresh list of descendants about every 0.1 seconds, for roughly a minute at most,
    // because the web process may start later than the trace line.
    for (int i = 0; i < 600 && !RunsTheMovieProcess(processes); ++i) {
      Shell("sleep 0.1");
      processes = DescendantsOf(program.Pid());
    }
    // Without this check an empty list would skip the loop below and the test would pass having
    // examined nothing.
    ASSERT_TRUE(RunsTheMovieProcess(processes)) << processes.size() << " child processes";
    for (pid_t pid : processes) {
      SCOPED_TRACE(ProcFile(pid, "comm"));
      const std::string environment = ProcFile(pid, "environ");
      // An unreadable environment would come back without the password too, so finding DISPLAY
      // first gives the two absence checks their meaning.
      EXPECT_NE(environment.find("DISPLAY="), std::string::npos) << "environment unreadable";
      EXPECT_EQ(environment.find("PROJECT2_CONTENT_PASSWORD"), std::string::npos);
      EXPECT_EQ(environment.find(password), std::string::npos);
    }
    // This file shows the memory the process was started with. Unsetting a variable only drops the
    // pointer to it, so the text itself must have been overwritten.
    EXPECT_EQ(ProcFile(program.Pid(), "environ").find(password), std::string::npos) << "wiped in the player";
    program.Signal(SIGTERM);
    program.Wait();
    EXPECT_EQ(program.Output().find("\nerror \""), std::string::npos) << program.Output();
  }
  fs::remove_all(dir);
}

}  // namespace

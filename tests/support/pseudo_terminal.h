// A pseudo-terminal for prompt tests: the test types on the master side; a
// child process has the slave side as its controlling terminal and as its
// stdin, stdout and stderr. The test keeps the slave open too, so that the
// terminal's settings can be read after the child has gone. Output
// processing is off, so the child's "\n" arrives as it was written.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    termios settings{};
    ::tcgetattr(slave_, &settings);
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    ::tcsetattr(slave_, TCSANOW, &settings);
  }
  ~PseudoTerminal() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Runs `body` in a child process on the terminal; its result is the exit status.
  void Start(const std::function<int()>& body, const std::string& stdin_path = {}) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ > 0) return;
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(slave_, 2);
    if (!stdin_path.empty()) {
      int in = ::open(stdin_path.c_str(), O_RDONLY);
      ::dup2(in, 0);
    }
    ::close(master_);
    ::_exit(body());
  }
  // Runs `program` with `args` on the terminal; `stdin_path` replaces the terminal as stdin.
  void StartProgram(const std::string& program, std::vector<std::string> args,
                    const std::string& stdin_path = {}) {
    Start(
        [&] {
          std::vector<char*> argv{const_cast<char*>(program.c_str())};
          for (auto& arg : args) argv.push_back(arg.data());
          argv.push_back(nullptr);
          ::execv(program.c_str(), argv.data());
          return 127;
        },
        stdin_path);
  }

  // Reads the child's output until `text` has appeared `count` times or a generous deadline passes.
  bool WaitFor(const std::string& text, int count = 1) {
    // A guard against a hung child, not a speed check; longer under the sanitizers.
    const char* sanitized = std::getenv("MVR_SANITIZED_RUN");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(sanitized ? 180 : 60);
    while (Count(text) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ReadAvailable(100);
    }
    return true;
  }
  void Type(const std::string& bytes) {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("write to the terminal");
  }
  void Signal(int signal_number) { ::kill(pid_, signal_number); }
  // Waits for the child and reads what it left; its exit status, or 128 + the signal.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    while (ReadAvailable(50)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& Output() const { return output_; }
  bool EchoOn() const {
    termios settings{};
    return ::tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  }
  pid_t Pid() const { return pid_; }

 private:
  int Count(const std::string& text) const {
    int n = 0;
    for (std::size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) ++n;
    return n;
  }
  bool ReadAvailable(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0) return false;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
};

}  // namespace test_support

// A program started for a measured run: its output (stdout and stderr through
// one pipe), the processes below it, and their summed proportional set size.
// Killed with everything below it when it goes out of scope.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process_tree.h"

namespace bench_support {

using test_support::DescendantsOf;
using test_support::ProcFile;

// The sum of the smaps_rollup fields of one process named in `fields` (KiB; 0 when it is gone).
inline long RollupKiB(pid_t pid, std::initializer_list<std::string> fields) {
  std::istringstream rollup(ProcFile(pid, "smaps_rollup"));
  long total = 0;
  for (std::string line; std::getline(rollup, line);) {
    for (const std::string& field : fields) {
      if (line.rfind(field, 0) == 0) total += std::stol(line.substr(field.size()));
    }
  }
  return total;
}

class MeasuredProgram {
 public:
  explicit MeasuredProgram(std::vector<std::string> argv) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~MeasuredProgram() {
    std::vector<pid_t> below = DescendantsOf(pid_);
    ::kill(pid_, SIGKILL);
    for (pid_t pid : below) ::kill(pid, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  MeasuredProgram(const MeasuredProgram&) = delete;
  MeasuredProgram& operator=(const MeasuredProgram&) = delete;

  // Reads output until it holds `text` or `seconds` pass; false on timeout or end of output.
  bool WaitFor(const std::string& text, double seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    while (output_.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  // Keeps reading (so the program never blocks on a full pipe) for `seconds`.
  void Drain(double seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    while (ReadSome(deadline)) {
    }
  }
  // Pss summed over this program and every process below it, MiB. Pss
  // shares a library's pages among all processes mapping it, other programs'
  // too; the private pages (second figure) do not depend on them.
  std::pair<double, double> TreePssAndPrivateMiB() const {
    long pss = 0;
    long own = 0;
    std::vector<pid_t> tree = DescendantsOf(pid_);
    tree.push_back(pid_);
    for (pid_t pid : tree) {
      pss += RollupKiB(pid, {"Pss:"});
      own += RollupKiB(pid, {"Private_Clean:", "Private_Dirty:"});
    }
    return {static_cast<double>(pss) / 1024.0, static_cast<double>(own) / 1024.0};
  }
  const std::string& Output() const { return output_; }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100))) <= 0) return true;
    char buffer[4096];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace bench_support

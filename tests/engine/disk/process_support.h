// Helpers for tests that run a second process against the same database file.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace mvr::testing {

// One-shot message between two processes, through a pipe.
class Signal {
 public:
  Signal() {
    if (pipe(fds_) != 0) std::abort();
  }
  ~Signal() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void Send() { (void)!write(fds_[1], "x", 1); }
  void Wait() {
    char c;
    (void)!read(fds_[0], &c, 1);
  }

 private:
  int fds_[2];
};

// Waits for `child`; true when it exited with status 0.
inline bool ChildSucceeded(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` in a child process; true when it returned true.
template <typename F>
bool InChild(F&& body) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
      ok = false;
    }
    _exit(ok ? 0 : 1);
  }
  return ChildSucceeded(child);
}

}  // namespace mvr::testing

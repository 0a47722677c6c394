// Named temporary files that SIGINT, SIGTERM and SIGHUP remove before the
// process ends. A TemporaryNameGuard registers one name for its lifetime;
// the first registration installs the handlers, which unlink every
// registered name, put back the action that was there before and raise the
// signal again (so the process still ends as it would have). A signal the
// process ignores stays ignored. Registration and release are thread-safe;
// the handler touches only a fixed table and async-signal-safe calls.
#pragma once

#include <signal.h>

#include <string>

namespace mvr {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread for its lifetime,
// so that creating (or removing) a file and registering (or releasing) its
// name happen as one step for the handlers.
class InterruptsBlocked {
 public:
  InterruptsBlocked();
  ~InterruptsBlocked();
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// One registered name. Raises 30961 when the table of names is full or the
// path is too long for it.
class TemporaryNameGuard {
 public:
  explicit TemporaryNameGuard(const std::string& path);
  ~TemporaryNameGuard();
  TemporaryNameGuard(const TemporaryNameGuard&) = delete;
  TemporaryNameGuard& operator=(const TemporaryNameGuard&) = delete;

 private:
  int slot_;
};

}  // namespace mvr

/*
 * Keeps a fixed table of paths that a termination signal unlinks before the process ends. A guard
 * copies its path into a free slot and then raises the slot's flag; the handler scans the flags
 * and unlinks what they cover. The registry lock orders guards among threads only, because a
 * handler must not wait for a mutex, so the atomic flag alone tells it which paths are complete.
 */
#include "engine/disk/interrupt_cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

constexpr int kSlots = 16;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = 3;

struct Slot {
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};

Slot g_slots[kSlots];
struct sigaction g_previous[kSignalCount];
std::mutex g_registry_lock;
bool g_installed = false;

static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the slots");

int SignalIndex(int signo) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signo) return i;
  }
  return -1;
}

void RemoveRegisteredNames(int signo) {
  for (Slot& slot : g_slots) {
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
  const int index = SignalIndex(signo);
  if (index >= 0) ::sigaction(signo, &g_previous[index], nullptr);
  // Delivered again once this handler returns, under the previous action.
  ::raise(signo);
}

void InstallHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    // Saved before the new action goes in, so the handler finds the action to put back even when
    // the signal arrives at once.
    g_previous[i] = current;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveRegisteredNames;
    sigemptyset(&action.sa_mask);
    // Holds off the other two signals in this thread while the handler runs, so one pass is not
    // interrupted by another.
    for (int signo : kSignals) sigaddset(&action.sa_mask, signo);
    ::sigaction(kSignals[i], &action, nullptr);
  }
}

}  // namespace

InterruptsBlocked::InterruptsBlocked() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signo : kSignals) sigaddset(&blocked, signo);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

// Restores the saved mask instead of unblocking, so an inner instance leaves the signals blocked
// until the outer one ends.
InterruptsBlocked::~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

TemporaryNameGuard::TemporaryNameGuard(const std::string& path) : slot_(-1) {
  if (path.size() >= PATH_MAX) {
    throw EMVRException(project_errors::kTemporaryNotRegistered,
                        "Cannot register the temporary file '%s': %s", {path, "the name is too long"});
  }
  std::lock_guard guard(g_registry_lock);
  if (!g_installed) {
    InstallHandlers();
    g_installed = true;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].used.load(std::memory_order_relaxed)) continue;
    // The extra byte is the terminating zero; the length check above leaves room for it.
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    // Released after the copy and paired with the handler's acquire load: a raised flag implies a
    // whole path.
    g_slots[i].used.store(true, std::memory_order_release);
    slot_ = i;
    return;
  }
  throw EMVRException(project_errors::kTemporaryNotRegistered, "Cannot register the temporary file '%s': %s",
                      {path, "too many temporary files"});
}

TemporaryNameGuard::~TemporaryNameGuard() {
  std::lock_guard guard(g_registry_lock);
  g_slots[slot_].used.store(false, std::memory_order_release);
}

}  // namespace mvr

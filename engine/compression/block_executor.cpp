#include "engine/compression/block_executor.h"

namespace mvr {

void TMVRTaskGroup::Post(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    ++pending_;
  }
  try {
    executor_.Post(std::move(task));
  } catch (...) {
    std::lock_guard guard(lock_);
    --pending_;
    throw;
  }
}

void TMVRTaskGroup::Finish(const std::function<void()>& change) {
  // Notified under the lock: the waiter may destroy the group as soon as it
  // sees pending_ reach 0, which it can only do after this unlock.
  std::lock_guard guard(lock_);
  change();
  --pending_;
  changed_.notify_all();
}

void TMVRTaskGroup::WaitUntil(const std::function<bool()>& done) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, done);
}

void TMVRTaskGroup::WaitAll() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return pending_ == 0; });
}

}  // namespace mvr

/*
 * Calls a lock function until it succeeds or the attempts run out; zero or negative attempts
 * return false without calling it.
 */
#include "engine/disk/retry_lock.h"

#include <chrono>
#include <thread>

namespace mvr {

bool RetryLock(std::int32_t attempts, std::int32_t pause_ms, const std::function<bool()>& lock) {
  for (std::int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (lock()) return true;
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return false;
}

}  // namespace mvr

// RetryLock: every lock between processes is tried a number of times with a
// pause after each refusal. The engine waits 4500 x 20 ms (90 seconds).
#pragma once

#include <cstdint>
#include <functional>

namespace mvr {

inline constexpr std::int32_t kLockAttempts = 4500;
inline constexpr std::int32_t kLockPauseMs = 20;

// Calls `lock` up to `attempts` times, sleeping `pause_ms` after each refusal;
// true as soon as one call succeeds.
bool RetryLock(std::int32_t attempts, std::int32_t pause_ms, const std::function<bool()>& lock);

// The attempts and pause a component uses; tests shorten them.
struct LockRetryPolicy {
  std::int32_t attempts = kLockAttempts;
  std::int32_t pause_ms = kLockPauseMs;

  bool Retry(const std::function<bool()>& lock) const { return RetryLock(attempts, pause_ms, lock); }
};

}  // namespace mvr

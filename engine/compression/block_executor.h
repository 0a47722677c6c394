// TMVRBlockExecutor: where the compressed BLOB stream sends block decodes that
// may run on other threads. The engine owns the one it hands out; the
// compression layer only sees this interface.
//
// TMVRTaskGroup counts the tasks one caller posted and waits for them, also
// when the caller leaves by an exception, so that no task outlives the
// buffers it writes to.
//
// Implementations are thread-safe. A task group belongs to one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace mvr {

class TMVRBlockExecutor {
 public:
  virtual ~TMVRBlockExecutor() = default;

  // Tasks that run at once; 1 or less means decodes stay on the caller.
  virtual int Workers() const noexcept = 0;
  // Queues `task` to run on a worker; waits while the queue is full. The
  // task must not raise. A task never posts another one.
  virtual void Post(std::function<void()> task) = 0;
};

class TMVRTaskGroup {
 public:
  explicit TMVRTaskGroup(TMVRBlockExecutor& executor) : executor_(executor) {}
  // Waits for every task posted through the group.
  ~TMVRTaskGroup() { WaitAll(); }
  TMVRTaskGroup(const TMVRTaskGroup&) = delete;
  TMVRTaskGroup& operator=(const TMVRTaskGroup&) = delete;

  // Posts `task`; `task` then reports through Finish(). A task that cannot
  // be posted is not counted.
  void Post(std::function<void()> task);
  // Runs `change` under the group's lock and wakes the waiter; every posted
  // task calls it exactly once, as its last step.
  void Finish(const std::function<void()>& change);
  // Waits until `done` (evaluated under the lock) holds.
  void WaitUntil(const std::function<bool()>& done);
  void WaitAll();

 private:
  TMVRBlockExecutor& executor_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;
};

}  // namespace mvr

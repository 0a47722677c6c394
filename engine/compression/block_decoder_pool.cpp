/*
 * Runs posted tasks on a fixed set of threads. Post() blocks while the queue is full, and each
 * worker takes the oldest task and frees a place before running it. One mutex guards the queue,
 * with separate conditions for posters and workers.
 */
#include "engine/compression/block_decoder_pool.h"

#include <sched.h>

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {

// Four workers give a queue of eight. The capacity is computed before the range check, which
// throws before it is used.
TMVRBlockDecoderPool::TMVRBlockDecoderPool(int workers) : capacity_(2 * static_cast<std::size_t>(workers)) {
  if (workers < 1 || workers > kMaxWorkers) {
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s",
                        {std::string("decoder threads")});
  }
  workers_.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
  }
}

TMVRBlockDecoderPool::~TMVRBlockDecoderPool() {
  // All workers are told to stop before the first join, so they drain the queue together.
  for (auto& worker : workers_) worker.request_stop();
  not_empty_.notify_all();
  workers_.clear();  // joins
}

void TMVRBlockDecoderPool::Post(std::function<void()> task) {
  std::unique_lock guard(lock_);
  not_full_.wait(guard, [this] { return queue_.size() < capacity_; });
  queue_.push_back(std::move(task));
  not_empty_.notify_one();
}

void TMVRBlockDecoderPool::Work(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock guard(lock_);
      // Returns false only when stopped with nothing queued.
      if (!not_empty_.wait(guard, stop, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      not_full_.notify_one();
    }
    try {
      // Runs with the lock released, so tasks overlap; an exception leaving the thread function
      // would terminate the process.
      task();
    } catch (...) {
      // Tasks report their own failures; one that raises anyway loses only itself.
    }
  }
}

int TMVRBlockDecoderPool::UsableProcessors() noexcept {
  int count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  // A count of 64 becomes 16, and an unknown count of 0 becomes 1.
  return std::clamp(count, 1, kMaxWorkers);
}

}  // namespace mvr

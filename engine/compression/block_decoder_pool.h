// TMVRBlockDecoderPool: a fixed set of worker threads (std::jthread) taking
// tasks from a bounded queue, the executor behind parallel block decodes.
// Destroying the pool runs the tasks still queued, then joins the workers.
//
// Owned by the engine; thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/compression/block_executor.h"

namespace mvr {

class TMVRBlockDecoderPool final : public TMVRBlockExecutor {
 public:
  static constexpr int kMaxWorkers = 16;

  // Starts `workers` threads (1..kMaxWorkers; others raise 30901). The queue
  // holds twice as many tasks.
  explicit TMVRBlockDecoderPool(int workers);
  ~TMVRBlockDecoderPool() override;
  TMVRBlockDecoderPool(const TMVRBlockDecoderPool&) = delete;
  TMVRBlockDecoderPool& operator=(const TMVRBlockDecoderPool&) = delete;

  int Workers() const noexcept override { return static_cast<int>(workers_.size()); }
  void Post(std::function<void()> task) override;

  // The processors this process may run on, at most kMaxWorkers, at least 1.
  static int UsableProcessors() noexcept;

 private:
  void Work(std::stop_token stop);

  std::mutex lock_;
  std::condition_variable_any not_empty_;
  std::condition_variable not_full_;
  std::deque<std::function<void()>> queue_;
  std::size_t capacity_;
  std::vector<std::jthread> workers_;  // last: stopped and joined first
};

}  // namespace mvr

// The engine memory manager: the one process-wide allocator through which the
// engine takes its buffers. A request for 0 bytes fails with 30004; with a total
// limit set, a request that would exceed it fails with 30286. Thread-safe.
//
// EngineBuffer is the RAII owner of one allocation; prefer it to raw calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace mvr {

class TMVRMemoryManager {
 public:
  TMVRMemoryManager() = default;
  TMVRMemoryManager(const TMVRMemoryManager&) = delete;
  TMVRMemoryManager& operator=(const TMVRMemoryManager&) = delete;

  // The process's instance.
  static TMVRMemoryManager& Instance();

  // Returns `size` bytes (uninitialised), or raises 30004 for 0 bytes, 30286
  // when the limit would be passed, 30904 when the system has no memory left.
  void* Allocate(std::size_t size);
  // Returns `size` zeroed bytes.
  void* AllocateZeroed(std::size_t size);
  // Resizes a block obtained here (nullptr allocates); `old_size` is its size.
  void* Reallocate(void* block, std::size_t old_size, std::size_t new_size);
  // Frees a block obtained here; nullptr is ignored.
  void Free(void* block, std::size_t size) noexcept;

  // 0 means no limit.
  void SetLimit(std::size_t limit_bytes) noexcept { limit_.store(limit_bytes); }
  std::size_t Limit() const noexcept { return limit_.load(); }
  std::size_t InUse() const noexcept { return in_use_.load(); }

 private:
  void Reserve(std::size_t size);
  std::atomic<std::size_t> limit_{0};
  std::atomic<std::size_t> in_use_{0};
};

// Owns one block of the engine memory manager.
class EngineBuffer {
 public:
  EngineBuffer() = default;
  explicit EngineBuffer(std::size_t size, bool zeroed = false);
  EngineBuffer(EngineBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  EngineBuffer& operator=(EngineBuffer&& other) noexcept;
  EngineBuffer(const EngineBuffer&) = delete;
  EngineBuffer& operator=(const EngineBuffer&) = delete;
  ~EngineBuffer() { Reset(); }

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  // Resizes keeping the first min(old, new) bytes; 0 frees.
  void Resize(std::size_t new_size);
  void Reset() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace mvr

/*
 * Hands out malloc blocks while keeping one atomic count of the bytes in use. A request is first
 * reserved in the count, then put to the system, and the reservation is taken back if the system
 * refuses. Blocks carry no record of their size, so callers must return the size they were given;
 * EngineBuffer does this by keeping pointer and size together.
 */
#include "engine/common/memory_manager.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

constexpr std::int32_t kZeroAllocation = 30004;
constexpr std::int32_t kLimitExceeded = 30286;

[[noreturn]] void RaiseLimit(std::size_t limit) {
  throw EMVRException(kLimitExceeded, "Memory limit exceeded (Limit = %d bytes)", {limit});
}

// The system refused memory that the limit allowed: not a limit failure, so
// it gets a message of its own instead of a misleading "Limit = 0 bytes".
[[noreturn]] void RaiseOutOfMemory(std::size_t size) {
  throw EMVRException(project_errors::kOutOfMemory, "Cannot allocate %d bytes: out of memory", {size});
}

}  // namespace

TMVRMemoryManager& TMVRMemoryManager::Instance() {
  static TMVRMemoryManager instance;
  return instance;
}

void TMVRMemoryManager::Reserve(std::size_t size) {
  if (size == 0) throw EMVRException(kZeroAllocation, "Cannot allocate 0 bytes");
  std::size_t limit = limit_.load();
  std::size_t current = in_use_.load();
  // A failed exchange reloads current, so the limit is tested again against what other threads
  // have reserved meanwhile.
  for (;;) {
    std::size_t next = current + size;
    // The first test catches a sum that wraps. With a limit of 100 and 90 in use, 10 more passes
    // and 11 raises.
    if (next < current || (limit != 0 && next > limit)) RaiseLimit(limit);
    if (in_use_.compare_exchange_weak(current, next)) return;
  }
}

void* TMVRMemoryManager::Allocate(std::size_t size) {
  Reserve(size);
  void* block = std::malloc(size);
  if (block == nullptr) {
    in_use_.fetch_sub(size);
    RaiseOutOfMemory(size);
  }
  return block;
}

void* TMVRMemoryManager::AllocateZeroed(std::size_t size) {
  void* block = Allocate(size);
  std::memset(block, 0, size);
  return block;
}

void* TMVRMemoryManager::Reallocate(void* block, std::size_t old_size, std::size_t new_size) {
  if (block == nullptr) return Allocate(new_size);
  if (new_size == 0) throw EMVRException(kZeroAllocation, "Cannot allocate 0 bytes");
  // Only growth is reserved: 100 to 150 bytes adds 50. A shrink is subtracted after realloc
  // succeeds, since on failure the old block is still held in full.
  if (new_size > old_size) Reserve(new_size - old_size);
  void* moved = std::realloc(block, new_size);
  if (moved == nullptr) {
    if (new_size > old_size) in_use_.fetch_sub(new_size - old_size);
    RaiseOutOfMemory(new_size);
  }
  if (new_size < old_size) in_use_.fetch_sub(old_size - new_size);
  return moved;
}

void TMVRMemoryManager::Free(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  std::free(block);
  // The size must match the one reserved, or the count drifts for the rest of the process.
  in_use_.fetch_sub(size);
}

EngineBuffer::EngineBuffer(std::size_t size, bool zeroed) {
  auto& memory = TMVRMemoryManager::Instance();
  data_ = static_cast<std::uint8_t*>(zeroed ? memory.AllocateZeroed(size) : memory.Allocate(size));
  size_ = size;
}

EngineBuffer& EngineBuffer::operator=(EngineBuffer&& other) noexcept {
  if (this != &other) {
    // Releases the block held so far; without the self test, this would free the very block about
    // to be taken over.
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void EngineBuffer::Resize(std::size_t new_size) {
  if (new_size == 0) {
    Reset();
    return;
  }
  // If this raises, neither member has changed and the buffer still owns its old block.
  data_ = static_cast<std::uint8_t*>(TMVRMemoryManager::Instance().Reallocate(data_, size_, new_size));
  size_ = new_size;
}

void EngineBuffer::Reset() noexcept {
  TMVRMemoryManager::Instance().Free(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace mvr

// TMVRMemoryStream: a stream whose bytes live in one block of the engine
// memory manager. Size, capacity and position are int32, so a memory stream
// holds at most 2147483647 bytes.
//
// Growth rule: setting a size above the capacity reallocates to twice the
// requested size; the first allocation (no buffer yet) is exact. Setting the
// size to 0 frees the buffer. Bytes a size change or a write past the end adds
// are zero-filled, so no stale memory is ever read back.
//
// The stream owns its buffer. Not internally synchronised (see TMVRStream).
#pragma once

#include <cstdint>

#include "engine/common/memory_manager.h"
#include "engine/compression/mvr_stream.h"

namespace mvr {

class TMVRMemoryStream : public TMVRStream {
 public:
  // An empty stream; a positive `initial_capacity` allocates that many bytes
  // at once (the first allocation, exact). Raises the memory manager's errors.
  explicit TMVRMemoryStream(std::int32_t initial_capacity = 0);
  // Takes ownership of `buffer` as the stream's memory: capacity is the
  // buffer's size, the first `size` bytes are the stream's contents. Raises
  // 30901 when `size` is negative or larger than the buffer.
  TMVRMemoryStream(EngineBuffer buffer, std::int32_t size);

  std::int64_t GetSize() override { return size_; }
  // Raises 30901 for a negative size or one above 2147483647, and the memory
  // manager's errors when the buffer cannot grow.
  void SetSize64(std::int64_t new_size) override;
  // Copies at most the bytes between the position and the size; 0 at or past
  // the end and for a count below 1.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Grows the stream first when the write passes its size; 0 for a count
  // below 1. Raises as SetSize64 does.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  using TStream::Seek;
  // Only sets the position (it may lie past the end). A target below 0 or
  // above 2147483647 leaves the position unchanged; the result then differs
  // from the target, which SeekChecked reports.
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  // Empties the stream and frees its buffer.
  void Clear() { SetSize64(0); }
  // The stream's bytes (Size() of them); nullptr while nothing is allocated.
  std::uint8_t* Memory() noexcept { return buffer_.data(); }
  const std::uint8_t* Memory() const noexcept { return buffer_.data(); }
  std::int32_t Capacity() const noexcept { return static_cast<std::int32_t>(buffer_.size()); }

 private:
  void SetCapacity(std::int32_t new_capacity);
  // Raises the size to `new_size` (growing the buffer by the growth rule) and
  // zero-fills the new bytes below `zero_until`.
  void GrowTo(std::int64_t new_size, std::int64_t zero_until);

  EngineBuffer buffer_;
  std::int32_t size_ = 0;
  std::int32_t position_ = 0;
};

}  // namespace mvr

/*
 * Keeps a stream's contents in one owned buffer, with size_ marking how much of it is valid and
 * position_ free to lie past that. Write and SetSize64 both enlarge the stream through GrowTo,
 * which reallocates when needed and clears any gap. Arithmetic that could pass the int32 range is
 * done in 64 bits and checked before it is narrowed.
 */
#include "engine/compression/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/common/checked_math.h"

namespace mvr {
namespace {

constexpr std::int64_t kMaxSize = std::numeric_limits<std::int32_t>::max();

// Spare room saves a reallocation on every small write: the first request of 100 gives 100, a
// later one of 150 gives 300, and 1500000000 is capped at 2147483647.
std::int32_t GrownCapacity(std::int32_t current_capacity, std::int64_t requested) {
  if (current_capacity == 0) return static_cast<std::int32_t>(requested);
  // Twice the request, as far as the int32 capacity allows.
  return static_cast<std::int32_t>(std::min(requested * 2, kMaxSize));
}

}  // namespace

TMVRMemoryStream::TMVRMemoryStream(std::int32_t initial_capacity) {
  if (initial_capacity < 0) RaiseOutOfRange("memory stream capacity");
  if (initial_capacity > 0) SetCapacity(initial_capacity);
}

TMVRMemoryStream::TMVRMemoryStream(EngineBuffer buffer, std::int32_t size) {
  // Capacity() narrows the buffer's size to int32, so a larger buffer is refused before it is
  // taken over.
  if (buffer.size() > static_cast<std::size_t>(kMaxSize)) RaiseOutOfRange("memory stream capacity");
  if (size < 0 || static_cast<std::size_t>(size) > buffer.size()) RaiseOutOfRange("memory stream size");
  buffer_ = std::move(buffer);
  size_ = size;
}

void TMVRMemoryStream::SetCapacity(std::int32_t new_capacity) {
  buffer_.Resize(static_cast<std::size_t>(new_capacity));
}

// SetSize64 clears all new bytes, but Write passes its position, as it overwrites the rest itself.
// With size 10 and position 15, writing 5 bytes clears 10 to 14 and copies into 15 to 19.
void TMVRMemoryStream::GrowTo(std::int64_t new_size, std::int64_t zero_until) {
  if (new_size > kMaxSize) RaiseOutOfRange("memory stream size");
  if (new_size > Capacity()) SetCapacity(GrownCapacity(Capacity(), new_size));
  // Bytes past the old size are fresh or hold data of an earlier, larger size.
  if (zero_until > size_)
    std::memset(buffer_.data() + size_, 0, static_cast<std::size_t>(zero_until - size_));
  // Set last, because the fill needs the old size and a failed allocation must not leave a size
  // the buffer cannot hold.
  size_ = static_cast<std::int32_t>(new_size);
}

void TMVRMemoryStream::SetSize64(std::int64_t new_size) {
  if (new_size < 0 || new_size > kMaxSize) RaiseOutOfRange("memory stream size");
  if (new_size == 0) {
    buffer_.Reset();
    size_ = 0;
  } else if (new_size > size_) {
    GrowTo(new_size, new_size);
  } else {
    // Shrinking keeps the buffer, so the old bytes stay in it until GrowTo clears them on a later
    // growth.
    size_ = static_cast<std::int32_t>(new_size);
  }
  if (position_ > size_) position_ = size_;
}

std::int32_t TMVRMemoryStream::Read(void* buffer, std::int32_t count) {
  // The position may lie past the end, where size_ - position_ would be negative and turn into a
  // huge memcpy length.
  if (count < 1 || position_ >= size_) return 0;
  const std::int32_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, buffer_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int32_t TMVRMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count < 1) return 0;
  const std::int64_t end = std::int64_t{position_} + count;
  if (end > size_) GrowTo(end, position_);
  std::memcpy(buffer_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = static_cast<std::int32_t>(end);
  return count;
}

std::int64_t TMVRMemoryStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case platform::TSeekOrigin::soBeginning:
      base = 0;
      break;
    case platform::TSeekOrigin::soCurrent:
      base = position_;
      break;
    case platform::TSeekOrigin::soEnd:
      base = size_;
      break;
  }
  std::int64_t target;
  // The builtin catches a 64-bit overflow before the range test; with size 100, an offset of -10
  // from the end gives 90.
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > kMaxSize) return position_;
  position_ = static_cast<std::int32_t>(target);
  return position_;
}

}  // namespace mvr

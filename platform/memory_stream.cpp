/*
 * Keeps the stream's bytes in a vector and its position as a separate number that may lie beyond
 * the end. Reading there gives nothing, while writing there extends the buffer through SetSize64.
 */
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform {

TMemoryStream::TMemoryStream(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

void TMemoryStream::SetSize64(std::int64_t new_size) {
  if (new_size < 0 || static_cast<std::uint64_t>(new_size) > bytes_.max_size()) {
    throw EStreamError("Invalid stream size");
  }
  bytes_.resize(static_cast<std::size_t>(new_size));
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  position_ = std::min(position_, new_size);
}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  auto size = static_cast<std::int64_t>(bytes_.size());
  if (position_ >= size) return 0;
  auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, size - position_));
  std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  std::int64_t end = position_ + count;  // position_ <= max vector size, count < 2^31: no overflow
  // A gap left by seeking past the end is filled with zeros: with size 4 and position 10, writing
  // 2 bytes makes the size 12, and bytes 4 to 9 are zero.
  if (static_cast<std::uint64_t>(end) > bytes_.size()) {
    // Grow geometrically: resize alone would reallocate on every write past the end.
    if (static_cast<std::uint64_t>(end) > bytes_.capacity()) {
      // With capacity 100, an end of 101 reserves 200, while an end of 500 reserves exactly 500.
      bytes_.reserve(std::max<std::size_t>(static_cast<std::size_t>(end), bytes_.capacity() * 2));
    }
    SetSize64(end);
  }
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = position_;
      break;
    case TSeekOrigin::soEnd:
      base = static_cast<std::int64_t>(bytes_.size());
      break;
  }
  // The overflow test comes before the addition. With size 10, soEnd and -4 give position 6, while
  // -11 would fall before the start and throws, leaving the position unchanged.
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0) {
    throw EStreamError("Invalid stream position");
  }
  position_ = base + offset;
  return position_;
}

std::vector<std::uint8_t> TMemoryStream::Release() {
  std::vector<std::uint8_t> out = std::move(bytes_);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly.
  bytes_.clear();
  position_ = 0;
  return out;
}

}  // namespace platform

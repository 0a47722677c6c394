/*
 * Builds the convenience calls of a stream on the few operations a concrete stream supplies. Size
 * queries and 32-bit seeks go through the 64-bit Seek, and CopyFrom moves data with the
 * exact-count ReadBuffer and WriteBuffer.
 */
#include "platform/stream.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace platform {

std::int64_t TStream::GetSize() {
  std::int64_t position = Seek(std::int64_t{0}, TSeekOrigin::soCurrent);
  std::int64_t size = Seek(std::int64_t{0}, TSeekOrigin::soEnd);
  // Puts the position back, so asking for the size does not disturb a reader.
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(std::int32_t new_size) { SetSize64(new_size); }

std::int32_t TStream::Seek(std::int32_t offset, std::uint16_t origin) {
  // Checked before the cast, because TSeekOrigin has values for 0 to 2 only.
  if (origin > 2) throw EStreamError("Invalid stream seek origin");
  std::int64_t position = Seek(std::int64_t{offset}, static_cast<TSeekOrigin>(origin));
  // A wrapped 32-bit position would send the caller somewhere else entirely.
  if (position > std::numeric_limits<std::int32_t>::max()) {
    throw EStreamError("Stream position does not fit the 32-bit seek");
  }
  return static_cast<std::int32_t>(position);
}

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    // The size query returns to position 0, so the copy starts at the first byte.
    count = source.Size();
  }
  constexpr std::int32_t kChunk = 61440;
  // The extra byte keeps the buffer non-empty even when there is nothing to copy.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, kChunk)) + 1);
  std::int64_t left = count;
  while (left > 0) {
    auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, kChunk));
    // 100000 bytes go as 61440 and then 38560. If the source ends early this throws, and chunks
    // already written stay in the destination.
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

}  // namespace platform

/*
 * Copies whole streams in blocks, using only the generic stream calls, so it works for any stream
 * type on either side. Both directions check the block size, remember both positions, then pass
 * each chunk through a temporary buffer with checked reads and writes. Saving reports progress;
 * loading first empties this stream and reports none.
 */
#include "engine/compression/mvr_stream.h"

#include <algorithm>

#include "engine/common/checked_math.h"
#include "engine/common/memory_manager.h"
#include "engine/common/mvr_exception.h"
#include "engine/compression/checked_stream.h"

namespace mvr {
namespace {

// Separate codes for saving and loading, and for the reading and writing side, let the caller tell
// which half of a copy stopped.
constexpr std::int32_t kSaveBlockSizeZero = 10418;
constexpr std::int32_t kLoadBlockSizeZero = 10419;
constexpr std::int32_t kSaveShortRead = 10146;
constexpr std::int32_t kSaveShortWrite = 10147;
constexpr std::int32_t kLoadShortRead = 10148;
constexpr std::int32_t kLoadShortWrite = 10149;

// A block size of 0 would make every chunk 0 bytes long, and the copy loops would never end.
void CheckBlockSize(std::int32_t block_size, std::int32_t zero_code) {
  if (block_size == 0) throw EMVRException(zero_code, "Stream block size = 0 is not allowed");
  if (block_size < 0) RaiseOutOfRange("stream block size");
}

// Puts a stream back at the position it had when the guard was made. Restoring
// is best effort when an error is already on its way.
class PositionGuard {
 public:
  explicit PositionGuard(platform::TStream& stream) : stream_(stream), position_(stream.Position()) {}
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;
  // An exception leaving a destructor ends the program, so a failed restore is swallowed here.
  ~PositionGuard() {
    try {
      stream_.SetPosition(position_);
    } catch (...) {
    }
  }

 private:
  platform::TStream& stream_;
  std::int64_t position_;
};

std::int32_t ChunkOf(std::int64_t left, std::int32_t block_size) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(left, block_size));
}

}  // namespace

void TMVRStream::Lock() { lock_.lock(); }
void TMVRStream::Unlock() { lock_.unlock(); }

void TMVRStream::ReportProgress(double percent) {
  if (on_progress_) on_progress_(percent);
}

void TMVRStream::SaveToStream(platform::TStream& destination) {
  CheckBlockSize(block_size_, kSaveBlockSizeZero);
  PositionGuard own_position(*this);
  PositionGuard destination_position(destination);
  const std::int64_t total = Size();
  // The buffer is no larger than the data needs, and at least 1 byte for an empty stream.
  EngineBuffer chunk_buffer(static_cast<std::size_t>(ChunkOf(std::max<std::int64_t>(total, 1), block_size_)));
  SetPosition(0);
  ReportProgress(0.0);
  std::int64_t copied = 0;
  while (copied < total) {
    std::int32_t chunk = ChunkOf(total - copied, block_size_);
    ReadChecked(chunk_buffer.data(), chunk, *this, kSaveShortRead);
    WriteChecked(chunk_buffer.data(), chunk, destination, kSaveShortWrite);
    copied += chunk;
    // With 2500 bytes and blocks of 1000, the chunks are 1000, 1000 and 500, reported as 40, 80
    // and 100. An empty stream skips the loop, so total is never a zero divisor.
    ReportProgress(static_cast<double>(copied) * 100.0 / static_cast<double>(total));
  }
  ReportProgress(100.0);
}

void TMVRStream::LoadFromStream(platform::TStream& source, std::int64_t count, std::int64_t source_offset) {
  CheckBlockSize(block_size_, kLoadBlockSizeZero);
  if (count < 0) RaiseOutOfRange("stream copy count");
  if (source_offset < 0) RaiseOutOfRange("stream copy offset");
  PositionGuard own_position(*this);
  PositionGuard source_position(source);
  // The arguments are checked above this point, so a refused call leaves the old contents in
  // place; a later failure does not bring them back.
  SetSize64(0);
  SetPosition(0);
  if (count == 0) return;
  EngineBuffer chunk_buffer(static_cast<std::size_t>(ChunkOf(count, block_size_)));
  SeekChecked(source, kLoadShortRead, source_offset);
  std::int64_t copied = 0;
  while (copied < count) {
    std::int32_t chunk = ChunkOf(count - copied, block_size_);
    ReadChecked(chunk_buffer.data(), chunk, source, kLoadShortRead);
    WriteChecked(chunk_buffer.data(), chunk, *this, kLoadShortWrite);
    copied += chunk;
  }
}

}  // namespace mvr

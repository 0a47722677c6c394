// TMVRStream: the base of the engine's own streams. It adds to the platform
// stream a lock that callers sharing one stream take around each use, the
// chunk size of whole-stream copies, and a progress event for those copies.
//
// A stream is not internally synchronised: the lock exists for callers, the
// stream never takes it itself. The lock is recursive (one thread may take it
// more than once), and lock()/unlock() let std::lock_guard hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/stream.h"

namespace mvr {

// Receives the percentage (0 to 100) of a whole-stream copy.
using TMVRProgressEvent = std::function<void(double percent)>;

class TMVRStream : public platform::TStream {
 public:
  static constexpr std::int32_t kDefaultBlockSize = 102400;

  TMVRStream() = default;

  // Enters / leaves the stream's lock.
  virtual void Lock();
  virtual void Unlock();
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  std::int32_t BlockSize() const noexcept { return block_size_; }
  void SetBlockSize(std::int32_t block_size) noexcept { block_size_ = block_size; }

  const TMVRProgressEvent& OnProgress() const noexcept { return on_progress_; }
  void SetOnProgress(TMVRProgressEvent handler) { on_progress_ = std::move(handler); }

  // Copies this whole stream, from offset 0, to `destination` at its current
  // position in BlockSize chunks; reports progress 0, the percentage after each
  // chunk, then 100. Both positions are restored afterwards (also on failure).
  // Raises 10418 for BlockSize 0, 10146 on a short read, 10147 on a short write.
  void SaveToStream(platform::TStream& destination);

  // Empties this stream, then copies `count` bytes of `source` starting at
  // `source_offset` into it in BlockSize chunks; both positions are restored.
  // Raises 10419 for BlockSize 0, 10148 on a short read (also when the source
  // holds fewer bytes), 10149 on a short write, 30901 for a negative count,
  // offset or block size.
  void LoadFromStream(platform::TStream& source, std::int64_t count, std::int64_t source_offset);

 private:
  void ReportProgress(double percent);

  std::recursive_mutex lock_;
  std::int32_t block_size_ = kDefaultBlockSize;
  TMVRProgressEvent on_progress_;
};

}  // namespace mvr

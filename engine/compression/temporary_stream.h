// TMVRTemporaryStream: scratch storage that starts in memory and moves itself
// to a self-deleting temporary file once a write would make it larger than
// kSpillThreshold bytes (exactly the threshold stays in memory). A stream
// created never-spill stays in memory at any size.
//
// The temporary file lies in TemporaryDirectory(), is named "MVR" plus a unique
// suffix, is created exclusively with mode 0600 and unlinked right after it is
// opened: nothing is left behind when the stream closes or the process dies.
//
// Reads, seeks and size changes go to whichever stream is current. The stream
// owns both inner streams. Not internally synchronised (see TMVRStream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/compression/file_stream.h"
#include "engine/compression/memory_stream.h"

namespace mvr {

class TMVRTemporaryStream : public TMVRStream {
 public:
  static constexpr std::int64_t kSpillThreshold = 1048576;

  explicit TMVRTemporaryStream(bool never_spill = false);
  // A never-spill stream whose contents are `contents` (taken over, not
  // copied), positioned where `contents` is.
  explicit TMVRTemporaryStream(std::unique_ptr<TMVRMemoryStream> contents);

  std::int64_t GetSize() override;
  void SetSize64(std::int64_t new_size) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // May first move the contents to the temporary file (see above); raises
  // 10104 when that file cannot be created (the contents stay in memory).
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  using TStream::Seek;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  bool InMemory() const noexcept { return memory_ != nullptr; }
  bool NeverSpill() const noexcept { return never_spill_; }
  // The in-memory bytes (Size() of them); nullptr once in the file or while
  // nothing is allocated. Valid until the next write or size change.
  const std::uint8_t* MemoryBytes() const noexcept { return memory_ ? memory_->Memory() : nullptr; }
  // The temporary file's name (already unlinked); empty while in memory.
  const std::string& TemporaryFileName() const noexcept { return temporary_file_name_; }

 private:
  platform::TStream& Current();
  void MoveToFile();

  std::unique_ptr<TMVRMemoryStream> memory_;
  std::unique_ptr<TMVRFileStream> file_;
  std::string temporary_file_name_;
  bool never_spill_;
};

}  // namespace mvr

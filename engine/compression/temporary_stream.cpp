/*
 * Forwards stream calls to whichever inner stream Current() picks: memory_ while it exists, file_
 * afterwards. Only Write can trigger the move, and nothing moves the contents back to memory.
 */
#include "engine/compression/temporary_stream.h"

namespace mvr {

TMVRTemporaryStream::TMVRTemporaryStream(bool never_spill)
    : memory_(std::make_unique<TMVRMemoryStream>()), never_spill_(never_spill) {}

TMVRTemporaryStream::TMVRTemporaryStream(std::unique_ptr<TMVRMemoryStream> contents)
    : memory_(contents ? std::move(contents) : std::make_unique<TMVRMemoryStream>()), never_spill_(true) {}

platform::TStream& TMVRTemporaryStream::Current() {
  if (memory_) return *memory_;
  return *file_;
}

// memory_ is released last, so an exception while the file is created or filled leaves the
// contents in memory and current.
void TMVRTemporaryStream::MoveToFile() {
  auto file = TMVRFileStream::CreateTemporary("MVR");
  file->LoadFromStream(*memory_, memory_->Size(), 0);
  file->SetPosition(memory_->Position());
  temporary_file_name_ = file->FileName();
  file_ = std::move(file);
  memory_.reset();
}

std::int64_t TMVRTemporaryStream::GetSize() { return Current().GetSize(); }

void TMVRTemporaryStream::SetSize64(std::int64_t new_size) { Current().SetSize64(new_size); }

std::int32_t TMVRTemporaryStream::Read(void* buffer, std::int32_t count) {
  return Current().Read(buffer, count);
}

std::int32_t TMVRTemporaryStream::Write(const void* buffer, std::int32_t count) {
  // The end of the write decides: at position 1048000, 576 bytes stay in memory and 577 cause the
  // move.
  if (memory_ && !never_spill_ && count > 0 && memory_->Position() + count > kSpillThreshold) MoveToFile();
  return Current().Write(buffer, count);
}

std::int64_t TMVRTemporaryStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  return Current().Seek(offset, origin);
}

}  // namespace mvr

/*
 * Wraps the streams of one open BLOB value, refuses writes in read mode, and either destroys the
 * streams in order or hands them back for storing.
 */
#include "engine/local/local_blob_stream.h"

#include "engine/common/mvr_exception.h"

namespace mvr {

TMVRLocalBLOBStream::TMVRLocalBLOBStream(TMVRLocalCursor& cursor, std::int32_t field_index, std::uint8_t mode,
                                         OpenedBlobValue value)
    : cursor_(cursor),
      field_index_(field_index),
      mode_(mode),
      raw_(std::move(value.Raw)),
      inner_(std::move(value.Blob)) {
  // Without a ready compressed stream one is built over the raw bytes, so raw_ must be set in that
  // case.
  if (!inner_)
    inner_ = std::make_unique<TMVRCompressedBLOBStream>(*raw_, value.Descriptor, value.IsNew, false);
  SetBlockSize(inner_->BlockSize());
}

// The compressed stream reads from the raw stream, so it goes first.
TMVRLocalBLOBStream::~TMVRLocalBLOBStream() {
  // The owner hears of it first, before the streams it reaches through this object are gone.
  if (owner_ != nullptr) owner_->InnerDestroyed();
  inner_.reset();
  raw_.reset();
}

OpenedBlobValue TMVRLocalBLOBStream::ReleaseValue() {
  // inner_ and raw_ are null after this, so any later read or write would dereference null.
  OpenedBlobValue value;
  value.Blob = std::move(inner_);
  value.Raw = std::move(raw_);
  value.IsNew = false;
  return value;
}

std::int32_t TMVRLocalBLOBStream::Write(const void* buffer, std::int32_t count) {
  if (mode_ == kModeRead) throw EMVRException(10115, "Cannot write to read only stream");
  return inner_->Write(buffer, count);
}

void TMVRLocalBLOBStream::SetSize64(std::int64_t new_size) {
  if (mode_ == kModeRead) throw EMVRException(10116, "Cannot write to read only stream");
  inner_->SetSize64(new_size);
}

}  // namespace mvr

/*
 * Presents a BLOB field of a dataset as a platform stream by forwarding each call to an inner
 * stream that the dataset opens. The constructor checks access, opens the inner stream and
 * registers itself as its owner; the destructor undoes this and passes the modified state on to
 * the field. While inner_ is null, reads, writes and seeks return 0.
 */
#include "engine/components/blob_stream.h"

#include "engine/common/mvr_exception.h"
#include "engine/components/dataset.h"
#include "engine/components/engine.h"

namespace mvr {
namespace {

// Platform mode -> engine mode byte.
std::uint8_t EngineMode(platform::TBlobStreamMode mode) {
  switch (mode) {
    case platform::TBlobStreamMode::bmRead:
      return TMVRLocalBLOBStream::kModeRead;
    case platform::TBlobStreamMode::bmWrite:
      return TMVRLocalBLOBStream::kModeWrite;
    default:
      return TMVRLocalBLOBStream::kModeReadWrite;
  }
}

// Runs in the constructor's initializer list, so a field of another kind of dataset raises before
// anything is opened.
TMVRDataSet& DataSetOf(platform::TField& field) {
  auto* dataset = dynamic_cast<TMVRDataSet*>(&field.DataSet());
  if (dataset == nullptr) throw EMVRException(10108, "Nil pointer occured");
  return *dataset;
}

}  // namespace

TMVRBLOBStream::TMVRBLOBStream(platform::TField& field, platform::TBlobStreamMode mode)
    : field_(field), dataset_(DataSetOf(field)) {
  // Tested before OpenBlob, so a refused write leaves no BLOB open.
  if (mode != platform::TBlobStreamMode::bmRead && dataset_.ReadOnly()) {
    throw EMVRException(10106, "Dataset is in read only mode");
  }
  platform::TField& looked_up = dataset_.FieldByName(field.FieldName());
  TMVRLocalBLOBStream& inner = dataset_.OpenBlob(looked_up, EngineMode(mode));
  inner_ = &inner;
  inner.Inner().SetBlockExecutor(TMVREngine::BlockDecoders());
  SetBlockSize(inner.BlockSize());
  inner.SetOwner(this);
  // Write mode starts from an empty value; the other modes leave the size alone.
  if (mode == platform::TBlobStreamMode::bmWrite) inner.SetSize64(0);
}

TMVRBLOBStream::~TMVRBLOBStream() {
  if (inner_ != nullptr) {
    // Read before CloseBlob, after which the inner stream is no longer used. The owner is cleared
    // first too, so the inner stream does not keep a pointer to this dying object.
    modified_ = inner_->Modified();
    inner_->SetOwner(nullptr);
    inner_ = nullptr;
    try {
      dataset_.CloseBlob(field_);
    } catch (...) {
      // A destructor must not raise; the cursor drops the BLOB when it closes.
    }
  }
  if (modified_) field_.SetModified(true);
}

std::int64_t TMVRBLOBStream::GetSize() { return inner_ != nullptr ? inner_->GetSize() : 0; }

std::int32_t TMVRBLOBStream::Read(void* buffer, std::int32_t count) {
  return inner_ != nullptr ? inner_->Read(buffer, count) : 0;
}

std::int32_t TMVRBLOBStream::Write(const void* buffer, std::int32_t count) {
  if (inner_ == nullptr) return 0;
  std::int32_t written = inner_->Write(buffer, count);
  // A write that stored nothing does not mark the value as modified.
  if (written > 0) inner_->SetModified(true);
  return written;
}

std::int64_t TMVRBLOBStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  return inner_ != nullptr ? inner_->Seek(offset, origin) : 0;
}

void TMVRBLOBStream::SetSize64(std::int64_t new_size) {
  if (inner_ == nullptr) return;
  inner_->SetSize64(new_size);
  // Compares the size actually reached, so a resize that did not take effect leaves the mark
  // unset.
  if (inner_->GetSize() == new_size) inner_->SetModified(true);
}

}  // namespace mvr

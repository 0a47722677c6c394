// TMVRBLOBStream: the stream CreateBlobStream hands out. It forwards every
// operation to the engine's BLOB stream for its field of the current record
// (TMVRLocalBLOBStream), which decompresses on the fly. Destroying it closes
// the BLOB in the engine and, when something was written, tells the field.
//
// Owned by the caller of CreateBlobStream. When the dataset closes first,
// the engine stream goes with it and this one reads nothing more (0 bytes,
// size 0). One thread at a time.
#pragma once

#include <cstdint>

#include "engine/compression/mvr_stream.h"
#include "engine/local/local_blob_stream.h"
#include "platform/blob_stream_mode.h"
#include "platform/field.h"

namespace mvr {

class TMVRDataSet;

class TMVRBLOBStream final : public TMVRStream, private TMVRBLOBStreamOwner {
 public:
  // 10106 for a writing mode on a read-only dataset, the field lookup's
  // "Field '%s' not found", and TMVRDataSet::OpenBlob's errors.
  TMVRBLOBStream(platform::TField& field, platform::TBlobStreamMode mode);
  ~TMVRBLOBStream() override;

  std::int64_t GetSize() override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  using TStream::Seek;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
  using TStream::SetSize;
  void SetSize64(std::int64_t new_size) override;

  bool HasInner() const noexcept { return inner_ != nullptr; }
  platform::TField& Field() const noexcept { return field_; }
  bool Modified() const noexcept { return modified_; }

 private:
  void InnerDestroyed() noexcept override { inner_ = nullptr; }

  platform::TField& field_;
  TMVRDataSet& dataset_;
  TMVRLocalBLOBStream* inner_ = nullptr;
  bool modified_ = false;
};

}  // namespace mvr

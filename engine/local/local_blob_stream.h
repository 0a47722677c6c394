// TMVRLocalBLOBStream: the stream a cursor hands out for one open BLOB
// field: a mode-checking wrapper over the compressed BLOB stream of the
// value, which it owns together with the stored bytes beneath it.
//
// Owned by the cursor's list of open BLOBs (TMVRLocalCursor::CloseBlob
// destroys it). One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/compression/compressed_blob_stream.h"
#include "engine/local/database_data_port.h"

namespace mvr {

class TMVRLocalCursor;

// The component-level stream that uses a local BLOB stream. It is told when
// the local stream goes away under it (its table closed), so that it never
// reaches a destroyed stream; it is not destroyed itself, since its caller
// owns it.
class TMVRBLOBStreamOwner {
 public:
  virtual void InnerDestroyed() noexcept = 0;

 protected:
  ~TMVRBLOBStreamOwner() = default;
};

class TMVRLocalBLOBStream final : public TMVRStream {
 public:
  static constexpr std::uint8_t kModeWrite = 0;
  static constexpr std::uint8_t kModeRead = 1;
  static constexpr std::uint8_t kModeReadWrite = 2;

  // Opens the value (the compressed stream's errors pass through).
  TMVRLocalBLOBStream(TMVRLocalCursor& cursor, std::int32_t field_index, std::uint8_t mode,
                      OpenedBlobValue value);
  ~TMVRLocalBLOBStream() override;

  std::int64_t GetSize() override { return inner_->GetSize(); }
  std::int32_t Read(void* buffer, std::int32_t count) override { return inner_->Read(buffer, count); }
  using TStream::Seek;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    return inner_->Seek(offset, origin);
  }
  // Both raise 10115 / 10116 "Cannot write to read only stream" in read mode.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  void SetSize64(std::int64_t new_size) override;

  std::uint8_t Mode() const noexcept { return mode_; }
  std::int32_t FieldIndex() const noexcept { return field_index_; }
  TMVRLocalCursor& Cursor() const noexcept { return cursor_; }
  TMVRCompressedBLOBStream& Inner() noexcept { return *inner_; }
  // The component-level stream using this one (not owned), or null.
  TMVRBLOBStreamOwner* Owner() const noexcept { return owner_; }
  void SetOwner(TMVRBLOBStreamOwner* owner) noexcept { owner_ = owner; }
  bool Modified() const noexcept { return modified_; }
  void SetModified(bool modified) noexcept { modified_ = modified; }
  // Hands the value's streams over (to store them into the record); the
  // stream is empty afterwards and must only be destroyed.
  OpenedBlobValue ReleaseValue();

 private:
  TMVRLocalCursor& cursor_;
  std::int32_t field_index_;
  std::uint8_t mode_;
  std::unique_ptr<TMVRStream> raw_;
  std::unique_ptr<TMVRCompressedBLOBStream> inner_;  // reads raw_: declared after it
  TMVRBLOBStreamOwner* owner_ = nullptr;
  bool modified_ = false;
};

}  // namespace mvr

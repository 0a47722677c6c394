// The platform's memory stream: a growable byte buffer with a position. Reading
// past the end returns fewer bytes; writing past the end grows the buffer.
//
// Owns its bytes. Not internally synchronised; one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/stream.h"

namespace platform {

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  // Copies `bytes`; the position starts at 0.
  explicit TMemoryStream(std::span<const std::uint8_t> bytes);
  // Takes `bytes` over without copying them; the position starts at 0.
  explicit TMemoryStream(std::vector<std::uint8_t>&& bytes) : bytes_(std::move(bytes)) {}

  using TStream::Seek;
  using TStream::SetSize;
  void SetSize64(std::int64_t new_size) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  // Makes room for `capacity` bytes without changing the size.
  void Reserve(std::size_t capacity) { bytes_.reserve(capacity); }
  // The whole buffer, whatever the position.
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  // Hands the buffer over and leaves the stream empty.
  std::vector<std::uint8_t> Release();

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

}  // namespace platform

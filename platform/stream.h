// The platform's base stream: a sequence of bytes with a position, read, written
// and sought in 32-bit and 64-bit forms. Concrete streams override the 64-bit
// Seek, SetSize64, Read and Write; the 32-bit forms map onto them.
//
// A stream is not internally synchronised; one thread at a time.
#pragma once

#include <cstdint>

#include "platform/exception.h"

namespace platform {

enum class TSeekOrigin : std::uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Size query; the default seeks to the end and back.
  virtual std::int64_t GetSize();
  // Set size, 32-bit form; calls SetSize64.
  virtual void SetSize(std::int32_t new_size);
  // Set size, 64-bit form.
  virtual void SetSize64(std::int64_t new_size) = 0;
  // Reads at most `count` bytes into `buffer`; returns how many were read (0 at the end).
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  // Writes at most `count` bytes; returns how many were written.
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // Seek, 32-bit form; calls the 64-bit Seek. Raises EStreamError for an
  // origin above 2 and when the new position does not fit in 32 bits.
  virtual std::int32_t Seek(std::int32_t offset, std::uint16_t origin);
  // Seek, 64-bit form; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(std::int64_t{0}, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  std::int64_t Size() { return GetSize(); }

  // Read or write exactly `count` bytes, raising EReadError / EWriteError otherwise.
  void ReadBuffer(void* buffer, std::int32_t count);
  void WriteBuffer(const void* buffer, std::int32_t count);
  // Copies `count` bytes from `source` (all of it from its start when count is 0).
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

}  // namespace platform

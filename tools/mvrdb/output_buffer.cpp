/*
 * Collects stream output in a 64 KiB array and passes it to write() when the array fills, on a
 * flush or at destruction. The first failed write sets failed_ and throws; from then on bytes are
 * dropped without another attempt.
 */
#include "tools/mvrdb/output_buffer.h"

#include <unistd.h>

#include <cerrno>

namespace mvrdb {

OutputBuffer::OutputBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

OutputBuffer::~OutputBuffer() {
  try {
    Drain();
  } catch (const OutputWriteError&) {
  }
}

void OutputBuffer::WriteAll(const char* data, std::size_t count) {
  while (count > 0 && !failed_) {
    ssize_t put = ::write(fd_, data, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so ENOSPC stands in for it.
      const int error_number = put < 0 ? errno : ENOSPC;
      failed_ = true;
      throw OutputWriteError(error_number);
    }
    data += put;
    count -= static_cast<std::size_t>(put);
  }
}

void OutputBuffer::Drain() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  // Emptying the array before the write means a throw leaves nothing pending for the destructor to
  // send again.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (!failed_) WriteAll(buffer_.data(), pending);
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  Drain();
  if (failed_) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize OutputBuffer::xsputn(const char* data, std::streamsize count) {
  if (failed_) return 0;
  if (count <= epptr() - pptr()) {
    traits_type::copy(pptr(), data, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // Earlier bytes must go out first to keep the order; the new ones then bypass the array.
  Drain();
  WriteAll(data, static_cast<std::size_t>(count));
  return failed_ ? 0 : count;
}

int OutputBuffer::sync() {
  Drain();
  return failed_ ? -1 : 0;
}

}  // namespace mvrdb

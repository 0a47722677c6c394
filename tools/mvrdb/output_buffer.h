// The standard output of mvrdb: a stream buffer over a file descriptor that
// raises OutputWriteError when a write fails, so that a command stops at
// once when its output cannot be written (a full disk, a reader that went
// away) instead of computing output nobody receives. After the first failure
// it takes no more bytes and raises nothing more, so the stream's end is safe.
// One per process; not thread-safe.
#pragma once

#include <array>
#include <streambuf>

namespace mvrdb {

// The errno of a failed write to the standard output. Not a std::exception:
// the commands' error handlers must not turn it into an ordinary message.
class OutputWriteError {
 public:
  explicit OutputWriteError(int error_number) : error_number_(error_number) {}
  int ErrorNumber() const noexcept { return error_number_; }

 private:
  int error_number_;
};

class OutputBuffer : public std::streambuf {
 public:
  explicit OutputBuffer(int fd);
  // Writes what is left; failures are dropped here (RunMvrdb flushed already).
  ~OutputBuffer() override;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  // Writes the buffered bytes; raises OutputWriteError on the first failure.
  void Drain();
  void WriteAll(const char* data, std::size_t count);

  int fd_;
  bool failed_ = false;
  std::array<char, 65536> buffer_{};
};

}  // namespace mvrdb

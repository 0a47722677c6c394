// The carry-less range coder under the PPM model: 32-bit low and range, bytes
// leave from the top of low, and a carry is never propagated because the range
// is cut back to the next 2^15 boundary of low whenever it would straddle a
// byte boundary with less than 2^15 left.
//
// RangeEncoder writes into a caller-owned, bounded buffer; RangeDecoder reads
// from a caller-owned, bounded buffer. Neither owns memory; one per call and
// thread. Running out of output or input space raises PpmFailure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/compression/ppm/ppm_error.h"

namespace mvr::ppm {

inline constexpr std::uint32_t kRangeTop = 1u << 24;
inline constexpr std::uint32_t kRangeBottom = 1u << 15;

class RangeEncoder {
 public:
  RangeEncoder(std::uint8_t* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

  // Narrows to [low_count, high_count) of `scale`.
  void Encode(std::uint32_t low_count, std::uint32_t high_count, std::uint32_t scale) {
    range_ /= scale;
    if (range_ == 0) Fail("scale above range");
    low_ += range_ * low_count;
    range_ *= high_count - low_count;
  }
  // Narrows to [low_count, high_count) of 2^shift.
  void EncodeShift(std::uint32_t low_count, std::uint32_t high_count, int shift) {
    range_ >>= shift;
    low_ += range_ * low_count;
    range_ *= high_count - low_count;
  }
  void Normalize() {
    while ((low_ ^ (low_ + range_)) < kRangeTop ||
           (range_ < kRangeBottom && ((range_ = (0u - low_) & (kRangeBottom - 1)), true))) {
      Put(static_cast<std::uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  // The four bytes of low, most significant first.
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<std::uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  std::size_t BytesWritten() const { return written_; }

 private:
  void Put(std::uint8_t byte) {
    if (written_ == capacity_) Fail("output buffer full");
    out_[written_++] = byte;
  }

  std::uint8_t* out_;
  std::size_t capacity_;
  std::size_t written_ = 0;
  std::uint32_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

class RangeDecoder {
 public:
  // Primes the code register with the first four bytes.
  RangeDecoder(const std::uint8_t* in, std::size_t size) : in_(in), size_(size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }

  // The position of the code inside `scale`; a position at or past `scale`
  // cannot come from the encoder and fails.
  std::uint32_t GetCount(std::uint32_t scale) {
    range_ /= scale;
    if (range_ == 0) Fail("scale above range");
    std::uint32_t count = (code_ - low_) / range_;
    if (count >= scale) Fail("code outside the range");
    return count;
  }
  std::uint32_t GetShiftCount(int shift) {
    range_ >>= shift;
    std::uint32_t count = (code_ - low_) / range_;
    if (count >= (1u << shift)) Fail("code outside the range");
    return count;
  }
  void Decode(std::uint32_t low_count, std::uint32_t high_count) {
    low_ += range_ * low_count;
    range_ *= high_count - low_count;
  }
  void Normalize() {
    while ((low_ ^ (low_ + range_)) < kRangeTop ||
           (range_ < kRangeBottom && ((range_ = (0u - low_) & (kRangeBottom - 1)), true))) {
      code_ = (code_ << 8) | Next();
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  std::size_t BytesRead() const { return read_; }

 private:
  std::uint32_t Next() {
    if (read_ == size_) Fail("stream ends inside the coded data");
    return in_[read_++];
  }

  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t read_ = 0;
  std::uint32_t low_ = 0;
  std::uint32_t code_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace mvr::ppm

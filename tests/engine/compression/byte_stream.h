// A platform stream over a byte vector for the compression tests, with the
// faults a raw stream can show: seeks that stop at the end, a write budget
// after which writes come up short, and a count of Read calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/stream.h"

namespace mvr::testing {

class ByteStream : public platform::TStream {
 public:
  ByteStream() = default;
  explicit ByteStream(std::vector<std::uint8_t> initial) : bytes(std::move(initial)) {}

  std::vector<std::uint8_t> bytes;
  std::int64_t position = 0;
  bool clamp_seeks = false;
  std::int64_t write_budget = -1;  // bytes that may still be written; -1: unlimited
  int reads = 0;

  std::int64_t GetSize() override { return static_cast<std::int64_t>(bytes.size()); }
  void SetSize64(std::int64_t size) override {
    bytes.resize(static_cast<std::size_t>(size));
    position = std::min(position, size);
  }
  std::int32_t Read(void* buffer, std::int32_t count) override {
    ++reads;
    if (count <= 0 || position >= GetSize()) return 0;
    auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, GetSize() - position));
    std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
    position += n;
    return n;
  }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    if (count <= 0) return 0;
    std::int64_t n = count;
    if (write_budget >= 0) {
      n = std::min(n, write_budget);
      write_budget -= n;
    }
    if (position + n > GetSize()) bytes.resize(static_cast<std::size_t>(position + n));
    std::memcpy(bytes.data() + position, buffer, static_cast<std::size_t>(n));
    position += n;
    return static_cast<std::int32_t>(n);
  }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    std::int64_t target = origin == platform::TSeekOrigin::soBeginning ? offset
                          : origin == platform::TSeekOrigin::soCurrent ? position + offset
                                                                       : GetSize() + offset;
    target = std::max<std::int64_t>(target, 0);
    if (clamp_seeks) target = std::min(target, GetSize());
    position = target;
    return position;
  }
  using platform::TStream::Seek;
};

}  // namespace mvr::testing

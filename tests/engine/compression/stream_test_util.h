// Helpers shared by the stream tests: a stream that transfers only a limited
// number of bytes (to provoke short reads and writes) and byte patterns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/compression/memory_stream.h"

namespace mvr::testing {

// A memory stream that accepts at most `write_budget` bytes of writes and
// delivers at most `read_budget` bytes of reads in total.
class LimitedStream : public TMVRMemoryStream {
 public:
  LimitedStream(std::int64_t write_budget, std::int64_t read_budget)
      : write_budget_(write_budget), read_budget_(read_budget) {}

  std::int32_t Write(const void* buffer, std::int32_t count) override {
    auto n = static_cast<std::int32_t>(std::clamp<std::int64_t>(write_budget_, 0, count));
    write_budget_ -= n;
    return n == 0 ? 0 : TMVRMemoryStream::Write(buffer, n);
  }
  std::int32_t Read(void* buffer, std::int32_t count) override {
    auto n = static_cast<std::int32_t>(std::clamp<std::int64_t>(read_budget_, 0, count));
    n = n == 0 ? 0 : TMVRMemoryStream::Read(buffer, n);
    read_budget_ -= n;
    return n;
  }

 private:
  std::int64_t write_budget_;
  std::int64_t read_budget_;
};

// size bytes of a pattern that does not repeat every 256 bytes.
inline std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Reads the whole stream from offset 0.
inline std::vector<std::uint8_t> ReadAll(platform::TStream& stream) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Size()));
  stream.SetPosition(0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto chunk = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    std::int32_t n = stream.Read(bytes.data() + done, chunk);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace mvr::testing

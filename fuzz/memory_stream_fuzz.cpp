// Differential fuzz of TMVRMemoryStream against a byte vector: random size
// changes, seeks, writes and reads must give the same bytes, positions and
// results as the model, and the capacity must follow the growth rule.
//
// Input: a sequence of 4-byte operations: opcode byte, then a 16-bit argument
// and one data byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/compression/memory_stream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mvr::TMVRMemoryStream stream;
  std::vector<std::uint8_t> model;
  std::int64_t position = 0;
  std::vector<std::uint8_t> buffer(65536);
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const std::uint8_t op = data[i];
    const std::int32_t arg = data[i + 1] | data[i + 2] << 8;
    const std::uint8_t fill = data[i + 3];
    switch (op % 5) {
      case 0: {  // set size
        const std::int32_t old_capacity = stream.Capacity();
        const auto old_size = static_cast<std::int64_t>(model.size());
        stream.SetSize64(arg);
        model.resize(static_cast<std::size_t>(arg), 0);
        if (arg > old_size && arg > old_capacity)
          Check(stream.Capacity() == (old_capacity == 0 ? arg : 2 * arg));
        if (arg == 0) Check(stream.Capacity() == 0);
        position = std::min<std::int64_t>(position, arg);
        break;
      }
      case 1: {  // write
        std::memset(buffer.data(), fill, static_cast<std::size_t>(arg));
        Check(stream.Write(buffer.data(), arg) == arg);
        if (arg > 0) {
          const auto end = static_cast<std::size_t>(position + arg);
          if (end > model.size()) model.resize(end, 0);
          std::fill_n(model.begin() + position, arg, fill);
          position += arg;
        }
        break;
      }
      case 2: {  // read
        const std::int32_t got = stream.Read(buffer.data(), arg);
        const auto available = std::max<std::int64_t>(0, static_cast<std::int64_t>(model.size()) - position);
        const auto expected = static_cast<std::int32_t>(std::min<std::int64_t>(arg, available));
        Check(got == expected);
        // A seek may leave the position past the end of an empty model; only
        // a read that delivered bytes has a place in the model to compare.
        if (got > 0) Check(std::equal(buffer.begin(), buffer.begin() + got, model.begin() + position));
        position += got;
        break;
      }
      case 3: {  // seek from an origin, offset may be negative
        const auto origin = static_cast<platform::TSeekOrigin>(fill % 3);
        const std::int64_t offset = static_cast<std::int16_t>(arg);
        const std::int64_t base = origin == platform::TSeekOrigin::soBeginning ? 0
                                  : origin == platform::TSeekOrigin::soCurrent
                                      ? position
                                      : static_cast<std::int64_t>(model.size());
        if (base + offset >= 0) position = base + offset;
        Check(stream.Seek(offset, origin) == position);
        break;
      }
      default:
        Check(stream.Size() == static_cast<std::int64_t>(model.size()));
        break;
    }
    Check(stream.Position() == position);
  }
  Check(stream.Size() == static_cast<std::int64_t>(model.size()));
  Check(model.empty() || std::memcmp(stream.Memory(), model.data(), model.size()) == 0);
  return 0;
}

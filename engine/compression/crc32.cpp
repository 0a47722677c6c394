// The engine checksum: the reflected CRC-32 (polynomial 0xEDB88320) without the
// initial and final inversion of the zlib/PNG CRC. libdeflate computes the
// inverted form with carry-less multiplication; since its result for a start
// value c is ~raw(~c, data), the raw register is ~libdeflate_crc32(~start, data).
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

#include "engine/compression/compression.h"

namespace mvr {

std::uint32_t ComputeCrc32(std::uint32_t start, const void* data, std::int64_t length) {
  if (data == nullptr || length <= 0) return start;
  return ~libdeflate_crc32(~start, data, static_cast<std::size_t>(length));
}

}  // namespace mvr

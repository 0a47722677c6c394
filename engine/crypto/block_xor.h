// XOR of whole cipher blocks, a 64-bit word at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mvr::crypto {

// target = a xor b over `size` bytes. Block sizes are 8, 16 or 24 bytes, so
// `size` is a multiple of 8. `target` may be `a` or `b`.
inline void XorBlock(std::uint8_t* target, const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(target + i, &x, 8);
  }
}

}  // namespace mvr::crypto

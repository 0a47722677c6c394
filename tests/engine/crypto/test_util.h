// Helpers shared by the cipher tests: hex conversion and keyed block ciphers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mvr::crypto::testing {

using Bytes = std::vector<std::uint8_t>;

// Block bytes of cipher ids 0..7, as the cipher table gives them.
inline constexpr int kBlockSizes[8] = {16, 16, 8, 24, 8, 16, 16, 16};

inline Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  for (std::size_t i = 0; i + 1 < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    ++i;
  }
  return bytes;
}

inline std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 15]);
  }
  return text;
}

inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

// A buffer of `size` bytes in a fixed pseudo-random pattern.
inline Bytes Pattern(std::size_t size, std::uint32_t seed = 1) {
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

}  // namespace mvr::crypto::testing

/*
 * Checks ComputeCrc32 against a plain table-driven CRC-32 over many lengths, alignments and start
 * values. Neither function inverts the register at the start or the end, so a result can be passed
 * back in as the next start value.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "engine/compression/compression.h"

namespace mvr {
namespace {

// The byte-at-a-time definition the fast path must agree with.
std::uint32_t ReferenceCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Each entry is the index after eight shift steps. Index 128 is shifted down to 1 in seven
      // steps, and the eighth gives 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

TEST(ComputeCrc32Test, CheckValueHasNoInversion) {
  constexpr std::string_view kText = "123456789";
  // The common CRC-32, which inverts at both ends, gives 0xCBF43926 for this text, so an inversion
  // added by mistake would show here.
  EXPECT_EQ(ComputeCrc32(0, kText.data(), kText.size()), 0x2DFD2D88u);
}

TEST(ComputeCrc32Test, EmptyInputsReturnTheStartValue) {
  const std::uint8_t byte = 0x41;
  // A null pointer wins over the length, and a negative length counts as empty.
  EXPECT_EQ(ComputeCrc32(0x12345678u, nullptr, 10), 0x12345678u);
  EXPECT_EQ(ComputeCrc32(0x12345678u, &byte, 0), 0x12345678u);
  EXPECT_EQ(ComputeCrc32(0x12345678u, &byte, -1), 0x12345678u);
  // Zero bytes from start 0 leave the register at 0: no inversion at either end.
  const std::array<std::uint8_t, 64> zeros{};
  EXPECT_EQ(ComputeCrc32(0, zeros.data(), zeros.size()), 0u);
}

TEST(ComputeCrc32Test, MatchesTheTableDefinitionForEveryLengthAndAlignment) {
  // The largest offset, 63, plus the largest length, 300, ends at 363 and stays inside the 364
  // bytes.
  const auto bytes = RandomBytes(300 + 64, 7);
  for (std::size_t offset = 0; offset < 64; offset += 1) {
    for (std::size_t length = 0; length <= 300; ++length) {
      const std::uint8_t* data = bytes.data() + offset;
      for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
        ASSERT_EQ(ComputeCrc32(start, data, static_cast<std::int64_t>(length)),
                  ReferenceCrc32(start, data, length))
            << "offset " << offset << " length " << length << " start " << start;
      }
    }
  }
}

TEST(ComputeCrc32Test, MatchesTheTableDefinitionOnLargeBuffers) {
  const auto bytes = RandomBytes(3 << 20, 11);
  for (std::size_t length :
       {std::size_t{4096}, std::size_t{102400}, std::size_t{1 << 20} + 13, bytes.size()}) {
    // Starts one byte in and shortens the length to match, so the longest run ends exactly at the
    // end of the buffer.
    EXPECT_EQ(ComputeCrc32(0, bytes.data() + 1, static_cast<std::int64_t>(length - 1)),
              ReferenceCrc32(0, bytes.data() + 1, length - 1));
  }
}

TEST(ComputeCrc32Test, ContinuesFromAPreviousValue) {
  const auto bytes = RandomBytes(10000, 3);
  const std::uint32_t whole = ComputeCrc32(0, bytes.data(), bytes.size());
  for (std::size_t split : {std::size_t{1}, std::size_t{15}, std::size_t{4097}, std::size_t{9999}}) {
    std::uint32_t first = ComputeCrc32(0, bytes.data(), static_cast<std::int64_t>(split));
    // The first result is the bare register, so carrying on from it equals one pass over all the
    // bytes, wherever the split lies.
    EXPECT_EQ(ComputeCrc32(first, bytes.data() + split, static_cast<std::int64_t>(bytes.size() - split)),
              whole);
  }
}

}  // namespace
}  // namespace mvr

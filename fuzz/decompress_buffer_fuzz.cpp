// DecompressBuffer on arbitrary bytes for each algorithm, and CompressBuffer
// round trips. Input: byte 0 picks the case (bits 0-1: algorithm 1..3, bit 7:
// round trip), bytes 1-4 the expected size (or byte 1 the mode), then the data.
// Arbitrary bytes also go through DecompressBufferInto (libdeflate for zlib),
// which must accept and refuse exactly what DecompressBuffer does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/compression/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const auto algorithm = static_cast<std::uint8_t>(1 + (data[0] & 3) % 3);
  const std::uint8_t* payload = data + 5;
  const auto payload_size = static_cast<std::int32_t>(size - 5);
  if ((data[0] & 0x80) != 0) {
    // Round trip: what CompressBuffer writes must decode to the same bytes at
    // exactly the expected size.
    // PPM modes above 4 take 22..100 MiB of model per call; keep them rare.
    auto mode = static_cast<std::uint8_t>(data[1] % 10);
    if (algorithm == mvr::kCompressionPpm && mode > 4 && (data[2] & 0xF) != 0)
      mode = static_cast<std::uint8_t>(mode % 5);
    mvr::EngineBuffer packed;
    std::int32_t packed_size = 0;
    if (!mvr::CompressBuffer(algorithm, mode, payload, payload_size, packed, packed_size)) return 0;
    mvr::EngineBuffer plain;
    std::int32_t plain_size = payload_size;
    if (!mvr::DecompressBuffer(algorithm, packed.data(), packed_size, plain_size, plain)) std::abort();
    if (plain_size != payload_size ||
        std::memcmp(plain.data(), payload, static_cast<std::size_t>(plain_size)) != 0) {
      std::abort();
    }
    return 0;
  }
  // Expected sizes up to 4 MiB keep the buffers within the fuzzer's limits.
  // PPM fills its whole output buffer up front, so its sizes stay smaller.
  const std::uint32_t size_range = algorithm == mvr::kCompressionPpm ? 1u << 16 : 4u << 20;
  const std::int32_t expected = static_cast<std::int32_t>(mvr::LoadLE<std::uint32_t>(data + 1) % size_range);
  std::vector<std::uint8_t> source(payload, payload + payload_size);
  if (algorithm == mvr::kCompressionPpm && source.size() >= 4) {
    // PPM model memory comes from the stream's word (up to 256 MiB per call);
    // 1..4 MiB keeps the rate up and makes the model restart often.
    std::uint32_t word = mvr::LoadLE<std::uint32_t>(source.data());
    word = (word & ~0xFF0u) | ((word >> 4) & 3u) << 4;
    mvr::StoreLE(source.data(), word);
  }
  mvr::EngineBuffer out;
  std::int32_t out_size = expected;
  const bool grown = mvr::DecompressBuffer(algorithm, source.data(), payload_size, out_size, out);
  if (grown) {
    if (out_size <= 0 || out_size > expected || out.size() < static_cast<std::size_t>(out_size)) std::abort();
    // Touch every decoded byte so the sanitizer sees any bad length.
    volatile std::uint8_t sink = 0;
    for (std::int32_t i = 0; i < out_size; ++i) sink = sink ^ out.data()[i];
  } else if (out_size != 0 || out.data() != nullptr) {
    std::abort();
  }
  if (expected > 0) {
    std::vector<std::uint8_t> into(static_cast<std::size_t>(expected));
    std::int32_t into_size = -1;
    const bool direct =
        mvr::DecompressBufferInto(algorithm, source.data(), payload_size, into.data(), expected, into_size);
    if (direct != grown ||
        (direct && (into_size != out_size ||
                    std::memcmp(into.data(), out.data(), static_cast<std::size_t>(into_size)) != 0))) {
      std::abort();
    }
  }
  return 0;
}

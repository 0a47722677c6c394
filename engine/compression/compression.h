// Buffer compression by algorithm id (0 NONE, 1 ZLIB, 2 BZIP, 3 PPM) and the
// engine checksum. The buffer functions report failure as false, never raise
// for coder failures; callers turn false into their own native code.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/common/memory_manager.h"

namespace mvr {

inline constexpr std::uint8_t kCompressionNone = 0;
inline constexpr std::uint8_t kCompressionZlib = 1;
inline constexpr std::uint8_t kCompressionBzip = 2;
inline constexpr std::uint8_t kCompressionPpm = 3;

// "NONE", "ZLIB", "BZIP", "PPM"; empty for other ids.
std::string_view CompressionAlgorithmName(std::uint8_t algorithm);
// Upper-cases `name`; unknown names give 0 ("NONE").
std::uint8_t CompressionAlgorithmFromName(std::string_view name);

// Compresses source_size bytes. On true, `destination` holds the output and
// `destination_size` its exact length (the buffer may be longer for PPM).
bool CompressBuffer(std::uint8_t algorithm, std::uint8_t mode, const std::uint8_t* source,
                    std::int32_t source_size, EngineBuffer& destination, std::int32_t& destination_size);

// Decompresses. On entry `size` is the expected decoded length; on true it is
// the decoded length (> 0) and `destination` holds the bytes. Output beyond the
// expected length is refused.
bool DecompressBuffer(std::uint8_t algorithm, const std::uint8_t* source, std::int32_t source_size,
                      std::int32_t& size, EngineBuffer& destination);

// As DecompressBuffer, into the caller's `destination` of `expected` bytes;
// on true `size` is the decoded length (> 0). On false the destination's
// bytes are unspecified and `size` is 0.
bool DecompressBufferInto(std::uint8_t algorithm, const std::uint8_t* source, std::int32_t source_size,
                          std::uint8_t* destination, std::int32_t expected, std::int32_t& size);

// Reflected CRC-32 (0xEDB88320) from `start`, no inversion at either end.
// A null pointer or a length <= 0 returns `start`.
std::uint32_t ComputeCrc32(std::uint32_t start, const void* data, std::int64_t length);

}  // namespace mvr

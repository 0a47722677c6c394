// The PPM coder (PPMd variant G with its carry-less range coder) behind the
// "PPM" compression algorithm. Stream: a 4-byte little-endian parameter word
// (bits 0-3 order-1, bits 4-11 memory MiB-1, bits 12-15 = 6), then the coded
// data ending with the coder's 4-byte flush.
//
// Both functions are safe to call from several threads; model memory is taken
// per call and released before returning.
#pragma once

#include <cstdint>

#include "engine/common/memory_manager.h"

namespace mvr {

// Encodes `size` bytes with model order 2..16 and `memory_mib` 1..256 MiB of
// model memory. On true, `out` holds the stream and `out_size` its length.
// False for parameters out of range, model memory that cannot be had, or a
// stream longer than size + size/20 + 50 bytes (the size of `out`).
bool PpmEncode(const std::uint8_t* source, std::int32_t size, int order, int memory_mib, EngineBuffer& out,
               std::int32_t& out_size);

// Decodes a stream into exactly `expected_size` bytes at most. On true,
// `out` holds exactly the decoded bytes and `out_size` their count (> 0). False for a
// bad parameter word, order 1, model memory that cannot be had, data that
// runs past the stream or past `expected_size`.
bool PpmDecode(const std::uint8_t* source, std::int32_t size, std::int32_t expected_size, EngineBuffer& out,
               std::int32_t& out_size);

// As PpmDecode, into the caller's `destination` of `capacity` bytes. On false
// the destination's bytes are unspecified.
bool PpmDecodeInto(const std::uint8_t* source, std::int32_t size, std::uint8_t* destination,
                   std::int32_t capacity, std::int32_t& out_size);

}  // namespace mvr

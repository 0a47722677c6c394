// PpmEncode / PpmDecode: the PPM stream around the model.
//
// Stream (little-endian):
//   offset 0  4 bytes  parameter word: bits 0-3 model order - 1, bits 4-11
//                      model memory in MiB - 1, bits 12-15 = 6 (variant G),
//                      bits 16-31 = 0
//   offset 4  rest     range-coder output: every byte, then the end-of-data
//                      symbol, then the coder's 4-byte flush
// The model memory is taken from the engine memory manager for the call and
// released before returning; no state outlives a call.
#include "engine/compression/ppm_coder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "engine/compression/ppm/ppm_error.h"
#include "engine/compression/ppm/ppm_model.h"
#include "engine/compression/ppm/range_coder.h"
#include "engine/compression/ppm/sub_allocator.h"
#include "platform/exception.h"

namespace mvr {

namespace {

constexpr std::uint32_t kVariantTag = 6;
constexpr int kMinMemoryMib = 1;
constexpr int kMaxMemoryMib = 256;
constexpr std::int32_t kWordSize = 4;

std::uint32_t ParameterWord(int order, int memory_mib) {
  return static_cast<std::uint32_t>(order - 1) | (static_cast<std::uint32_t>(memory_mib - 1) << 4) |
         (kVariantTag << 12);
}

// n + n/20 + 50 bytes, the most the coder may write (word included).
std::size_t EncodeCapacity(std::int32_t size) {
  std::int64_t capacity = static_cast<std::int64_t>(size) + size / 20 + 50;
  return static_cast<std::size_t>(std::min<std::int64_t>(capacity, std::numeric_limits<std::int32_t>::max()));
}

std::size_t HeapBytes(int memory_mib) { return static_cast<std::size_t>(memory_mib) << 20; }

void EncodeAll(const std::uint8_t* source, std::int32_t size, int order, int memory_mib, EngineBuffer& out,
               std::int32_t& out_size) {
  std::size_t capacity = EncodeCapacity(size);
  out = EngineBuffer(capacity, true);
  std::uint32_t word = ParameterWord(order, memory_mib);
  for (int i = 0; i < kWordSize; ++i) out.data()[i] = static_cast<std::uint8_t>(word >> (8 * i));

  ppm::SubAllocator allocator(HeapBytes(memory_mib));
  ppm::PpmModel model(allocator, order);
  ppm::RangeEncoder encoder(out.data() + kWordSize, capacity - kWordSize);
  for (std::int32_t i = 0; i < size; ++i) {
    if (!model.EncodeSymbol(encoder, source[i])) ppm::Fail("byte escaped the empty context");
  }
  if (model.EncodeSymbol(encoder, ppm::kEndSymbol)) ppm::Fail("end symbol found in a context");
  encoder.Flush();
  out_size = static_cast<std::int32_t>(kWordSize + encoder.BytesWritten());
}

// Decodes into `out` (room for `capacity` bytes); symbols past it fail.
void DecodeAll(const std::uint8_t* source, std::int32_t size, std::uint8_t* out, std::int32_t capacity,
               int order, int memory_mib, std::int32_t& out_size) {
  ppm::SubAllocator allocator(HeapBytes(memory_mib));
  ppm::PpmModel model(allocator, order);
  ppm::RangeDecoder decoder(source + kWordSize, static_cast<std::size_t>(size - kWordSize));
  std::int32_t decoded = 0;
  for (;;) {
    int symbol = model.DecodeSymbol(decoder);
    if (symbol == ppm::kEndSymbol) break;
    if (decoded == capacity) ppm::Fail("decoded data longer than expected");
    out[decoded++] = static_cast<std::uint8_t>(symbol);
  }
  out_size = decoded;
}

// The model order and memory of a stream's parameter word; false for a word
// this coder does not write (another variant, order 1, too short a stream).
bool ReadParameterWord(const std::uint8_t* source, std::int32_t size, int& order, int& memory_mib) {
  if (source == nullptr || size < kWordSize) return false;
  std::uint32_t word = 0;
  for (int i = 0; i < kWordSize; ++i) word |= static_cast<std::uint32_t>(source[i]) << (8 * i);
  if ((word >> 12) != kVariantTag) return false;
  order = static_cast<int>(word & 0xF) + 1;
  memory_mib = static_cast<int>((word >> 4) & 0xFF) + 1;
  return order >= ppm::kMinOrder;  // order 1 cannot be modelled
}

// Runs one coding pass. A pass that fails (a model or coder failure, a short
// buffer, no memory) or reports no result leaves `out` empty and gives false.
template <class Pass>
bool RunCoder(Pass pass, EngineBuffer& out, std::int32_t& out_size) {
  try {
    if (pass()) return true;
  } catch (const ppm::PpmFailure&) {
  } catch (const platform::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  out.Reset();
  out_size = 0;
  return false;
}

}  // namespace

bool PpmEncode(const std::uint8_t* source, std::int32_t size, int order, int memory_mib, EngineBuffer& out,
               std::int32_t& out_size) {
  out_size = 0;
  if (size < 0 || (size > 0 && source == nullptr) || order < ppm::kMinOrder || order > ppm::kMaxOrder ||
      memory_mib < kMinMemoryMib || memory_mib > kMaxMemoryMib) {
    return false;
  }
  return RunCoder(
      [&] {
        EncodeAll(source, size, order, memory_mib, out, out_size);
        return true;
      },
      out, out_size);
}

bool PpmDecode(const std::uint8_t* source, std::int32_t size, std::int32_t expected_size, EngineBuffer& out,
               std::int32_t& out_size) {
  out_size = 0;
  int order = 0;
  int memory_mib = 0;
  if (expected_size <= 0 || !ReadParameterWord(source, size, order, memory_mib)) return false;
  return RunCoder(
      [&] {
        out = EngineBuffer(static_cast<std::size_t>(expected_size), true);
        DecodeAll(source, size, out.data(), expected_size, order, memory_mib, out_size);
        if (out_size > 0 && out_size < expected_size) out.Resize(static_cast<std::size_t>(out_size));
        return out_size > 0;
      },
      out, out_size);
}

bool PpmDecodeInto(const std::uint8_t* source, std::int32_t size, std::uint8_t* destination,
                   std::int32_t capacity, std::int32_t& out_size) {
  out_size = 0;
  int order = 0;
  int memory_mib = 0;
  if (destination == nullptr || capacity <= 0 || !ReadParameterWord(source, size, order, memory_mib)) {
    return false;
  }
  EngineBuffer unused;
  return RunCoder(
      [&] {
        DecodeAll(source, size, destination, capacity, order, memory_mib, out_size);
        return out_size > 0;
      },
      unused, out_size);
}

}  // namespace mvr

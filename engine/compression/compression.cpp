// Buffer compression by algorithm id. zlib and libbzip2 are called with the
// engine's fixed parameters; the PPM coder lives in ppm_coder.cpp.
//
// Output buffers:
//   compress    estimate (n + n/10 + 267) with the low 8 bits cleared, grown
//               by 256 bytes whenever the coder runs out of room;
//   decompress  zlib: the expected size when it is 1..10000 or when the
//               source could inflate to it (deflate expands at most 1032
//               times), otherwise the source size rounded up to 256; bzip2:
//               the expected size up to 8 MiB. Both grow by at least that
//               rounded source size and never beyond the expected size: the
//               callers always know the exact decoded length, so a longer
//               output is corrupt data and is refused before it is written or
//               allocated.
//   decompress into a caller's buffer of the exact decoded size (every stored
//               BLOB block): zlib streams are inflated by libdeflate in one
//               call, bzip2 and PPM decode straight into the buffer. The
//               refusals are those of the growing road: output past the
//               buffer, a source that ends early, a preset dictionary, a bad
//               checksum.
#include "engine/compression/compression.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "engine/compression/ppm_coder.h"

namespace mvr {
namespace {

constexpr std::array<std::string_view, 4> kCompressionAlgorithmNames = {"NONE", "ZLIB", "BZIP", "PPM"};

constexpr std::int64_t kMaxBufferSize = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kCompressGrowth = 256;
// bzip2 starts from the expected size; beyond this a hostile expected size
// with a tiny source would reserve memory the source cannot justify, so the
// buffer starts here and grows.
constexpr std::int64_t kBzipMaxInitialBuffer = 8 << 20;
// Up to this zlib takes the expected size for its first buffer in any case;
// above it only when the source could produce that much.
constexpr std::int64_t kZlibTrustedInitialBuffer = 10000;
constexpr std::int64_t kDeflateMaxExpansion = 1032;

struct PpmParameters {
  int order;
  int memory_mib;
};
// Mode -> model order and model memory; mode 0 has no entry.
constexpr std::array<PpmParameters, 10> kPpmParameters = {
    {{0, 0}, {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}}};

std::int64_t CompressEstimate(std::int64_t n) { return (n + n / 10 + 267) & ~std::int64_t{0xFF}; }
std::int64_t DecompressIncrement(std::int64_t source_size) {
  return (source_size + 255) & ~std::int64_t{0xFF};
}

// Grows a decompression buffer that is full: by at least `increment` (and by
// its own size, so highly compressed data does not reallocate quadratically),
// never past `limit`. False when the buffer already is at the limit.
bool GrowDecodeBuffer(EngineBuffer& buffer, std::int64_t increment, std::int64_t limit) {
  auto current = static_cast<std::int64_t>(buffer.size());
  if (current >= limit) return false;
  buffer.Resize(static_cast<std::size_t>(std::min(current + std::max(increment, current), limit)));
  return true;
}

bool ZlibCompress(int level, const std::uint8_t* source, std::int32_t size, EngineBuffer& out,
                  std::int32_t& out_size) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) return false;
  struct End {
    z_stream* s;
    ~End() { deflateEnd(s); }
  } end{&stream};
  out = EngineBuffer(static_cast<std::size_t>(std::min(CompressEstimate(size), kMaxBufferSize)));
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    int result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) break;
    if (result < 0) return false;
    auto written = static_cast<std::int64_t>(stream.total_out);
    std::int64_t grown = static_cast<std::int64_t>(out.size()) + kCompressGrowth;
    if (grown > kMaxBufferSize) return false;
    out.Resize(static_cast<std::size_t>(grown));
    stream.next_out = out.data() + written;
    stream.avail_out = static_cast<uInt>(grown - written);
  }
  if (stream.total_out == 0) return false;
  out_size = static_cast<std::int32_t>(stream.total_out);
  out.Resize(static_cast<std::size_t>(out_size));
  return true;
}

bool ZlibDecompress(const std::uint8_t* source, std::int32_t source_size, std::int32_t expected,
                    EngineBuffer& out, std::int32_t& out_size) {
  const std::int64_t increment = DecompressIncrement(source_size);
  const bool trusted = expected <= kZlibTrustedInitialBuffer ||
                       expected <= kDeflateMaxExpansion * static_cast<std::int64_t>(source_size);
  const std::int64_t initial = trusted ? expected : increment;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};
  out = EngineBuffer(static_cast<std::size_t>(std::min<std::int64_t>(initial, expected)));
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = static_cast<uInt>(source_size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    // Z_NEED_DICT is positive but can never make progress: no dictionary exists.
    if (result != Z_OK) return false;
    // Room left means the source ran out before the stream ended.
    if (stream.avail_out != 0) return false;
    if (!GrowDecodeBuffer(out, increment, expected)) return false;
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
  }
  if (stream.total_out == 0) return false;
  out_size = static_cast<std::int32_t>(stream.total_out);
  out.Resize(static_cast<std::size_t>(out_size));
  return true;
}

// Inflates a zlib stream into a caller's buffer of `expected` bytes with
// libdeflate, which checks the header (no preset dictionary), the data and the
// Adler-32 trailer in one call. Output that would pass the buffer, and a
// source that ends before the stream does, are refused as zlib refuses them.
bool ZlibInflateInto(const std::uint8_t* source, std::int32_t source_size, std::uint8_t* out,
                     std::int32_t expected, std::int32_t& out_size) {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  std::size_t decoded = 0;
  if (libdeflate_zlib_decompress(decompressor.get(), source, static_cast<std::size_t>(source_size), out,
                                 static_cast<std::size_t>(expected), &decoded) != LIBDEFLATE_SUCCESS) {
    return false;
  }
  if (decoded == 0) return false;
  out_size = static_cast<std::int32_t>(decoded);
  return true;
}

std::int64_t BzipTotalOut(const bz_stream& stream) {
  return static_cast<std::int64_t>((std::uint64_t{stream.total_out_hi32} << 32) | stream.total_out_lo32);
}

bool BzipCompress(int block_size_100k, const std::uint8_t* source, std::int32_t size, EngineBuffer& out,
                  std::int32_t& out_size) {
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, block_size_100k, 0, 0) != BZ_OK) return false;
  struct End {
    bz_stream* s;
    ~End() { BZ2_bzCompressEnd(s); }
  } end{&stream};
  out = EngineBuffer(static_cast<std::size_t>(std::min(CompressEstimate(size), kMaxBufferSize)));
  stream.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(source));
  stream.avail_in = static_cast<unsigned>(size);
  stream.next_out = reinterpret_cast<char*>(out.data());
  stream.avail_out = static_cast<unsigned>(out.size());
  for (;;) {
    int result = BZ2_bzCompress(&stream, BZ_FINISH);
    if (result == BZ_STREAM_END) break;
    if (result < 0) return false;
    std::int64_t written = BzipTotalOut(stream);
    std::int64_t grown = static_cast<std::int64_t>(out.size()) + kCompressGrowth;
    if (grown > kMaxBufferSize) return false;
    out.Resize(static_cast<std::size_t>(grown));
    stream.next_out = reinterpret_cast<char*>(out.data() + written);
    stream.avail_out = static_cast<unsigned>(grown - written);
  }
  std::int64_t total = BzipTotalOut(stream);
  if (total <= 0 || total > kMaxBufferSize) return false;
  out_size = static_cast<std::int32_t>(total);
  out.Resize(static_cast<std::size_t>(out_size));
  return true;
}

bool BzipDecompress(const std::uint8_t* source, std::int32_t source_size, std::int32_t expected,
                    EngineBuffer& out, std::int32_t& out_size) {
  const std::int64_t increment = DecompressIncrement(source_size);
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
  struct End {
    bz_stream* s;
    ~End() { BZ2_bzDecompressEnd(s); }
  } end{&stream};
  std::int64_t initial = std::min<std::int64_t>(expected, std::max(kBzipMaxInitialBuffer, increment));
  out = EngineBuffer(static_cast<std::size_t>(initial));
  stream.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(source));
  stream.avail_in = static_cast<unsigned>(source_size);
  stream.next_out = reinterpret_cast<char*>(out.data());
  stream.avail_out = static_cast<unsigned>(out.size());
  for (;;) {
    int result = BZ2_bzDecompress(&stream);
    if (result == BZ_STREAM_END) break;
    if (result < 0) return false;
    std::int64_t written = BzipTotalOut(stream);
    if (written == 0 || stream.avail_out != 0) return false;
    if (!GrowDecodeBuffer(out, increment, expected)) return false;
    stream.next_out = reinterpret_cast<char*>(out.data() + written);
    stream.avail_out = static_cast<unsigned>(static_cast<std::int64_t>(out.size()) - written);
  }
  std::int64_t total = BzipTotalOut(stream);
  if (total <= 0) return false;
  out_size = static_cast<std::int32_t>(total);
  out.Resize(static_cast<std::size_t>(out_size));
  return true;
}

// Decodes a bzip2 stream into a caller's buffer of `expected` bytes; as
// BzipDecompress, but the buffer cannot grow, so a stream still going when it
// is full is refused.
bool BzipDecompressInto(const std::uint8_t* source, std::int32_t source_size, std::uint8_t* out,
                        std::int32_t expected, std::int32_t& out_size) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
  struct End {
    bz_stream* s;
    ~End() { BZ2_bzDecompressEnd(s); }
  } end{&stream};
  stream.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(source));
  stream.avail_in = static_cast<unsigned>(source_size);
  stream.next_out = reinterpret_cast<char*>(out);
  stream.avail_out = static_cast<unsigned>(expected);
  for (;;) {
    int result = BZ2_bzDecompress(&stream);
    if (result == BZ_STREAM_END) break;
    if (result < 0) return false;
    // Full without the end, or the source spent: either way no further call helps.
    if (BzipTotalOut(stream) == 0 || stream.avail_out == 0 || stream.avail_in == 0) return false;
  }
  std::int64_t total = BzipTotalOut(stream);
  if (total <= 0) return false;
  out_size = static_cast<std::int32_t>(total);
  return true;
}

bool PpmCompress(std::uint8_t mode, const std::uint8_t* source, std::int32_t size, EngineBuffer& out,
                 std::int32_t& out_size) {
  if (mode == 0 || mode >= kPpmParameters.size()) return false;
  const PpmParameters& parameters = kPpmParameters[mode];
  return PpmEncode(source, size, parameters.order, parameters.memory_mib, out, out_size) && out_size > 0 &&
         static_cast<std::size_t>(out_size) <= out.size();
}

bool PpmDecompress(const std::uint8_t* source, std::int32_t source_size, std::int32_t expected,
                   EngineBuffer& out, std::int32_t& out_size) {
  return PpmDecode(source, source_size, expected, out, out_size) && out_size > 0 && out_size <= expected &&
         static_cast<std::size_t>(out_size) <= out.size();
}

// One decode into a caller's buffer of `expected` bytes.
bool DecodeInto(std::uint8_t algorithm, const std::uint8_t* source, std::int32_t source_size,
                std::uint8_t* destination, std::int32_t expected, std::int32_t& decoded) {
  switch (algorithm) {
    case kCompressionZlib:
      return ZlibInflateInto(source, source_size, destination, expected, decoded);
    case kCompressionBzip:
      return BzipDecompressInto(source, source_size, destination, expected, decoded);
    case kCompressionPpm:
      return PpmDecodeInto(source, source_size, destination, expected, decoded) && decoded > 0 &&
             decoded <= expected;
    default:
      return false;
  }
}

}  // namespace

std::string_view CompressionAlgorithmName(std::uint8_t algorithm) {
  return algorithm < kCompressionAlgorithmNames.size() ? kCompressionAlgorithmNames[algorithm]
                                                       : std::string_view{};
}

std::uint8_t CompressionAlgorithmFromName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::size_t id = 0; id < kCompressionAlgorithmNames.size(); ++id) {
    if (kCompressionAlgorithmNames[id] == upper) return static_cast<std::uint8_t>(id);
  }
  return kCompressionNone;
}

bool CompressBuffer(std::uint8_t algorithm, std::uint8_t mode, const std::uint8_t* source,
                    std::int32_t source_size, EngineBuffer& destination, std::int32_t& destination_size) {
  destination_size = 0;
  bool ok = false;
  if (source != nullptr && source_size > 0) {
    try {
      switch (algorithm) {
        case kCompressionZlib:
          ok = ZlibCompress(mode, source, source_size, destination, destination_size);
          break;
        case kCompressionBzip:
          ok = BzipCompress(mode, source, source_size, destination, destination_size);
          break;
        case kCompressionPpm:
          ok = PpmCompress(mode, source, source_size, destination, destination_size);
          break;
        default:
          break;
      }
    } catch (...) {
      // Allocation failures of the engine memory manager are coder failures here.
      ok = false;
    }
  }
  if (!ok) {
    destination.Reset();
    destination_size = 0;
  }
  return ok;
}

bool DecompressBuffer(std::uint8_t algorithm, const std::uint8_t* source, std::int32_t source_size,
                      std::int32_t& size, EngineBuffer& destination) {
  const std::int32_t expected = size;
  std::int32_t decoded = 0;
  bool ok = false;
  if (source != nullptr && source_size > 0 && expected > 0) {
    try {
      switch (algorithm) {
        case kCompressionZlib:
          ok = ZlibDecompress(source, source_size, expected, destination, decoded);
          break;
        case kCompressionBzip:
          ok = BzipDecompress(source, source_size, expected, destination, decoded);
          break;
        case kCompressionPpm:
          ok = PpmDecompress(source, source_size, expected, destination, decoded);
          break;
        default:
          break;
      }
    } catch (...) {
      ok = false;
    }
  }
  if (!ok || decoded <= 0) {
    destination.Reset();
    size = 0;
    return false;
  }
  size = decoded;
  return true;
}

bool DecompressBufferInto(std::uint8_t algorithm, const std::uint8_t* source, std::int32_t source_size,
                          std::uint8_t* destination, std::int32_t expected, std::int32_t& size) {
  size = 0;
  if (destination == nullptr || source == nullptr || source_size <= 0 || expected <= 0) return false;
  std::int32_t decoded = 0;
  bool ok = false;
  try {
    ok = DecodeInto(algorithm, source, source_size, destination, expected, decoded);
  } catch (...) {
    ok = false;
  }
  if (!ok || decoded <= 0) return false;
  size = decoded;
  return true;
}

}  // namespace mvr

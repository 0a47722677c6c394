/*
 * Checks the buffer compressors and decompressors for zlib, bzip2 and PPM: round trips, argument
 * limits, stream headers, damaged input and failed allocations. Most tests build input with
 * MixedBytes, pack it through Compress and read it back through Decompress, which also checks the
 * output buffer on success and on refusal. The last test runs the same damaged streams through
 * both decoding entry points, the one that allocates its output and the one that fills the
 * caller's buffer, and expects equal verdicts.
 */
#include "engine/compression/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/common/memory_manager.h"

namespace mvr {
namespace {

// Text, random bytes and runs of one byte, so every coder sees all three kinds.
std::vector<std::uint8_t> MixedBytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  static constexpr std::string_view kText = "the quick brown fox jumps over the lazy dog; ";
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The kind changes every 997 bytes, so an input needs at least 1995 bytes to hold all three.
    // Of 5000 bytes, 0 to 996 are text, 997 to 1993 random and 1994 to 2990 spaces, then text
    // starts again. An input of 255 bytes is text only.
    switch ((i / 997) % 3) {
      case 0:
        bytes[i] = static_cast<std::uint8_t>(kText[i % kText.size()]);
        break;
      case 1:
        bytes[i] = static_cast<std::uint8_t>(rng());
        break;
      default:
        bytes[i] = 0x20;
        break;
    }
  }
  return bytes;
}

struct Compressed {
  bool ok;
  EngineBuffer buffer;
  std::int32_t size;
};

Compressed Compress(std::uint8_t algorithm, std::uint8_t mode, const std::vector<std::uint8_t>& source) {
  // The size starts at -1, which no successful call leaves behind, so a size that was not set
  // stands out.
  Compressed result{false, {}, -1};
  result.ok = CompressBuffer(algorithm, mode, source.data(), static_cast<std::int32_t>(source.size()),
                             result.buffer, result.size);
  return result;
}

struct Decompressed {
  bool ok;
  std::vector<std::uint8_t> bytes;
  std::int32_t size;
};

// The size passed to DecompressBuffer works both ways: it goes in as the expected length and comes
// back as the decoded one. A refusal must leave the output buffer without memory. The checks here
// are EXPECT because a fatal ASSERT can only be used in a function returning void.
Decompressed Decompress(std::uint8_t algorithm, const std::uint8_t* source, std::int32_t source_size,
                        std::int32_t expected) {
  EngineBuffer out;
  std::int32_t size = expected;
  bool ok = DecompressBuffer(algorithm, source, source_size, size, out);
  Decompressed result{ok, {}, size};
  if (ok) {
    EXPECT_EQ(out.size(), static_cast<std::size_t>(size));
    result.bytes.assign(out.data(), out.data() + size);
  } else {
    EXPECT_EQ(out.data(), nullptr);
  }
  return result;
}

TEST(CompressionAlgorithmNameTest, NamesAndLookup) {
  EXPECT_EQ(CompressionAlgorithmName(0), "NONE");
  EXPECT_EQ(CompressionAlgorithmName(1), "ZLIB");
  EXPECT_EQ(CompressionAlgorithmName(2), "BZIP");
  EXPECT_EQ(CompressionAlgorithmName(3), "PPM");
  EXPECT_EQ(CompressionAlgorithmName(4), "");
  struct Case {
    std::string_view name;
    std::uint8_t id;
  };
  // Letter case is ignored but blanks are not trimmed, so "ZLIB " is unknown. Unknown names give
  // 0, the same id as "none", so a caller cannot tell the two apart by the result.
  for (const Case& c : {Case{"zlib", 1}, Case{"Bzip", 2}, Case{"PPM", 3}, Case{"none", 0}, Case{"gzip", 0},
                        Case{"", 0}, Case{"ZLIB ", 0}}) {
    EXPECT_EQ(CompressionAlgorithmFromName(c.name), c.id) << c.name;
  }
}

class RoundTripTest : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(RoundTripTest, EveryModeAndSize) {
  const std::uint8_t algorithm = GetParam();
  for (std::size_t n : {std::size_t{1}, std::size_t{255}, std::size_t{70001}}) {
    const auto source = MixedBytes(n, static_cast<unsigned>(n));
    // Starts at 1 because mode 0 is accepted by zlib alone; 1 to 9 is the range shared by all
    // three coders.
    for (std::uint8_t mode = 1; mode <= 9; ++mode) {
      auto packed = Compress(algorithm, mode, source);
      ASSERT_TRUE(packed.ok) << "mode " << int{mode} << " size " << n;
      ASSERT_GT(packed.size, 0);
      // PPM may leave its buffer larger than the stream, so the returned size, not buffer.size(),
      // says how many bytes are valid. The other two coders return a buffer of exactly the
      // stream's length.
      if (algorithm == kCompressionPpm) {
        EXPECT_GE(packed.buffer.size(), static_cast<std::size_t>(packed.size));
      } else {
        EXPECT_EQ(packed.buffer.size(), static_cast<std::size_t>(packed.size));
      }
      auto unpacked = Decompress(algorithm, packed.buffer.data(), packed.size, static_cast<std::int32_t>(n));
      ASSERT_TRUE(unpacked.ok) << "mode " << int{mode} << " size " << n;
      EXPECT_EQ(unpacked.size, static_cast<std::int32_t>(n));
      EXPECT_EQ(unpacked.bytes, source);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, RoundTripTest,
                         ::testing::Values(kCompressionZlib, kCompressionBzip, kCompressionPpm),
                         [](const auto& info) { return std::string(CompressionAlgorithmName(info.param)); });

TEST(CompressBufferTest, RefusesWhatNoCoderTakes) {
  const auto source = MixedBytes(100);
  EngineBuffer out;
  std::int32_t size = 0;
  // Ids 1 to 3 have a coder and must still refuse an empty, negative or null source; the other ids
  // have none. The same buffer is passed to every call, so the null check also shows that no
  // earlier refusal left memory in it.
  for (std::uint8_t algorithm : {0, 1, 2, 3, 4, 255}) {
    EXPECT_FALSE(CompressBuffer(algorithm, 1, source.data(), 0, out, size)) << int{algorithm};
    EXPECT_FALSE(CompressBuffer(algorithm, 1, source.data(), -5, out, size)) << int{algorithm};
    EXPECT_FALSE(CompressBuffer(algorithm, 1, nullptr, 100, out, size)) << int{algorithm};
    EXPECT_EQ(out.data(), nullptr);
  }
  for (std::uint8_t algorithm : {0, 4, 255}) {
    EXPECT_FALSE(CompressBuffer(algorithm, 1, source.data(), 100, out, size));
    EXPECT_EQ(out.data(), nullptr);
  }
}

TEST(CompressBufferTest, ModeLimitsPerAlgorithm) {
  const auto source = MixedBytes(5000);
  struct Case {
    std::uint8_t algorithm;
    std::uint8_t mode;
    bool ok;
  };
  // zlib mode 0 stores; bzip2 only has block sizes 1..9; PPM has no mode 0 entry.
  for (const Case& c : {Case{1, 0, true}, Case{1, 10, false}, Case{1, 255, false}, Case{2, 0, false},
                        Case{2, 10, false}, Case{3, 0, false}, Case{3, 10, false}}) {
    auto packed = Compress(c.algorithm, c.mode, source);
    EXPECT_EQ(packed.ok, c.ok) << int{c.algorithm} << "/" << int{c.mode};
    if (!c.ok) {
      EXPECT_EQ(packed.buffer.data(), nullptr);
    }
  }
  auto stored = Compress(kCompressionZlib, 0, source);
  ASSERT_TRUE(stored.ok);
  // With a 2-byte header, a 4-byte trailer and 5 bytes for each stored block, 5000 bytes need at
  // least 5011.
  EXPECT_GT(stored.size, 5000);  // stored blocks carry their own headers
  auto unpacked = Decompress(kCompressionZlib, stored.buffer.data(), stored.size, 5000);
  EXPECT_EQ(unpacked.bytes, source);
}

TEST(CompressBufferTest, PlainLibraryStreams) {
  const auto source = MixedBytes(3000);
  auto zlib = Compress(kCompressionZlib, 6, source);
  ASSERT_TRUE(zlib.ok);
  EXPECT_EQ(zlib.buffer.data()[0], 0x78);  // deflate, 32 KiB window
  // The first two bytes, read as a big-endian number, must be a multiple of 31. For example 0x789C
  // is 30876, which is 31 times 996.
  EXPECT_EQ((zlib.buffer.data()[0] * 256 + zlib.buffer.data()[1]) % 31, 0);
  auto bzip = Compress(kCompressionBzip, 9, source);
  ASSERT_TRUE(bzip.ok);
  // The digit after "BZh" is the block size, so it follows the mode: mode 9 gives '9'.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bzip.buffer.data()), 4), "BZh9");
}

TEST(CompressBufferTest, PpmParameterWord) {
  const auto source = MixedBytes(2000);
  struct Case {
    std::uint8_t mode;
    std::uint32_t word;
  };
  for (const Case& c : {Case{1, 0x6011}, Case{3, 0x6063}, Case{9, 0x663F}}) {
    auto packed = Compress(kCompressionPpm, c.mode, source);
    ASSERT_TRUE(packed.ok);
    std::uint32_t word;
    // A PPM stream starts with this 4-byte word. It is copied out because the byte buffer need not
    // be aligned for a 32-bit read, and it is compared in the host's byte order. All three
    // expected words have 6 in bits 12 to 15 and zeros above them, which is the part the decoder
    // checks for the variant.
    std::memcpy(&word, packed.buffer.data(), 4);
    EXPECT_EQ(word, c.word) << int{c.mode};
  }
}

TEST(DecompressBufferTest, RefusesBadArguments) {
  const auto source = MixedBytes(1000);
  auto packed = Compress(kCompressionZlib, 6, source);
  ASSERT_TRUE(packed.ok);
  struct Case {
    std::uint8_t algorithm;
    const std::uint8_t* data;
    std::int32_t size;
    std::int32_t expected;
  };
  for (const Case& c :
       {Case{0, packed.buffer.data(), packed.size, 1000}, Case{4, packed.buffer.data(), packed.size, 1000},
        Case{1, packed.buffer.data(), 0, 1000}, Case{1, nullptr, packed.size, 1000},
        Case{1, packed.buffer.data(), packed.size, 0}, Case{1, packed.buffer.data(), packed.size, -1},
        Case{2, packed.buffer.data(), 0, 1000}, Case{3, packed.buffer.data(), 0, 1000}}) {
    auto result = Decompress(c.algorithm, c.data, c.size, c.expected);
    EXPECT_FALSE(result.ok);
    // Decompress sends the expected length in through this variable, so 0 shows that a refusal
    // overwrites it, even when 1000 or -1 went in.
    EXPECT_EQ(result.size, 0);
  }
}

TEST(DecompressBufferTest, ExpectedSizeBoundsTheOutput) {
  const auto source = MixedBytes(50000);
  for (std::uint8_t algorithm : {kCompressionZlib, kCompressionBzip}) {
    auto packed = Compress(algorithm, 9, source);
    ASSERT_TRUE(packed.ok);
    // Larger than 10000: zlib starts from the rounded source size and grows.
    auto larger = Decompress(algorithm, packed.buffer.data(), packed.size, 20000000);
    EXPECT_TRUE(larger.ok);
    EXPECT_EQ(larger.bytes, source);
    // One byte short: refused rather than written past the expected length.
    auto shorter = Decompress(algorithm, packed.buffer.data(), packed.size, 49999);
    EXPECT_FALSE(shorter.ok) << int{algorithm};
    EXPECT_EQ(shorter.size, 0);
  }
}

TEST(DecompressBufferTest, HighlyCompressedDataGrowsToTheExpectedSize) {
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  for (std::uint8_t algorithm : {kCompressionZlib, kCompressionBzip}) {
    auto packed = Compress(algorithm, 1, zeros);
    ASSERT_TRUE(packed.ok);
    // Guards the test's own premise: 1048576 bytes packed into fewer than 5000 is a ratio above
    // 209, so an output buffer sized from the source alone would be far too small.
    ASSERT_LT(packed.size, 5000);
    auto unpacked = Decompress(algorithm, packed.buffer.data(), packed.size, 1 << 20);
    ASSERT_TRUE(unpacked.ok);
    EXPECT_EQ(unpacked.bytes, zeros);
  }
}

TEST(DecompressBufferTest, DamagedStreamsFail) {
  const auto source = MixedBytes(40000);
  for (std::uint8_t algorithm : {kCompressionZlib, kCompressionBzip}) {
    auto packed = Compress(algorithm, 5, source);
    ASSERT_TRUE(packed.ok);
    const std::uint8_t* data = packed.buffer.data();
    // The cuts range from a lone first byte to a stream that lacks only its last byte. In the last
    // zlib case all the data is present and just the checksum is incomplete, which must still
    // count as failure.
    for (std::int32_t cut : {1, 4, packed.size / 2, packed.size - 1}) {
      EXPECT_FALSE(Decompress(algorithm, data, cut, 40000).ok) << int{algorithm} << " cut " << cut;
    }
    std::vector<std::uint8_t> flipped(data, data + packed.size);
    // The XOR with 0x55 changes four bits of the middle byte while the length stays the same, so
    // the refusal cannot come from missing input.
    flipped[flipped.size() / 2] ^= 0x55;
    EXPECT_FALSE(Decompress(algorithm, flipped.data(), packed.size, 40000).ok) << int{algorithm};
  }
  // A zlib stream that asks for a preset dictionary can never finish.
  const std::uint8_t needs_dictionary[] = {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
  EXPECT_FALSE(Decompress(kCompressionZlib, needs_dictionary, sizeof needs_dictionary, 100).ok);
  // Neither stream kind is accepted by the other coder.
  auto zlib = Compress(kCompressionZlib, 5, source);
  EXPECT_FALSE(Decompress(kCompressionBzip, zlib.buffer.data(), zlib.size, 40000).ok);
  // The second byte supplies bits 8 to 15 of the PPM word. A 6 in its upper half would need zlib's
  // dictionary bit, which is clear in this stream, so the variant cannot match.
  EXPECT_FALSE(Decompress(kCompressionPpm, zlib.buffer.data(), zlib.size, 40000).ok);
}

TEST(DecompressBufferTest, PpmWordWithAnotherVariantIsRefused) {
  std::vector<std::uint8_t> stream(64, 0);
  // Each word keeps the low 12 bits of the valid 0x6011 and changes only what lies above. 0x16011
  // and 0x80006011 still have 6 in bits 12 to 15, so they show that the bits above those must be
  // zero too.
  for (std::uint32_t word : {0x5011u, 0x7011u, 0x16011u, 0x80006011u, 0x0011u}) {
    std::memcpy(stream.data(), &word, 4);
    EXPECT_FALSE(Decompress(kCompressionPpm, stream.data(), static_cast<std::int32_t>(stream.size()), 100).ok)
        << std::hex << word;
  }
}

TEST(CompressionMemoryTest, AllocationFailureIsAFalseResultAndNothingLeaks) {
  auto& memory = TMVRMemoryManager::Instance();
  const auto source = MixedBytes(200000);
  // Packed before the limit is set, so the decompression below fails for lack of memory and not
  // for lack of a valid stream.
  auto packed = Compress(kCompressionZlib, 6, source);
  ASSERT_TRUE(packed.ok);
  const std::size_t before = memory.InUse();
  // Leaves room for 1000 more bytes. About a third of the source is random and barely shrinks, so
  // neither the packed nor the unpacked result can fit. The checks under the limit are EXPECT,
  // since a failed ASSERT would return and leave the limit on the shared manager for later tests.
  memory.SetLimit(before + 1000);
  EngineBuffer out;
  std::int32_t size = 0;
  EXPECT_FALSE(CompressBuffer(kCompressionZlib, 6, source.data(), 200000, out, size));
  EXPECT_FALSE(CompressBuffer(kCompressionBzip, 6, source.data(), 200000, out, size));
  // Set again because DecompressBuffer reads the expected length from this variable.
  size = 200000;
  EXPECT_FALSE(DecompressBuffer(kCompressionZlib, packed.buffer.data(), packed.size, size, out));
  EXPECT_EQ(size, 0);
  memory.SetLimit(0);
  EXPECT_EQ(memory.InUse(), before);
}

}  // namespace
}  // namespace mvr

namespace mvr {
namespace {

// The native code a BLOB block read gives for a decode result: 10087 for a
// refused stream, 10088 for a decoded size other than the expected one.
std::int32_t BlockCode(bool ok, std::int32_t size, std::int32_t expected) {
  // A refusal is tested first, because its size of 0 would otherwise be reported as a length
  // mismatch.
  if (!ok) return 10087;
  return size == expected ? 0 : 10088;
}

std::vector<std::uint8_t> ZlibWithDictionary(const std::vector<std::uint8_t>& source) {
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 6), Z_OK);
  static constexpr std::string_view kDictionary = "the quick brown fox";
  // The dictionary has to be set after deflateInit and before the first deflate call, because it
  // changes the header that call writes.
  deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(kDictionary.data()),
                       static_cast<uInt>(kDictionary.size()));
  // compressBound covers a plain zlib stream; the spare 64 bytes leave room for the 4-byte
  // dictionary id. With enough room a single Z_FINISH call reaches Z_STREAM_END.
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(source.size())) + 64);
  stream.next_in = const_cast<Bytef*>(source.data());
  stream.avail_in = static_cast<uInt>(source.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Blocks of known decoded size are decoded into the caller's buffer (zlib
// streams by libdeflate); the growing road decodes them with the coders'
// streaming interfaces. Both must refuse the same streams.
TEST(DecompressBufferIntoTest, RefusesWhatTheGrowingRoadRefuses) {
  const auto plain = MixedBytes(5000, 3);
  const auto n = static_cast<std::int32_t>(plain.size());
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    std::uint8_t algorithm;
    const char* what;
    std::function<void(Bytes&)> damage;
    std::int32_t expected;
    std::int32_t code;
  };
  auto keep = [](Bytes&) {};
  auto cut = [](std::size_t bytes) { return [bytes](Bytes& b) { b.resize(b.size() - bytes); }; };
  auto flip = [](std::size_t at) {
    // An index past the end is added to the size and wraps around: for 3000 bytes, the largest
    // size_t gives 2999. This lets a case name the last byte before the packed length is known.
    return [at](Bytes& b) { b[at < b.size() ? at : b.size() + at] ^= 0x01; };
  };
  const std::size_t kLast = static_cast<std::size_t>(-1);  // b.size() - 1 through flip's wrap
  // A zlib header with another CMF byte and a header check that fits it.
  auto rehead = [](std::uint8_t cmf) {
    return [cmf](Bytes& b) {
      b[0] = cmf;
      // Keeps the top three bits of the second byte and recomputes the low five so that the pair
      // is a multiple of 31. With 0x77 and flags 0x80, 0x7780 leaves remainder 26, so 5 is added
      // and 0x7785 is 31 times 987. The outer remainder turns 31 into 0 when nothing needs adding.
      // Without this the header check would refuse the stream before its method or window was
      // looked at.
      const unsigned flags = b[1] & 0xE0u;
      b[1] = static_cast<std::uint8_t>(flags | (31 - ((cmf << 8) | flags) % 31) % 31);
    };
  };
  const std::vector<Case> cases = {
      {kCompressionZlib, "intact", keep, n, 0},
      {kCompressionZlib, "output longer than expected", keep, n - 1, 10087},
      {kCompressionZlib, "output shorter than expected", keep, n + 10, 10088},
      {kCompressionZlib, "Adler-32 trailer cut", cut(1), n, 10087},
      {kCompressionZlib, "cut in the middle", [](Bytes& b) { b.resize(b.size() / 2); }, n, 10087},
      {kCompressionZlib, "Adler-32 damaged", flip(kLast), n, 10087},
      {kCompressionZlib, "header check damaged", flip(1), n, 10087},
      {kCompressionZlib, "method other than deflate", rehead(0x77), n, 10087},
      {kCompressionZlib, "window larger than 32 KiB", rehead(0x88), n, 10087},
      {kCompressionZlib, "preset dictionary", [&](Bytes& b) { b = ZlibWithDictionary(plain); }, n, 10087},
      {kCompressionZlib, "data damaged", flip(40), n, 10087},
      {kCompressionZlib, "bytes after the stream",
       [](Bytes& b) {
         b.insert(b.end(), {1, 2, 3});
       },
       n, 0},
      {kCompressionBzip, "intact", keep, n, 0},
      {kCompressionBzip, "output longer than expected", keep, n - 1, 10087},
      {kCompressionBzip, "output shorter than expected", keep, n + 10, 10088},
      {kCompressionBzip, "cut", cut(3), n, 10087},
      {kCompressionBzip, "data damaged", flip(60), n, 10087},
      {kCompressionPpm, "intact", keep, n, 0},
      {kCompressionPpm, "output longer than expected", keep, n - 1, 10087},
      {kCompressionPpm, "output shorter than expected", keep, n + 10, 10088},
      {kCompressionPpm, "another variant", [](Bytes& b) { b[1] = 0x50; }, n, 10087},
  };
  for (const Case& c : cases) {
    Compressed packed = Compress(c.algorithm, 6, plain);
    ASSERT_TRUE(packed.ok);
    // Copies only packed.size bytes, since a PPM buffer may be longer than its stream. The damage
    // works on this copy, and its new length is what both decoders receive.
    Bytes stream(packed.buffer.data(), packed.buffer.data() + packed.size);
    c.damage(stream);
    const auto stream_size = static_cast<std::int32_t>(stream.size());
    const std::string what = std::string(CompressionAlgorithmName(c.algorithm)) + ": " + c.what;

    const Decompressed grown = Decompress(c.algorithm, stream.data(), stream_size, c.expected);
    EXPECT_EQ(BlockCode(grown.ok, grown.size, c.expected), c.code) << what << " (growing road)";

    // Exactly as long as the expected output, so the n - 1 cases give the decoder one byte less
    // than the stream holds.
    Bytes into(static_cast<std::size_t>(c.expected));
    std::int32_t size = -1;
    const bool ok =
        DecompressBufferInto(c.algorithm, stream.data(), stream_size, into.data(), c.expected, size);
    EXPECT_EQ(BlockCode(ok, size, c.expected), c.code) << what << " (into the buffer)";
    // Also runs for the cases with code 10088: both roads accept those streams and report n bytes,
    // so the buffer is cut to that size before the comparison.
    if (ok && grown.ok) {
      into.resize(static_cast<std::size_t>(size));
      EXPECT_EQ(into, grown.bytes) << what;
    }
    if (!ok) {
      EXPECT_EQ(size, 0) << what;
    }
  }
}

}  // namespace
}  // namespace mvr

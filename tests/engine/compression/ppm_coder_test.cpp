/*
 * Tests the PPM coder from whole encode and decode calls down to its range coder and
 * sub-allocator. Generate builds repeatable inputs; Encode and Decode wrap the calls and check
 * what each promises about its outputs on success and on failure; ExpectRoundTrip joins the two. A
 * coded stream starts with a 4-byte little-endian parameter word holding order and memory size,
 * followed by the range-coded data. The PpmCoderTest fixture also compares the engine memory in
 * use before and after each test, so a call that keeps memory fails its test.
 */
#include "engine/compression/ppm_coder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/common/memory_manager.h"
#include "engine/compression/ppm/ppm_error.h"
#include "engine/compression/ppm/range_coder.h"
#include "engine/compression/ppm/sub_allocator.h"

namespace mvr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Setting the variable to any value, even an empty one, counts. Tests then use smaller inputs and
// fewer rounds.
bool Sanitized() { return std::getenv("MVR_SANITIZED_RUN") != nullptr; }

// The mode number only labels failure messages; order and memory_mib are what reach the coder.
struct Mode {
  int mode;
  int order;
  int memory_mib;
};
// The mode table of the "PPM" algorithm.
constexpr Mode kModes[] = {{1, 2, 2},  {2, 3, 3},   {3, 4, 7},    {4, 5, 16},  {5, 7, 22},
                           {6, 8, 25}, {7, 10, 40}, {8, 13, 100}, {9, 16, 100}};

// The order of the first three matters: kMixed picks its parts by casting 0, 1 and 2 to this type.
// Placing kMixed itself among them would make Generate call itself without end.
enum class Kind { kText, kRandom, kRuns, kMixed, kOneByte };

// Within one build, the same kind, size and seed give the same bytes, so tests can call it twice
// and get equal inputs. A size of 0 gives an empty vector.
Bytes Generate(Kind kind, std::size_t n, unsigned seed = 7) {
  static constexpr std::string_view kWords[] = {"page ",  "block ", "table ", "index ",  "record ",
                                                "value ", "the ",   "data ",  "engine\n"};
  std::mt19937 rng(seed);
  Bytes bytes;
  bytes.reserve(n);
  while (bytes.size() < n) {
    switch (kind) {
      case Kind::kText: {
        std::string_view word = kWords[rng() % std::size(kWords)];
        bytes.insert(bytes.end(), word.begin(), word.end());
        break;
      }
      case Kind::kRandom:
        bytes.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case Kind::kRuns:
        // Runs of 1 to 300 equal bytes, drawn from the values 0 to 3.
        bytes.insert(bytes.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng() % 4));
        break;
      case Kind::kMixed: {
        // Each pass appends a full 4096 bytes, so the quotient counts the blocks so far: text,
        // random, runs, then text again. Each block takes its own seed from rng, so blocks of one
        // kind still differ.
        Kind part = static_cast<Kind>((bytes.size() / 4096) % 3);
        Bytes piece = Generate(part, 4096, static_cast<unsigned>(rng()));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        break;
      }
      case Kind::kOneByte:
        bytes.push_back('x');
        break;
    }
  }
  // Words, runs and blocks can overshoot n; the excess is cut here, even in the middle of a word.
  bytes.resize(n);
  return bytes;
}

struct Encoded {
  bool ok = false;
  Bytes stream;
};

// Returns the coded bytes, or ok = false after checking that a refused call left no buffer and a
// size of 0.
Encoded Encode(const Bytes& source, int order, int memory_mib) {
  EngineBuffer out;
  // Starts at a value no call should leave, so the check for 0 after a failure proves that the
  // coder set it.
  std::int32_t size = -1;
  Encoded result;
  result.ok =
      PpmEncode(source.data(), static_cast<std::int32_t>(source.size()), order, memory_mib, out, size);
  if (result.ok) {
    // The buffer may be larger than the stream; only its first size bytes are output.
    EXPECT_GE(out.size(), static_cast<std::size_t>(size));
    result.stream.assign(out.data(), out.data() + size);
  } else {
    EXPECT_EQ(out.data(), nullptr);
    EXPECT_EQ(size, 0);
  }
  return result;
}

struct Decoded {
  bool ok = false;
  Bytes bytes;
};

// Stricter than Encode on success: the buffer has exactly the decoded size, which is above 0 and
// at most expected_size.
Decoded Decode(const Bytes& stream, std::int32_t expected_size) {
  EngineBuffer out;
  std::int32_t size = -1;
  Decoded result;
  result.ok = PpmDecode(stream.data(), static_cast<std::int32_t>(stream.size()), expected_size, out, size);
  if (result.ok) {
    EXPECT_GT(size, 0);
    EXPECT_LE(size, expected_size);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(size));
    result.bytes.assign(out.data(), out.data() + size);
  } else {
    EXPECT_EQ(out.data(), nullptr);
    EXPECT_EQ(size, 0);
  }
  return result;
}

// Needs at least 4 bytes. The last byte is widened to unsigned before the shift, because shifting
// it by 24 as an int could reach the sign bit.
std::uint32_t WordOf(const Bytes& stream) {
  return stream[0] | stream[1] << 8 | stream[2] << 16 | static_cast<std::uint32_t>(stream[3]) << 24;
}

// Works on its own copy, so the caller's stream stays intact for the next variation.
Bytes WithWord(Bytes stream, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) stream[i] = static_cast<std::uint8_t>(word >> (8 * i));
  return stream;
}

// Keeps the process-wide memory figures honest: every call gives back what it took.
class PpmCoderTest : public ::testing::Test {
 protected:
  void SetUp() override { in_use_ = TMVRMemoryManager::Instance().InUse(); }
  // Runs after the test body's locals are gone, so buffers held by the test itself don't count as
  // leaks.
  void TearDown() override { EXPECT_EQ(TMVRMemoryManager::Instance().InUse(), in_use_); }

  // A failed ASSERT in here returns from this helper only; the calling test goes on with its next
  // input.
  void ExpectRoundTrip(const Bytes& source, const Mode& m) {
    Encoded packed = Encode(source, m.order, m.memory_mib);
    ASSERT_TRUE(packed.ok) << "mode " << m.mode << " size " << source.size();
    // Allows incompressible input to grow by 5% plus 50 bytes: a 1-byte source may take up to 51.
    ASSERT_LE(packed.stream.size(), source.size() + source.size() / 20 + 50);
    // The word holds order - 1 in bits 0 to 3, memory - 1 from bit 4, and the tag 6 in bits 12 to
    // 15. Order 16 with 100 MiB gives 15 | 99 << 4 | 0x6000 = 0x663F.
    EXPECT_EQ(WordOf(packed.stream),
              static_cast<std::uint32_t>((m.order - 1) | ((m.memory_mib - 1) << 4) | 0x6000));
    Decoded unpacked = Decode(packed.stream, static_cast<std::int32_t>(source.size()));
    ASSERT_TRUE(unpacked.ok) << "mode " << m.mode << " size " << source.size();
    EXPECT_TRUE(unpacked.bytes == source) << "mode " << m.mode << " size " << source.size();
  }

 private:
  std::size_t in_use_ = 0;
};

TEST_F(PpmCoderTest, SmallInputsRoundTripInEveryMode) {
  struct Case {
    Kind kind;
    std::size_t size;
  };
  const Case cases[] = {{Kind::kOneByte, 1},   {Kind::kRandom, 1},  {Kind::kRandom, 2},
                        {Kind::kText, 23},     {Kind::kRuns, 700},  {Kind::kOneByte, 5000},
                        {Kind::kRandom, 3000}, {Kind::kText, 20000}};
  for (const Mode& m : kModes) {
    for (const Case& c : cases) ExpectRoundTrip(Generate(c.kind, c.size, static_cast<unsigned>(c.size)), m);
  }
}

TEST_F(PpmCoderTest, MegabyteOfMixedDataRoundTripsInEveryMode) {
  const Bytes source = Generate(Kind::kMixed, Sanitized() ? 96 * 1024 : 1 << 20);
  for (const Mode& m : kModes) ExpectRoundTrip(source, m);
}

TEST_F(PpmCoderTest, LargeInputsRoundTripByKind) {
  const std::size_t n = Sanitized() ? 64 * 1024 : 600 * 1024;
  for (Kind kind : {Kind::kText, Kind::kRandom, Kind::kRuns}) {
    // The two ends of the mode table: order 2 with 2 MiB and order 16 with 100 MiB.
    ExpectRoundTrip(Generate(kind, n), kModes[0]);
    ExpectRoundTrip(Generate(kind, n), kModes[8]);
  }
}

// Known answers. The stream of the empty input follows by hand from the
// starting model (order 2): the escape from the order-1 context of symbol 0
// (binary estimate 16384 - 0x6BCA/2 = 2587 of 2^14), then the escape from the
// empty context (1 of 256, 255 unmasked symbols), then the 4-byte flush. The
// other streams were checked with an independent decoder of the variant.
TEST_F(PpmCoderTest, KnownAnswers) {
  struct Case {
    std::string_view input;
    int order;
    int memory_mib;
    Bytes stream;
  };
  const Case cases[] = {
      {"", 2, 2, {0x11, 0x60, 0x00, 0x00, 0xFF, 0x28, 0x2C, 0x1B, 0x00}},
      {"a", 2, 2, {0x11, 0x60, 0x00, 0x00, 0x7A, 0x1A, 0x21, 0x6D, 0x00, 0x00}},
      {"abracadabra abracadabra",
       2,
       2,
       {0x11, 0x60, 0x00, 0x00, 0x79, 0x98, 0x02, 0xB5, 0x18, 0x3F, 0xA9, 0xDD, 0xCA, 0xD7, 0xBA, 0x82, 0x07,
        0x40, 0x00}},
      {"abracadabra abracadabra",
       16,
       100,
       {0x3F, 0x66, 0x00, 0x00, 0xB4, 0x1C, 0x9A, 0xFB, 0x0E, 0x53, 0x81, 0x46, 0xD0, 0x94, 0x4F, 0x55, 0x94,
        0x0F, 0x00}},
      {std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
       4,
       7,
       {0x63, 0x60, 0x00, 0x00, 0xB4, 0x1A, 0xD3, 0x32, 0x43, 0x82, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes source(c.input.begin(), c.input.end());
    Encoded packed = Encode(source, c.order, c.memory_mib);
    ASSERT_TRUE(packed.ok) << c.input;
    // A round trip alone would not notice encoder and decoder changing in step; fixed bytes pin
    // the stream format itself.
    EXPECT_EQ(packed.stream, c.stream) << c.input;
    // The empty input encodes, but its stream is refused on decoding, so there is nothing to
    // compare.
    if (!source.empty()) {
      Decoded unpacked = Decode(c.stream, static_cast<std::int32_t>(source.size()));
      EXPECT_TRUE(unpacked.ok && unpacked.bytes == source) << c.input;
    }
  }
}

TEST_F(PpmCoderTest, StreamOfNoBytesIsRefused) {
  Encoded packed = Encode({}, 2, 2);
  ASSERT_TRUE(packed.ok);
  EXPECT_FALSE(Decode(packed.stream, 10).ok);
}

// With too little model memory the model starts afresh mid-stream: the output
// differs from the roomy model's and still decodes.
TEST_F(PpmCoderTest, ExhaustedModelMemoryRestartsTheModel) {
  const Bytes source = Generate(Kind::kMixed, Sanitized() ? 256 * 1024 : 800 * 1024, 3);
  for (int order : {2, 16}) {
    Encoded tight = Encode(source, order, 1);
    Encoded roomy = Encode(source, order, 64);
    ASSERT_TRUE(tight.ok && roomy.ok);
    // Compares sizes, not bytes: the parameter words already differ in their memory bits, so the
    // streams would be unequal even if the models behaved alike.
    EXPECT_NE(tight.stream.size(), roomy.stream.size()) << order;
    Decoded unpacked = Decode(tight.stream, static_cast<std::int32_t>(source.size()));
    ASSERT_TRUE(unpacked.ok) << order;
    EXPECT_TRUE(unpacked.bytes == source) << order;
  }
}

TEST_F(PpmCoderTest, EncoderRefusesBadParameters) {
  const Bytes source = Generate(Kind::kText, 100);
  struct Case {
    int order;
    int memory_mib;
  };
  // Values just outside the accepted ranges, order 2 to 16 and memory 1 to 256 MiB, plus order 0.
  for (const Case& c : {Case{1, 2}, Case{0, 2}, Case{17, 2}, Case{2, 0}, Case{2, 257}}) {
    EXPECT_FALSE(Encode(source, c.order, c.memory_mib).ok) << c.order << " " << c.memory_mib;
  }
  // Both fields are full here: 15 | 255 << 4 | 0x6000 = 0x6FFF.
  ExpectRoundTrip(source, Mode{0, 16, 256});  // the largest model the word can name
  EngineBuffer out;
  std::int32_t size = 0;
  // A null source with a positive length is refused, as is a negative length with a good pointer.
  EXPECT_FALSE(PpmEncode(nullptr, 5, 2, 2, out, size));
  EXPECT_FALSE(PpmEncode(source.data(), -1, 2, 2, out, size));
}

TEST_F(PpmCoderTest, ParameterWordIsChecked) {
  const Bytes source = Generate(Kind::kText, 2000);
  Encoded packed = Encode(source, 5, 16);
  ASSERT_TRUE(packed.ok);
  // For order 5 and 16 MiB this is 4 | 15 << 4 | 0x6000 = 0x60F4. The variations below turn it
  // into 0x50F4, 0x70F4, 0x00F4, 0xF0F4, 0x160F4, 0x800060F4 and 0x60F0.
  const std::uint32_t word = WordOf(packed.stream);
  // Another variant tag, a high bit, or order 1 (bits 0-3 = 0) is refused.
  for (std::uint32_t bad : {(word & 0x0FFFu) | 0x5000u, (word & 0x0FFFu) | 0x7000u, word & 0x0FFFu,
                            (word & 0x0FFFu) | 0xF000u, word | 0x10000u, word | 0x80000000u, word & ~0xFu}) {
    EXPECT_FALSE(Decode(WithWord(packed.stream, bad), 2000).ok) << std::hex << bad;
  }
  // Another order or memory size decodes differently (or fails), never crashes.
  Decoded other = Decode(WithWord(packed.stream, (word & ~0xFu) | 0x3u), 2000);
  // 0x60F3 is a valid word naming order 4, so decoding may even report success; only the right
  // bytes are ruled out.
  EXPECT_FALSE(other.ok && other.bytes == source);
}

TEST_F(PpmCoderTest, TruncatedStreamIsAFailureNotAnEnd) {
  const Bytes source = Generate(Kind::kMixed, 1500, 11);
  Encoded packed = Encode(source, 4, 1);
  ASSERT_TRUE(packed.ok);
  // The decoder consumes exactly the coded bytes, so every shorter stream runs
  // out inside the data.
  for (std::size_t keep = 0; keep < packed.stream.size(); ++keep) {
    Bytes cut(packed.stream.begin(), packed.stream.begin() + static_cast<std::ptrdiff_t>(keep));
    if (cut.empty()) cut.push_back(0);  // a non-null pointer with too few bytes
    EXPECT_FALSE(Decode(cut, 1500).ok) << keep;
  }
  EXPECT_TRUE(Decode(packed.stream, 1500).ok);
}

TEST_F(PpmCoderTest, OutputPastTheExpectedSizeIsRefused) {
  const Bytes source = Generate(Kind::kText, 3000);
  Encoded packed = Encode(source, 3, 3);
  ASSERT_TRUE(packed.ok);
  // The expected size is an upper bound, not an exact length: one byte too few fails, while 9000
  // succeeds and returns the 3000 real bytes.
  EXPECT_FALSE(Decode(packed.stream, 2999).ok);
  EXPECT_FALSE(Decode(packed.stream, 1).ok);
  EXPECT_FALSE(Decode(packed.stream, 0).ok);
  EXPECT_FALSE(Decode(packed.stream, -5).ok);
  Decoded exact = Decode(packed.stream, 3000);
  EXPECT_TRUE(exact.ok && exact.bytes == source);
  Decoded roomy = Decode(packed.stream, 9000);
  EXPECT_TRUE(roomy.ok && roomy.bytes == source);
}

TEST_F(PpmCoderTest, CorruptStreamsNeverCrash) {
  const Bytes source = Generate(Kind::kMixed, 6000, 5);
  Encoded packed = Encode(source, 6, 8);
  ASSERT_TRUE(packed.ok);
  std::mt19937 rng(99);
  for (int round = 0; round < (Sanitized() ? 60 : 300); ++round) {
    Bytes damaged = packed.stream;
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
      // Skips the parameter word, so the damage hits only the coded data and the model settings
      // stay valid.
      std::size_t at = 4 + rng() % (damaged.size() - 4);
      damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << (rng() % 8)));
    }
    Decoded result = Decode(damaged, 6000);
    // Success is allowed: flips can cancel each other out, and damaged data can decode to other
    // bytes. What must hold is the size bound.
    if (result.ok) {
      EXPECT_LE(result.bytes.size(), 6000u);
    }
  }
}

// Sets the process-wide limit for one scope and restores the earlier one on leaving it, also when
// a failed ASSERT returns early.
class MemoryLimit {
 public:
  explicit MemoryLimit(std::size_t limit) : saved_(TMVRMemoryManager::Instance().Limit()) {
    TMVRMemoryManager::Instance().SetLimit(limit);
  }
  ~MemoryLimit() { TMVRMemoryManager::Instance().SetLimit(saved_); }

 private:
  std::size_t saved_;
};

TEST_F(PpmCoderTest, ModelMemoryThatCannotBeHadFailsCleanly) {
  const Bytes source = Generate(Kind::kText, 1000);
  Encoded packed = Encode(source, 13, 100);
  ASSERT_TRUE(packed.ok);
  // Set after the first Encode, which needs its full 100 MiB. Of the 50 MiB now left, a 100 MiB
  // model can't be had but a 40 MiB one can.
  MemoryLimit limit(TMVRMemoryManager::Instance().InUse() + (50u << 20));
  EXPECT_FALSE(Encode(source, 13, 100).ok);
  EXPECT_FALSE(Decode(packed.stream, 1000).ok);
  EXPECT_TRUE(Encode(source, 13, 40).ok);  // what fits is still taken
}

TEST_F(PpmCoderTest, ConcurrentCallsDoNotShareState) {
  std::vector<Bytes> sources;
  for (unsigned i = 0; i < 4; ++i) sources.push_back(Generate(Kind::kMixed, 40000, i));
  std::vector<Encoded> expected;
  // Encoded one after the other before any thread starts, as the reference for the parallel runs.
  for (const Bytes& s : sources) expected.push_back(Encode(s, 7, 22));
  std::vector<int> good(sources.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // i is copied because the loop changes it while threads run. The rest is shared by reference:
    // the inputs are only read, and each thread writes only its own element of good.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        EngineBuffer out;
        std::int32_t size = 0;
        bool ok = PpmEncode(sources[i].data(), 40000, 7, 22, out, size);
        EngineBuffer back;
        std::int32_t back_size = 0;
        // The && chain stops at the first failure, so the output is looked at only after a
        // successful encode, and the decoded bytes only after a successful decode of full length.
        ok = ok && Bytes(out.data(), out.data() + size) == expected[i].stream &&
             PpmDecode(out.data(), size, 40000, back, back_size) && back_size == 40000 &&
             std::memcmp(back.data(), sources[i].data(), 40000) == 0;
        good[i] += ok ? 1 : 0;
      }
    });
  }
  // All threads must finish before good is read and before the shared vectors go away.
  for (auto& t : threads) t.join();
  for (int g : good) EXPECT_EQ(g, 3);
}

// --- the parts below the coder ---

TEST(PpmRangeCoderTest, RoundTripsRandomSubranges) {
  std::mt19937 rng(5);
  struct Step {
    std::uint32_t low, high, scale;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t scale = 1 + rng() % (1u << 15);
    std::uint32_t low = rng() % scale;
    // Keeps every subrange non-empty and inside the scale: with scale 10 and low 7, high is 8, 9
    // or 10.
    std::uint32_t high = low + 1 + rng() % (scale - low);
    steps.push_back({low, high, scale});
  }
  std::vector<std::uint8_t> buffer(200000);
  ppm::RangeEncoder encoder(buffer.data(), buffer.size());
  for (const Step& s : steps) {
    encoder.Encode(s.low, s.high, s.scale);
    // Follows each Encode, and the decoder below calls Normalize after each Decode. Both sides
    // have to take the same steps in the same order to stay in line.
    encoder.Normalize();
  }
  // Writes out the bytes still pending; the written length is final only after this.
  encoder.Flush();
  ppm::RangeDecoder decoder(buffer.data(), encoder.BytesWritten());
  for (const Step& s : steps) {
    // Any count from low up to but not including high identifies the step, so only the interval is
    // checked.
    std::uint32_t count = decoder.GetCount(s.scale);
    ASSERT_GE(count, s.low);
    ASSERT_LT(count, s.high);
    decoder.Decode(s.low, s.high);
    decoder.Normalize();
  }
  // The decoder uses exactly the bytes written, which lets a shortened stream be recognised.
  EXPECT_EQ(decoder.BytesRead(), encoder.BytesWritten());
}

TEST(PpmRangeCoderTest, BoundsAreEnforced) {
  std::uint8_t buffer[3] = {};
  ppm::RangeEncoder encoder(buffer, sizeof(buffer));
  // Three bytes are one too few for the 4-byte flush, and also too few to construct a decoder.
  EXPECT_THROW(encoder.Flush(), ppm::PpmFailure);
  EXPECT_THROW(ppm::RangeDecoder(buffer, 3), ppm::PpmFailure);
}

// A 1 MiB heap holds 87381 units: 70997 between the reserve and the top, and
// the 16384 of the reserve, released once the rest is gone.
TEST(PpmSubAllocatorTest, HandsOutEveryUnitIncludingTheReserve) {
  ppm::SubAllocator allocator(1u << 20);
  for (int round = 0; round < 2; ++round) {
    int contexts = 0;
    while (allocator.AllocContext() != 0) ++contexts;
    EXPECT_EQ(contexts, 87381);
    // Brings back the whole heap, reserve included, so the second round counts the same number.
    allocator.Init();
  }
}

// The first request that finds no free space releases the reserve as 128
// blocks of 128 units, but a 128-unit request itself only searches larger
// classes, so it fails once; the next one takes a reserve block.
TEST(PpmSubAllocatorTest, ReserveIsReleasedOnceOnExhaustion) {
  ppm::SubAllocator allocator(1u << 20);
  int blocks = 0;
  std::uint32_t lowest = 0xFFFFFFFFu;
  while (std::uint32_t offset = allocator.AllocUnits(128)) {
    ++blocks;
    lowest = std::min(lowest, offset);
  }
  // 70997 / 128 = 554 whole blocks; the 85 units left over can't make another.
  EXPECT_EQ(blocks, 70997 / 128);
  // The reserve covers 128 * 128 units of 12 bytes from offset 12, so the lowest block starts
  // right behind it, at 196620. None of these blocks came out of the reserve.
  EXPECT_EQ(lowest, 12u + 128u * 128u * 12u);
  int reserve = 0;
  // Starts after the one failed request that ended the loop above, so every block here must lie
  // inside the reserve.
  while (std::uint32_t offset = allocator.AllocUnits(128)) {
    ++reserve;
    EXPECT_GE(offset, 12u);
    EXPECT_LT(offset, 12u + 128u * 128u * 12u);
  }
  EXPECT_EQ(reserve, 128);
}

TEST(PpmSubAllocatorTest, FreedBlocksAreReusedAndSplit) {
  ppm::SubAllocator allocator(1u << 20);
  std::uint32_t a = allocator.AllocUnits(6);
  ASSERT_NE(a, 0u);
  allocator.FreeUnits(a, 5);  // 5 units live in the 6-unit class
  // Requests for 5 and 6 units share a class, so the freed block serves this one at the same
  // offset.
  EXPECT_EQ(allocator.AllocUnits(6), a);
  std::uint32_t b = allocator.AllocUnits(4);
  // The block may move, so callers must go on with the returned offset. The old one is freed, as
  // the next 4-unit request shows by getting b.
  std::uint32_t grown = allocator.ExpandUnits(b, 4);  // 4 -> 5 units changes class
  EXPECT_NE(grown, b);
  EXPECT_EQ(allocator.AllocUnits(4), b);
  // The class does not change, so the block stays where it is.
  EXPECT_EQ(allocator.ShrinkUnits(grown, 5, 5), grown);
}

}  // namespace
}  // namespace mvr
